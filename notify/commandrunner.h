#pragma once

#include "notify/notifysettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>

class QProcess;

// Runs the operator's command at each alarm event: the executable itself,
// never a shell, the event as JSON on its standard input and in its
// environment KOLVANE_ALARME and KOLVANE_ETAT. At most four at once, the
// others wait their turn in a bounded queue; one still running after its
// limit is ended. Lives on the session's thread, whose event loop drives
// the processes: nothing here waits.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    explicit CommandRunner(const notify::CommandSettings &settings, int limitMs = 30000,
                           QObject *parent = nullptr);
    ~CommandRunner() override;

    void run(const QByteArray &json, const QString &alarm, const QString &state);
    int runningCount() const { return int(m_running.size()); }
    int waitingCount() const { return int(m_waiting.size()); }

    static constexpr int atOnce = 4;
    static constexpr int queueLimit = 32;

signals:
    // A French line: a failure, a limit reached.
    void reported(const QString &text);
    // Every command started has ended, one way or another.
    void idle();

private:
    struct Job
    {
        QByteArray json;
        QString alarm;
        QString state;
    };
    void start(const Job &job);
    void finished(QProcess *process);

    const notify::CommandSettings m_settings;
    const int m_limitMs;
    QList<QProcess *> m_running;
    std::deque<Job> m_waiting;
};
