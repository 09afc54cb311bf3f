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
    void requestWritten(const CycleContext &context, const RequestResult &result,
                        SessionActions &actions) override;

    // The interrupted run saved in the data folder, if any.
    static std::optional<program::SavedRun> interruptedRun(const QString &path, QString *error);

    program::RunStatus status() const;

    // A read-back target this far from what the session last wrote is
    // someone else's (the front panel, another master).
    static constexpr double externalChange = 0.05; // °C
    // A program that cannot start for want of a reading is reported then.
    static constexpr qint64 startPatienceMs = 10 * 60 * 1000;
    // The program topic, when nothing that it says changed.
    static constexpr qint64 publishPeriodMs = 10 * 1000;

public slots:
    // Each takes effect at the next cycle, where the process value is known.
    void startProgram(const program::Program &program, const QString &file);
    void resumeSaved();
    // The same, with the operator's choice of a program::ResumeMode instead
    // of the file's "reprise" and break limits.
    void resumeSavedAs(int mode);
    void suspendProgram();
    void resumeProgram();
    void skipSegment();
    void stopProgram();

signals:
    void statusChanged(const program::RunStatus &status);
    // The end of the program, after its end action.
    void programEnded(const QString &name);
    // The program ended by "abandon", or could not start within
    // startPatienceMs: before programEnded, if that follows.
    void programFailed(const QString &name, const QString &reason);
    // A run began (resumed: taken up again from the saved run, after a
    // restart), before its first event is journaled.
    void runBegun(const program::SavedRun &run, bool resumed);

private:
    enum class Request { None, Start, ResumeSaved, Suspend, Resume, Skip, Stop };

    // A ramp of the setpoint back to the program's, which waits meanwhile.
    struct Recovery
    {
        double setpoint = 0.0;
        double target = 0.0;
        double rate = 0.0; // °C/min
        bool fresh = true; // begun this cycle: its first setpoint is `setpoint`
    };

    bool running() const { return m_run && !m_run->stopped && !m_run->state.ended; }
    // True when a run began or was taken up again.
    bool takeRequests(const CycleContext &context, SessionActions &actions);
    bool waitForReading(const CycleContext &context, const QString &name, SessionActions &actions);
    void resumeAfterBreak(const CycleContext &context, program::SavedRun saved,
                          SessionActions &actions);
    // A recovery ramp from `from` to the program's setpoint, when they lie
    // further apart than the segment's tolerance.
    void rampBackFrom(double from, double rate);
    void stepRecovery(double seconds, SessionActions &actions);
    void trackHold(SessionActions &actions);
    void endHold(SessionActions &actions);
    void checkExternalChange(SessionActions &actions);
    void clearExternalChange(SessionActions &actions);
    void report(const QList<program::RunEvent> &events, SessionActions &actions);
    void finish(const CycleContext &context, SessionActions &actions);
    void writeSetpoint(SessionActions &actions);
    void save(const CycleContext &context, SessionActions &actions);
    // state: what the message says instead of the run's own state; it goes
    // at once, whatever the pacing.
    void publish(const CycleContext &context, SessionActions &actions,
                 const QString &state = QString());
    void say(SessionActions &actions, const QString &text);

    QString m_savedPath;
    std::optional<program::SavedRun> m_run;
    // Set by the views' calls, taken by the next cycle.
    QList<Request> m_requests;
    std::optional<program::Program> m_pendingProgram;
    QString m_pendingFile;
    std::optional<program::ResumeMode> m_chosenResume; // the operator's, for ResumeSaved
    // A start or resume waiting for its first valid reading, since then.
    std::optional<qint64> m_waitingSinceMs;
    QString m_waitingName;
    bool m_waitingReported = false;

    std::optional<double> m_processValue; // the last reading's, if valid
    std::optional<double> m_target; // the last reading's target setpoint
    std::optional<OperatingMode> m_mode; // the last reading's mode
    bool m_readingValid = false;
    bool m_linkHeld = false;
    qint64 m_lastMs = 0;
    std::optional<double> m_lastWritten; // the program's own last setpoint
    // What the session last wrote, the operator's requests included.
    std::optional<double> m_sessionSetpoint;
    std::optional<OperatingMode> m_sessionMode;
    int m_externalReadings = 0;
    bool m_externalActive = false;
    int m_heldReadings = 0;
    bool m_overrunActive = false;
    std::optional<Recovery> m_recovery;
    bool m_saveFailing = false;
    QDateTime m_now;
    // The program topic as last published, and when.
    QString m_publishedKey;
    std::optional<qint64> m_publishedMs;
};
