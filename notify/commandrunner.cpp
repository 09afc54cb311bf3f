/*
 * Starts the executable from m_settings for each job given to run(), or holds the job in m_waiting
 * while four processes are in m_running. The end of a process and a failure to start both lead to
 * finished(), which frees the slot and starts the oldest waiting job, or emits idle() when nothing
 * is left. No lock guards the two lists, so calls must come from the thread the object lives on.
 */
#include "notify/commandrunner.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

CommandRunner::CommandRunner(const notify::CommandSettings &settings, int limitMs, QObject *parent)
    : QObject(parent), m_settings(settings), m_limitMs(limitMs)
{
}

CommandRunner::~CommandRunner()
{
    // A command still running at the end is ended, not waited for.
    for (QProcess *process : std::as_const(m_running)) {
        // Cut off first, so that the end caused by kill() does not reach finished(), which would
        // start a waiting job and change m_running during this loop.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
}

void CommandRunner::run(const QByteArray &json, const QString &alarm, const QString &state)
{
    const Job job{json, alarm, state};
    if (m_running.size() < atOnce) {
        start(job);
        return;
    }
    // With four running and 32 waiting, the 37th job is refused and reported, while those already
    // waiting keep their places.
    if (m_waiting.size() >= size_t(queueLimit)) {
        emit reported(QStringLiteral("Commande %1 non lancée pour l'alarme « %2 » : %3 "
                                     "commandes attendent déjà.")
                              .arg(m_settings.executable, alarm)
                              .arg(queueLimit));
        return;
    }
    m_waiting.push_back(job);
}

void CommandRunner::start(const Job &job)
{
    auto process = new QProcess(this);
    process->setProgram(m_settings.executable);
    process->setArguments(m_settings.arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOLVANE_ALARME"), job.alarm);
    environment.insert(QStringLiteral("KOLVANE_ETAT"), job.state);
    process->setProcessEnvironment(environment);
    // What it prints is not read: a full pipe must not stop it.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Listed before the process starts, because a failure to start is handled by finished(), which
    // ignores a process it does not find here.
    m_running << process;

    auto limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, [this, process] {
        emit reported(QStringLiteral("Commande %1 arrêtée : toujours en cours après %2 s.")
                              .arg(m_settings.executable)
                              .arg(m_limitMs / 1000.0));
        // kill() makes the process end as a crash; this mark keeps the finished handler from
        // reporting the same stop a second time.
        process->setProperty("ended", true);
        process->kill();
    });
    const QString alarm = job.alarm;
    connect(process, &QProcess::started, process, [process, json = job.json] {
        // Closing the write channel after the JSON gives the command an end of file, so one that
        // reads its input to the end can go on.
        process->write(json);
        process->closeWriteChannel();
    });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, alarm](QProcess::ProcessError error) {
                // Qt emits no finished signal for a process that failed to start, so this handler
                // frees the slot itself. A crash does emit it, and is left to the handler below.
                if (error != QProcess::FailedToStart)
                    return;
                emit reported(QStringLiteral("Commande %1 non lancée pour l'alarme « %2 » : %3.")
                                      .arg(m_settings.executable, alarm, process->errorString()));
                finished(process);
            });
    connect(process, &QProcess::finished, this,
            [this, process, alarm](int code, QProcess::ExitStatus status) {
                if (!process->property("ended").toBool()) {
                    if (status == QProcess::CrashExit)
                        emit reported(QStringLiteral("Commande %1 interrompue pour l'alarme « %2 »"
                                                     ".")
                                              .arg(m_settings.executable, alarm));
                    else if (code != 0)
                        emit reported(QStringLiteral("Commande %1 en échec pour l'alarme « %2 » : "
                                                     "code de sortie %3.")
                                              .arg(m_settings.executable, alarm)
                                              .arg(code));
                }
                finished(process);
            });
    limit->start(m_limitMs);
    process->start(QIODevice::ReadWrite);
}

void CommandRunner::finished(QProcess *process)
{
    if (!m_running.removeOne(process))
        return;
    process->deleteLater();
    if (!m_waiting.empty()) {
        const Job next = m_waiting.front();
        m_waiting.pop_front();
        start(next);
    } else if (m_running.isEmpty()) {
        emit idle();
    }
}
