#include "acquisition/renderthread.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace {
// The tick's type number is that of the toolkit's timer event, so the base
// class must never see it.
constexpr QEvent::Type tickType = QEvent::Type(1);
constexpr qint64 idleCheckMs = 100;
} // namespace

RenderThread::RenderThread(QObject *parent) : QThread(parent) { }

RenderThread::~RenderThread()
{
    stop();
}

bool RenderThread::event(QEvent *e)
{
    if (e->type() == tickType) {
        // A tick still queued when the owner begins to close is dropped.
        if (owner && !m_stopRequested.load())
            owner->runMeasurementCycle();
        return true;
    }
    return QThread::event(e);
}

void RenderThread::stop()
{
    {
        std::lock_guard locker(m_stopMutex);
        m_stopRequested.store(true);
        m_stopWake.notify_all();
    }
    wait();
}

void RenderThread::restartWait()
{
    std::lock_guard locker(m_stopMutex);
    m_restartRequested = true;
    m_stopWake.notify_all();
    // A tick of the old pacing that is already queued would run a cycle
    // right after the start; run() posts none once the flag is set.
    QCoreApplication::removePostedEvents(this, tickType);
}

RenderThread::Sleep RenderThread::sleepFor(qint64 ms)
{
    std::unique_lock locker(m_stopMutex);
    m_stopWake.wait_for(locker, std::chrono::milliseconds(ms),
                        [this] { return m_stopRequested.load() || m_restartRequested; });
    if (m_stopRequested.load())
        return Sleep::Stopped;
    if (m_restartRequested) {
        m_restartRequested = false;
        return Sleep::Restarted;
    }
    return Sleep::Elapsed;
}

void RenderThread::run()
{
    while (!m_stopRequested.load()) {
        if (runState.loadAcquire() == 0) {
            sleepFor(idleCheckMs);
            continue;
        }
        // qint64 holds the largest delay in milliseconds without overflow.
        const qint64 delayMs = owner->measurementIntervalMs();
        const Sleep slept = sleepFor(delayMs);
        if (slept == Sleep::Stopped)
            return;
        if (slept == Sleep::Restarted)
            continue;
        // Posting under the lock means no tick can follow a stop request or
        // a restart.
        std::lock_guard locker(m_stopMutex);
        if (m_stopRequested.load())
            return;
        if (m_restartRequested)
            continue;
        QCoreApplication::postEvent(this, new QEvent(tickType));
    }
}
