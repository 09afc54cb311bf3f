#include "logger/stoprequests.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <atomic>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

std::atomic<StopRequests *> instance{nullptr};
std::atomic<bool> finished{false};

#ifdef Q_OS_UNIX
// The self-pipe: the handler writes one byte, the notifier reads it in the
// event loop. Only write() is called in the handler, which is safe there.
int pipeFds[2] = {-1, -1};

// One byte per signal: 1 a stop, 2 a resume.
void onSignal(int number)
{
    const char byte = number == SIGUSR1 ? 2 : 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
}
#endif

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleEvent(DWORD event)
{
    StopRequests *requests = instance.load();
    if (!requests)
        return FALSE;
    QMetaObject::invokeMethod(requests, &StopRequests::stopRequested, Qt::QueuedConnection);
    // Returning ends the process at once after a close, so the stop is given
    // a few seconds to finish first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 90 && !finished.load(); ++i)
            Sleep(50);
    }
    return TRUE;
}
#endif

} // namespace

StopRequests::StopRequests(QObject *parent) : QObject(parent)
{
    instance.store(this);
#ifdef Q_OS_UNIX
    if (::pipe(pipeFds) != 0)
        return;
    for (int fd : pipeFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        bool stop = false;
        bool resume = false;
        for (ssize_t got; (got = ::read(pipeFds[0], bytes, sizeof bytes)) > 0;)
            for (ssize_t i = 0; i < got; ++i)
                (bytes[i] == 2 ? resume : stop) = true;
        if (resume)
            emit resumeRequested();
        if (stop)
            emit stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
#endif
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

StopRequests::~StopRequests()
{
#ifdef Q_OS_UNIX
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR1, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
    instance.store(nullptr);
}

void StopRequests::markFinished()
{
    finished.store(true);
}
