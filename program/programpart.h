#pragma once

#include "program/executor.h"
#include "program/program.h"
#include "program/savedrun.h"
#include "session/sessionpart.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace program {

// What the views show of a run, sent with each change.
struct RunStatus
{
    bool active = false; // a program runs, is held or suspended
    bool linkHeld = false; // waiting for readings to come back
    QString name;
    qsizetype segment = 0;
    qsizetype segmentCount = 0;
    QString segmentLabel;
    QString state; // "en cours", "en attente", "suspendu", "terminé", "arrêté"
    double setpoint = 0.0;
    double timeLeft = 0.0; // s, to the end
    double timeLeftInSegment = 0.0;
    QDateTime when;
    Plan plan; // ahead of `when`
};

} // namespace program

Q_DECLARE_METATYPE(program::RunStatus)
Q_DECLARE_METATYPE(program::Program)

// The setpoint program of the session: each cycle it moves the run on by
// the time that passed, writes the setpoint for now when it moved by more
// than the display resolution, saves where it stands and reports it. The
// views reach it by queued calls to its slots.
class ProgramPart : public SessionPart
{
    Q_OBJECT
public:
    // Below it two setpoints look the same on every view: no write.
    static constexpr double setpointResolution = 0.01; // °C

    explicit ProgramPart(QString savedPath = program::savedRunPath, QObject *parent = nullptr);

    void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                            SessionActions &actions) override;
    void acquisitionStopped(SessionActions &actions) override;
    void beforeWrites(const CycleContext &context, PendingRequests &requests,
                      SessionActions &actions) override;
    void afterReading(const CycleContext &context, const Reading &reading,
                      SessionActions &actions) override;

    // The interrupted run saved in the data folder, if any.
    static std::optional<program::SavedRun> interruptedRun(const QString &path, QString *error);

    program::RunStatus status() const;

public slots:
    // Each takes effect at the next cycle, where the process value is known.
    void startProgram(const program::Program &program, const QString &file);
    void resumeSaved();
    void suspendProgram();
    void resumeProgram();
    void skipSegment();
    void stopProgram();

signals:
    void statusChanged(const program::RunStatus &status);
    // The end of the program, after its end action.
    void programEnded(const QString &name);
    // A run began (resumed: taken up again from the saved run, after a
    // restart), before its first event is journaled.
    void runBegun(const program::SavedRun &run, bool resumed);

private:
    enum class Request { None, Start, ResumeSaved, Suspend, Resume, Skip, Stop };

    bool running() const { return m_run && !m_run->stopped && !m_run->state.ended; }
    // True when a run began or was taken up again.
    bool takeRequests(SessionActions &actions);
    void report(const QList<program::RunEvent> &events, SessionActions &actions);
    void applyEndAction(SessionActions &actions);
    void writeSetpoint(SessionActions &actions);
    void save(const CycleContext &context, SessionActions &actions);
    // state: what the message says instead of the run's own state.
    void publish(SessionActions &actions, const QString &state = QString());
    void say(SessionActions &actions, const QString &text);

    QString m_savedPath;
    std::optional<program::SavedRun> m_run;
    // Set by the views' calls, taken by the next cycle.
    QList<Request> m_requests;
    std::optional<program::Program> m_pendingProgram;
    QString m_pendingFile;

    std::optional<double> m_processValue; // the last reading's, if valid
    bool m_readingValid = false;
    bool m_linkHeld = false;
    qint64 m_lastElapsed = 0;
    std::optional<double> m_lastWritten;
    bool m_saveFailing = false;
    QDateTime m_now;
};
