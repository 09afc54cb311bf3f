/*
 * Steers a controller through a setpoint program, one acquisition cycle at a time. The slots queue
 * requests; beforeWrites takes them at the next cycle, moves the run on by the steady time
 * elapsed, saves it, then writes the setpoint and publishes the status. It works from the last
 * measurement, target and mode, which afterReading keeps or clears. A run that is resumed away
 * from its setpoint first goes through a recovery ramp, during which the program itself stands
 * still. The saved file lets a run be taken up after a restart, so the order of save and write
 * matters throughout.
 */
#include "program/programpart.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace program;

namespace {

// The category under which say() journals its texts.
const QString kind = QStringLiteral("programme");

// Rounds to the nearest hundredth: 153.004 gives 153.00 and 153.006 gives 153.01. publish() also
// uses it for the times of the plan, not just for temperatures.
double rounded(double value)
{
    return std::round(value / ProgramPart::setpointResolution) * ProgramPart::setpointResolution;
}

} // namespace

ProgramPart::ProgramPart(QString savedPath, QObject *parent)
    : SessionPart(parent), m_savedPath(std::move(savedPath))
{
    // Qt copies the arguments of a queued call through their metatype, so both types are
    // registered before a status or a program is passed that way.
    qRegisterMetaType<program::RunStatus>();
    qRegisterMetaType<program::Program>();
}

std::optional<SavedRun> ProgramPart::interruptedRun(const QString &path, QString *error)
{
    std::optional<SavedRun> run = loadRun(path, error);
    // A file that loads but holds a run that was not interrupted gives nullopt without an error
    // being set here. takeRequests() relies on that to tell "nothing to resume" from a failed
    // load.
    if (run && !run->interrupted())
        return std::nullopt;
    return run;
}

void ProgramPart::startProgram(const Program &program, const QString &file)
{
    // One program can be pending: a second call before the next cycle replaces the first. Both
    // Start requests stay queued, but the first to succeed takes the program and the second finds
    // none and does nothing.
    m_pendingProgram = program;
    m_pendingFile = file;
    m_requests.append(Request::Start);
}

void ProgramPart::resumeSaved()
{
    m_requests.append(Request::ResumeSaved);
}

void ProgramPart::resumeSavedAs(int mode)
{
    // A number outside Ramp to Abandon leaves the choice as it was and the resume is still queued,
    // so without an earlier choice the program's own strategy decides. The test depends on these
    // two being the ends of the enumeration.
    if (mode >= int(ResumeMode::Ramp) && mode <= int(ResumeMode::Abandon))
        m_chosenResume = ResumeMode(mode);
    m_requests.append(Request::ResumeSaved);
}

void ProgramPart::suspendProgram()
{
    m_requests.append(Request::Suspend);
}

void ProgramPart::resumeProgram()
{
    m_requests.append(Request::Resume);
}

void ProgramPart::skipSegment()
{
    m_requests.append(Request::Skip);
}

void ProgramPart::stopProgram()
{
    m_requests.append(Request::Stop);
}

void ProgramPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                     SessionActions &actions)
{
    Q_UNUSED(logFileName);
    // Readings and write references belong to one acquisition and start empty; m_run and the
    // queued requests are kept, which is how a program goes on across a stop and start of the
    // acquisition.
    m_lastMs = 0;
    m_now = start;
    m_processValue.reset();
    m_target.reset();
    m_mode.reset();
    // With no last setpoint the program writes again as soon as it may, and with no session values
    // checkExternalChange() has nothing to compare until something is written or a run begins.
    m_lastWritten.reset();
    m_sessionSetpoint.reset();
    m_sessionMode.reset();
    m_externalReadings = 0;
    m_publishedMs.reset();
    // A wait still open is counted again from zero, as m_lastMs is, so the patience starts afresh.
    // m_waitingReported is left alone: a wait already reported is not reported twice.
    if (m_waitingSinceMs)
        m_waitingSinceMs = 0;
    if (running())
        say(actions,
            QStringLiteral("Programme « %1 » : l'acquisition reprend, le programme continue au %2.")
                    .arg(m_run->program.name, segmentLabel(m_run->program, m_run->state.segment)));
}

void ProgramPart::acquisitionStopped(SessionActions &actions)
{
    // A clean stop leaves the broker true: a run cut short is "arrêté", an
    // ended one keeps its own word.
    if (m_run) {
        // No cycle is under way, so the context is rebuilt from the last known times. A running
        // program passes a state and is published at once; an ended one passes none and follows
        // the usual pacing.
        CycleContext context;
        context.when = m_now;
        context.monotonicMs = m_lastMs;
        publish(context, actions, running() ? QStringLiteral("arrêté") : QString());
    }
    if (!running())
        return;
    say(actions,
        QStringLiteral("Programme « %1 » arrêté avec l'acquisition au %2 ; il reprendra au "
                       "prochain démarrage.")
                .arg(m_run->program.name, segmentLabel(m_run->program, m_run->state.segment)));
}

void ProgramPart::afterReading(const CycleContext &context, const Reading &reading,
                               SessionActions &actions)
{
    m_now = context.when;
    // A value counts only when it is valid and the link is up. Otherwise the stored one is
    // cleared, so later steps see that there is none instead of working from an old reading.
    m_readingValid = reading.processValue.isValid() && context.link == LinkStatus::Connected;
    if (m_readingValid)
        m_processValue = reading.processValue.number;
    else
        m_processValue.reset();
    if (reading.targetSetpoint.isValid() && context.link == LinkStatus::Connected)
        m_target = reading.targetSetpoint.number;
    else
        m_target.reset();
    if (reading.mode.isValid() && context.link == LinkStatus::Connected)
        m_mode = reading.mode.mode;
    else
        m_mode.reset();
    // The first cycle sets the time base, so what came before it is not charged to the program:
    // with 1500 ms here, a beforeWrites() at 2500 ms counts 1.0 s.
    if (context.cycle == 0)
        m_lastMs = context.monotonicMs;
    else
        checkExternalChange(actions);
}

void ProgramPart::requestWritten(const CycleContext &context, const RequestResult &result,
                                 SessionActions &actions)
{
    Q_UNUSED(context);
    Q_UNUSED(actions);
    // Only a write that went through becomes the session's reference. Without this record, the
    // operator's own setpoint would look to checkExternalChange() like a change made elsewhere.
    if (result.outcome != WriteOutcome::Done)
        return;
    if (result.kind == RequestKind::Setpoint)
        m_sessionSetpoint = result.value;
    else if (result.kind == RequestKind::Mode)
        m_sessionMode = result.mode;
}

void ProgramPart::checkExternalChange(SessionActions &actions)
{
    // While the run is not writing, a difference means nothing. The count goes back to zero so
    // that the two readings needed are consecutive ones of a program at work.
    if (!running() || m_run->state.suspended || m_linkHeld) {
        m_externalReadings = 0;
        return;
    }
    QString what;
    double value = 0.0;
    // With 120.00 written, a target of 120.04 passes and 120.10 counts as a change. The mode is
    // looked at only when the setpoint agrees, so a single cause is reported.
    if (m_sessionSetpoint && m_target
        && std::abs(*m_target - *m_sessionSetpoint) > externalChange) {
        value = *m_target;
        what = QStringLiteral("consigne modifiée hors de kolvane (%1 °C)")
                       .arg(QString::number(*m_target, 'g', 6));
    } else if (m_sessionMode && m_mode && *m_mode != *m_sessionMode) {
        value = m_target.value_or(0.0);
        what = QStringLiteral("mode modifié hors de kolvane (%1)")
                       .arg(*m_mode == OperatingMode::Manual ? QStringLiteral("Manuel")
                                                             : QStringLiteral("Automatique"));
    }
    // Two readings in a row: a write of this cycle that the controller took
    // late is not someone else's.
    m_externalReadings = what.isEmpty() ? 0 : m_externalReadings + 1;
    if (m_externalReadings < 2)
        return;
    m_externalReadings = 0;
    m_run->state = program::suspend(m_run->state);
    // The ramp is dropped, not paused: a later resume computes a new one from where the controller
    // stands by then.
    m_recovery.reset();
    const QString text
            = QStringLiteral("Programme « %1 » suspendu : %2").arg(m_run->program.name, what);
    say(actions, text);
    // Remembers that the condition is raised, so clearExternalChange() closes it once and does
    // nothing on its other calls.
    m_externalActive = true;
    actions.condition(QStringLiteral("consigne_externe"), true, value, text);
}

void ProgramPart::clearExternalChange(SessionActions &actions)
{
    if (!m_externalActive)
        return;
    m_externalActive = false;
    actions.condition(QStringLiteral("consigne_externe"), false, m_target.value_or(0.0),
                      QStringLiteral("Programme « %1 » : la consigne est de nouveau celle du "
                                     "programme.")
                              .arg(m_run ? m_run->program.name : QString()));
}

void ProgramPart::beforeWrites(const CycleContext &context, PendingRequests &requests,
                               SessionActions &actions)
{
    m_now = context.when;
    // The steady clock: a wall clock set forward or back spends nothing.
    double seconds = double(std::max<qint64>(context.monotonicMs - m_lastMs, 0)) / 1000.0;
    // Moved on at each call, even without a run or with a suspended one, so that idle time is not
    // charged to the program later. The difference above is held at zero if negative; 41500 after
    // 40000 gives 1.5 s.
    m_lastMs = context.monotonicMs;

    // The operator takes the controller back: the program must not write
    // over the operator's own setpoint or mode.
    if (running() && !m_run->state.suspended && (requests.setpoint || requests.mode)) {
        m_run->state = program::suspend(m_run->state);
        m_recovery.reset();
        say(actions,
            QStringLiteral("Programme « %1 » suspendu : l'opérateur a demandé %2.")
                    .arg(m_run->program.name,
                         requests.setpoint ? QStringLiteral("une consigne")
                                           : QStringLiteral("un changement de mode")));
    }

    // A run begun this cycle owes nothing to the time before it.
    if (takeRequests(context, actions))
        seconds = 0.0;
    // The status goes out even without a run, because a program waiting for its first reading is
    // shown through it.
    if (!m_run) {
        publish(context, actions);
        return;
    }

    if (running()) {
        // Both tests are needed: the link state is this cycle's, while m_readingValid dates from
        // the last reading.
        const bool linkOk = context.link == LinkStatus::Connected && m_readingValid;
        if (!linkOk) {
            if (!m_linkHeld && !m_run->state.suspended)
                say(actions,
                    QStringLiteral(
                            "Programme « %1 » en attente : pas de mesure du régulateur (%2).")
                            .arg(m_run->program.name, linkStatusText(context.link)));
            // Set for a suspended run too, though without a message. The flag makes the loss of
            // readings journaled once, stops writeSetpoint() below, and lets the return of
            // readings be noticed.
            m_linkHeld = true;
            // The time without readings goes to timeHeld and advance() is not called, so the
            // segment does not move on unmeasured.
            if (!m_run->state.suspended)
                m_run->state.timeHeld += seconds;
        } else {
            if (m_linkHeld) {
                m_linkHeld = false;
                // The controller may have restarted meanwhile: tell it again.
                m_lastWritten.reset();
                // A program suspended meanwhile (a safety cut) stays so: say it.
                say(actions,
                    m_run->state.suspended
                            ? QStringLiteral("Programme « %1 » : les mesures sont revenues, le "
                                             "programme reste suspendu.")
                                      .arg(m_run->program.name)
                            : QStringLiteral("Programme « %1 » : les mesures sont revenues, le "
                                             "programme reprend.")
                                      .arg(m_run->program.name));
            }
            // Either the ramp or the program moves in a cycle, not both. In the cycle where the
            // ramp arrives the program still waits, and it advances from the next one.
            if (m_recovery && !m_run->state.suspended) {
                stepRecovery(seconds, actions);
            } else {
                const Advance moved
                        = advance(m_run->program, m_run->state, seconds, m_processValue);
                m_run->state = moved.state;
                report(moved.events, actions);
                trackHold(actions);
            }
        }
    }
    if (!running())
        endHold(actions);

    // Reached by a run that came to its end or was abandoned, including one loaded from the file
    // with its end action still to do. A run stopped by the operator is left out: it gets no end
    // action.
    if (m_run->state.ended && !m_run->endDone && !m_run->stopped) {
        finish(context, actions);
    } else {
        // The state first, then the write: a kill between them resumes at or
        // ahead of the setpoint written, never behind it.
        save(context, actions);
        if (running() && !m_run->state.suspended && !m_linkHeld)
            writeSetpoint(actions);
    }
    publish(context, actions);
}

bool ProgramPart::waitForReading(const CycleContext &context, const QString &name,
                                 SessionActions &actions)
{
    // When this returns false the callers may dereference m_processValue; both of them depend on
    // it.
    if (m_processValue) {
        m_waitingSinceMs.reset();
        return false;
    }
    if (!m_waitingSinceMs) {
        m_waitingSinceMs = context.monotonicMs;
        m_waitingReported = false;
        m_waitingName = name;
        say(actions,
            QStringLiteral("Programme « %1 » en attente : pas de mesure ; il démarrera à la "
                           "première mesure valide.")
                    .arg(name));
    } else if (!m_waitingReported && context.monotonicMs - *m_waitingSinceMs >= startPatienceMs) {
        m_waitingReported = true;
        const QString reason = QStringLiteral("Programme « %1 » non démarré : aucune mesure valide "
                                              "en %2.")
                                       .arg(name, durationText(startPatienceMs / 1000));
        say(actions, reason);
        emit programFailed(name, reason);
    }
    return true;
}

bool ProgramPart::takeRequests(const CycleContext &context, SessionActions &actions)
{
    bool begun = false;
    // The queue is emptied before the loop, so a request added while signals are being emitted is
    // not lost or handled halfway; it stays for the next cycle, behind those kept here.
    const QList<Request> taken = std::exchange(m_requests, {});
    QList<Request> kept;
    for (const Request request : taken) {
        switch (request) {
        case Request::Start: {
            // No pending program means that an earlier Start took it or a Stop gave it up.
            if (!m_pendingProgram)
                break;
            if (waitForReading(context, m_pendingProgram->name, actions)) {
                kept.append(request);
                break;
            }
            // Both calls name the run in their texts, so they come before m_run is replaced;
            // afterwards they would speak of the new program.
            endHold(actions);
            clearExternalChange(actions);
            SavedRun run;
            run.file = m_pendingFile;
            run.program = *std::exchange(m_pendingProgram, std::nullopt);
            const Advance started = start(run.program, *m_processValue);
            run.state = started.state;
            m_run = run;
            // Forces the first setpoint of the new run to be written, even if it equals the last
            // one of the run before.
            m_lastWritten.reset();
            m_recovery.reset();
            m_linkHeld = false;
            // If the session has written no mode, the one last read becomes the reference, so a
            // change of mode during the run can be detected.
            if (!m_sessionMode)
                m_sessionMode = m_mode;
            emit runBegun(run, false);
            say(actions,
                QStringLiteral("Programme « %1 » démarré depuis %2 °C (%3 segments).")
                        .arg(run.program.name, QString::number(*m_processValue, 'f', 1))
                        .arg(run.program.segments.size()));
            report(started.events, actions);
            begun = true;
            break;
        }
        case Request::ResumeSaved: {
            QString error;
            // Read again at each cycle of a wait. The break is measured when the resume succeeds,
            // so time spent waiting for a reading counts as part of it.
            std::optional<SavedRun> saved = interruptedRun(m_savedPath, &error);
            if (!saved) {
                say(actions,
                    error.isEmpty() ? QStringLiteral("Aucun programme interrompu à reprendre.")
                                    : error);
                break;
            }
            if (waitForReading(context, saved->program.name, actions)) {
                kept.append(request);
                break;
            }
            endHold(actions);
            clearExternalChange(actions);
            resumeAfterBreak(context, *saved, actions);
            begun = true;
            break;
        }
        case Request::Suspend:
            if (running() && !m_run->state.suspended) {
                m_run->state = program::suspend(m_run->state);
                m_recovery.reset();
                say(actions,
                    QStringLiteral("Programme « %1 » suspendu au %2.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment)));
            }
            break;
        case Request::Resume:
            if (running() && m_run->state.suspended) {
                m_run->state = program::resume(m_run->state);
                m_lastWritten.reset();
                clearExternalChange(actions);
                // From where the controller stands, never a step.
                if (m_target)
                    rampBackFrom(*m_target, rateOf(m_run->program, m_run->state));
                say(actions,
                    QStringLiteral("Programme « %1 » repris au %2%3.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment),
                                 m_recovery
                                         ? QStringLiteral(", la consigne rejoint %1 °C depuis "
                                                          "%2 °C à %3 °C/min")
                                                   .arg(QString::number(m_recovery->target, 'g', 6),
                                                        QString::number(m_recovery->setpoint, 'g',
                                                                        6),
                                                        QString::number(m_recovery->rate, 'g', 6))
                                         : QString()));
            }
            break;
        case Request::Skip:
            if (running()) {
                // The message and endHold() come before the skip because they name the segment
                // being left.
                say(actions,
                    QStringLiteral("Programme « %1 » : %2 sauté.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment)));
                endHold(actions);
                m_recovery.reset();
                const bool suspended = m_run->state.suspended;
                const Advance skipped = skip(m_run->program, m_run->state);
                m_run->state = skipped.state;
                // Skipping does not restart a suspended run: it stands suspended at the next
                // segment. If the skip ended the program the flag is cleared, as nothing is left
                // to resume.
                m_run->state.suspended = suspended && !m_run->state.ended;
                report(skipped.events, actions);
            }
            break;
        case Request::Stop:
            if (m_pendingProgram && m_waitingSinceMs) {
                say(actions,
                    QStringLiteral("Programme « %1 » abandonné avant son démarrage.")
                            .arg(m_pendingProgram->name));
                m_pendingProgram.reset();
                m_waitingSinceMs.reset();
                // The kept Start must go with its program, otherwise it would be handed on to the
                // next cycle with nothing to start.
                kept.removeAll(Request::Start);
            }
            if (running()) {
                // From here running() is false, so no more setpoints are written and the
                // controller keeps the last one. The message gives that value, or the program's
                // own if none was written since the reference was last cleared.
                m_run->stopped = true;
                m_recovery.reset();
                endHold(actions);
                clearExternalChange(actions);
                say(actions,
                    QStringLiteral("Programme « %1 » arrêté au %2 ; la consigne reste à %3 °C.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment),
                                 QString::number(m_lastWritten.value_or(
                                                         setpointOf(m_run->program, m_run->state)),
                                                 'g', 6)));
            }
            break;
        case Request::None:
            break;
        }
    }
    // Requests still waiting go first, to keep the order in which they were made.
    m_requests = kept + m_requests;
    return begun;
}

void ProgramPart::resumeAfterBreak(const CycleContext &context, SavedRun saved,
                                   SessionActions &actions)
{
    const Program &program = saved.program;
    const QString name = program.name;
    // No steady clock survives a restart: the wall clock's gap, never negative.
    qint64 gapMs = saved.savedAt.isValid() ? saved.savedAt.msecsTo(context.when) : 0;
    if (gapMs < 0) {
        // Rounded up, so that a clock 1 ms behind is reported as one second and not as zero; 1500
        // ms gives 2 s.
        say(actions,
            QStringLiteral("Programme « %1 » : l'horloge du système est en arrière de %2 sur "
                           "l'enregistrement du programme ; la coupure compte pour 00:00:00.")
                    .arg(name, durationText((-gapMs + 999) / 1000)));
        gapMs = 0;
    }
    const qint64 breakSeconds = gapMs / 1000;
    const ResumeStrategy &strategy = program.resume;
    ResumeMode mode = strategy.mode;
    QString why;
    // The operator's choice goes before both limits and is used up here, so it does not carry over
    // to a later resume. The limits are strict: with a long limit of 3600 s, a break of 3600 keeps
    // the file's mode and 3601 abandons. Likewise a short limit of 60 s needs a break of 59 or
    // less to continue.
    if (const std::optional<ResumeMode> chosen = std::exchange(m_chosenResume, std::nullopt)) {
        mode = *chosen;
        why = QStringLiteral(" (choix de l'opérateur)");
    } else if (strategy.longBreakSeconds && breakSeconds > *strategy.longBreakSeconds) {
        mode = ResumeMode::Abandon;
        why = QStringLiteral(" (coupure plus longue que %1)")
                      .arg(durationText(*strategy.longBreakSeconds));
    } else if (strategy.shortBreakSeconds && breakSeconds < *strategy.shortBreakSeconds) {
        mode = ResumeMode::Continue;
        why = QStringLiteral(" (coupure plus courte que %1)")
                      .arg(durationText(*strategy.shortBreakSeconds));
    }

    // Kept aside because the working state is resumed on the next line; the Continue and Ramp
    // cases need it to leave a run suspended that was so before the break.
    const bool operatorSuspended = saved.state.suspended;
    RunState state = saved.state.ended ? saved.state : program::resume(saved.state);
    const double pv = *m_processValue;
    const double setpoint = setpointOf(program, state);
    const Segment &segment = segmentAt(program, state.segment);
    QString soak;
    if (segment.kind == SegmentKind::Dwell && !state.ended && mode != ResumeMode::Abandon) {
        // Without a holdback of its own, a dwell counts 5 °C around its setpoint.
        const Holdback band = holdbackOf(program, state.segment)
                                      .value_or(Holdback{resumeTolerance(program, state.segment),
                                                         HoldbackSense::Band});
        // Nothing was measured during the break, so its two ends are judged: the value now and the
        // one saved. With a band of 5 °C around 200, 193 now means that the dwell was left, even
        // if 199 was saved.
        const bool left = outside(band, setpoint, pv)
                || (saved.processValue && outside(band, setpoint, *saved.processValue));
        const QString kept = durationText(qint64(state.timeInSegment));
        // Time already soaked is given up unless the segment says to keep it. With nothing soaked
        // yet there is no loss to announce.
        if (left && !segment.keepInterruptedTime && state.timeInSegment > 0) {
            soak = QStringLiteral(" ; la mesure a quitté la bande pendant la coupure : le palier "
                                  "recommence (%1 perdues)")
                           .arg(kept);
            state.timeInSegment = 0.0;
        } else if (left) {
            soak = QStringLiteral(" ; la mesure a quitté la bande pendant la coupure : le palier "
                                  "cumule (%1 conservées)")
                           .arg(kept);
        } else {
            soak = QStringLiteral(" ; palier : %1 conservées").arg(kept);
        }
    }
    const QString at = [&] {
        return saved.processValue
                ? QString::number(*saved.processValue, 'f', 1) + QStringLiteral(" °C")
                : QStringLiteral("inconnue");
    }();
    // The time in the segment comes from saved.state, which still holds what was reached before
    // the break; `state` may just have been set back to zero.
    say(actions,
        QStringLiteral("Programme « %1 » repris au %2, après %3 de ce segment, après une "
                       "coupure de %4 (mesure %5 à la coupure, %6 °C à la reprise) : reprise "
                       "« %7 »%8%9.")
                .arg(name, segmentLabel(program, state.segment),
                     durationText(qint64(saved.state.timeInSegment)), durationText(breakSeconds),
                     at, QString::number(pv, 'f', 1), keyOf(mode), why, soak));

    saved.state = state;
    // Copied, not moved: `program`, `strategy` and `segment` refer into `saved` and are used
    // further down.
    m_run = saved;
    emit runBegun(*m_run, true);
    m_lastWritten.reset();
    m_recovery.reset();
    m_linkHeld = false;
    if (!m_sessionMode)
        m_sessionMode = m_mode;
    if (state.ended)
        return; // its end action was not done: finish() does it now

    switch (mode) {
    case ResumeMode::Abandon: {
        const Advance ended = program::abandon(program, m_run->state);
        // Stored before report(), which looks at the abandoned flag in m_run to choose its text.
        // beforeWrites() then finds the run ended and calls finish() in the same cycle.
        m_run->state = ended.state;
        report(ended.events, actions);
        break;
    }
    case ResumeMode::Wait:
        // A suspended run writes nothing, so the controller keeps its setpoint until the operator
        // resumes; that resume then ramps from the target read at that time.
        m_run->state = program::suspend(m_run->state);
        say(actions,
            QStringLiteral("Programme « %1 » en attente de l'opérateur : la consigne du "
                           "régulateur reste %2 ; « Reprendre » le reprend.")
                    .arg(name,
                         m_target
                                 ? QStringLiteral("à %1 °C").arg(QString::number(*m_target, 'g', 6))
                                 : QStringLiteral("telle quelle")));
        break;
    case ResumeMode::Continue:
    case ResumeMode::Ramp: {
        if (operatorSuspended) {
            m_run->state = program::suspend(m_run->state);
            break;
        }
        // Continue and Ramp differ only in the rate: the strategy's own serves Ramp, if given, and
        // the segment's rate serves otherwise. Both ramp back when the gap is beyond the
        // tolerance.
        const double rate = mode == ResumeMode::Ramp && strategy.rate
                ? *strategy.rate
                : rateOf(program, m_run->state);
        // A controller already part way back (a kill during a recovery)
        // goes on from its own target, not from the lagging process.
        double from = pv;
        // The target is used when it is close to the process and lies between it and the setpoint.
        // With a process at 150, a setpoint of 200 and a tolerance of 5, a target of 153 is taken
        // (3 × 47 is positive), but 148 is on the wrong side and 200 too far away, so both start
        // from 150.
        if (m_target && std::abs(*m_target - pv) <= resumeTolerance(program, state.segment)
            && (*m_target - pv) * (setpoint - *m_target) >= 0.0)
            from = *m_target;
        rampBackFrom(from, rate);
        if (m_recovery)
            say(actions,
                QStringLiteral("Programme « %1 » : la consigne rejoint %2 °C depuis %3 °C à "
                               "%4 °C/min, le segment attend.")
                        .arg(name, QString::number(m_recovery->target, 'g', 6),
                             QString::number(m_recovery->setpoint, 'g', 6),
                             QString::number(rate, 'g', 6)));
        break;
    }
    }
}

void ProgramPart::rampBackFrom(double from, double rate)
{
    m_recovery.reset();
    const double target = setpointOf(m_run->program, m_run->state);
    // Needs m_run and its state in place. Within the tolerance there is no ramp, and the next
    // write goes straight to the program's setpoint. The target can be fixed here because the
    // segment does not advance during the ramp.
    if (std::abs(target - from) <= resumeTolerance(m_run->program, m_run->state.segment))
        return;
    m_recovery = Recovery{rounded(from), target, rate, true};
}

void ProgramPart::stepRecovery(double seconds, SessionActions &actions)
{
    Recovery &r = *m_recovery;
    // The first pass leaves the setpoint where it is, so the starting value is written before the
    // ramp moves. Otherwise the cycle's elapsed time would already count, as after a plain resume.
    if (std::exchange(r.fresh, false))
        return;
    // The rate is per minute: 3 °C/min over 2 s is 0.1 °C, so 153.0 becomes 153.1. A gap no larger
    // than the step ends the ramp instead, so it cannot overshoot, and the same cycle writes the
    // program's own setpoint.
    const double step = r.rate * seconds / 60.0;
    if (std::abs(r.target - r.setpoint) > step) {
        r.setpoint += r.target > r.setpoint ? step : -step;
        return;
    }
    say(actions,
        QStringLiteral("Programme « %1 » : consigne du programme rejointe (%2 °C), le %3 "
                       "reprend.")
                .arg(m_run->program.name, QString::number(r.target, 'g', 6),
                     segmentLabel(m_run->program, m_run->state.segment)));
    m_recovery.reset();
}

void ProgramPart::trackHold(SessionActions &actions)
{
    if (!running() || !m_run->state.held) {
        endHold(actions);
        return;
    }
    // A hold of a single reading is the process brushing the band's edge:
    // neither journaled nor published.
    if (++m_heldReadings == 2)
        say(actions, eventText(m_run->program, {RunEvent::Kind::Held, m_run->state.segment}));
}

void ProgramPart::endHold(SessionActions &actions)
{
    // The return is journaled only if the hold was. Resetting the count makes further calls
    // harmless, which matters as several paths call this. It must run before m_run is replaced or
    // skipped on, since it reads the segment and the hold time.
    if (m_heldReadings >= 2 && m_run)
        say(actions,
            QStringLiteral("Programme « %1 » : la mesure est revenue dans la bande, le %2 "
                           "reprend après %3 d'attente.")
                    .arg(m_run->program.name, segmentLabel(m_run->program, m_run->state.segment),
                         durationText(qint64(std::round(m_run->state.holdSeconds)))));
    m_heldReadings = 0;
    if (m_overrunActive) {
        m_overrunActive = false;
        actions.condition(QStringLiteral("maintien_depasse"), false,
                          m_run ? m_run->state.holdSeconds : 0.0,
                          QStringLiteral("Programme « %1 » : le maintien n'est plus dépassé.")
                                  .arg(m_run ? m_run->program.name : QString()));
    }
}

// The new state must already be in m_run: the texts and the condition take the hold time and the
// abandoned flag from there, not from the event.
void ProgramPart::report(const QList<RunEvent> &events, SessionActions &actions)
{
    for (const RunEvent &event : events) {
        switch (event.kind) {
        case RunEvent::Kind::Held:
        case RunEvent::Kind::Released:
            break; // trackHold says them, once they last
        case RunEvent::Kind::HoldOverrun: {
            const QString text = eventText(m_run->program, event);
            say(actions, text);
            m_overrunActive = true;
            actions.condition(QStringLiteral("maintien_depasse"), true, m_run->state.holdSeconds,
                              text);
            break;
        }
        case RunEvent::Kind::Ended:
            say(actions,
                m_run->state.abandoned ? abandonedText(m_run->program, event)
                                       : eventText(m_run->program, event));
            break;
        case RunEvent::Kind::SegmentStarted:
            say(actions, eventText(m_run->program, event));
            break;
        }
    }
}

void ProgramPart::writeSetpoint(SessionActions &actions)
{
    const double setpoint
            = rounded(m_recovery ? m_recovery->setpoint : setpointOf(m_run->program, m_run->state));
    // Both values are rounded to hundredths, so half a step tells them apart despite
    // floating-point error: 120.00 and 120.01 differ by more than 0.005 and are written, while
    // equal ones are not sent again.
    if (m_lastWritten && std::abs(setpoint - *m_lastWritten) <= setpointResolution / 2)
        return;
    const RequestResult result = actions.writeSetpoint(setpoint);
    // A write that did not go through is sent again at the next cycle.
    if (result.outcome == WriteOutcome::Done) {
        m_lastWritten = setpoint;
        m_sessionSetpoint = setpoint;
    }
}

void ProgramPart::finish(const CycleContext &context, SessionActions &actions)
{
    // Saved ended but not done first: a kill before the writes leaves the
    // end action to the restart, and the writes never go back.
    save(context, actions);
    writeSetpoint(actions);
    const Segment &end = segmentAt(m_run->program, m_run->state.segment);
    // The power first: "Manuel" then takes over from it, not from the loop's.
    if (end.action == EndAction::Manual) {
        actions.writeOutput(end.power);
        // Recorded as the session's own mode, so that a later run does not take this switch to
        // manual for a change made elsewhere.
        if (actions.writeMode(OperatingMode::Manual).outcome == WriteOutcome::Done)
            m_sessionMode = OperatingMode::Manual;
    }
    // Keeps beforeWrites() from calling finish() again at the next cycle; the second save puts the
    // same fact in the file.
    m_run->endDone = true;
    save(context, actions);
    if (m_run->state.abandoned)
        emit programFailed(m_run->program.name,
                           QStringLiteral("Programme « %1 » abandonné.").arg(m_run->program.name));
    emit programEnded(m_run->program.name);
}

void ProgramPart::save(const CycleContext &context, SessionActions &actions)
{
    m_run->savedAt = context.when;
    // With no valid reading the last good value stays in the saved run, so a resume can still
    // compare the process before and after the break.
    if (m_processValue)
        m_run->processValue = m_processValue;
    QString error;
    const bool saved = saveRun(*m_run, m_savedPath, &error);
    // Said once; the next cycle tries again, the old file meanwhile whole.
    if (!saved && !m_saveFailing)
        say(actions, error);
    if (saved && m_saveFailing)
        say(actions, QStringLiteral("L'état du programme est de nouveau enregistré."));
    m_saveFailing = !saved;
}

RunStatus ProgramPart::status() const
{
    RunStatus status;
    status.when = m_now;
    // A waiting program is shown only when no run is going on; until it starts it takes the place
    // of an earlier run that ended or was stopped.
    if (m_pendingProgram && m_waitingSinceMs && !running()) {
        status.active = true;
        status.linkHeld = true;
        status.name = m_pendingProgram->name;
        status.segmentCount = m_pendingProgram->segments.size();
        status.segmentLabel = segmentLabel(*m_pendingProgram, 0);
        status.state = QStringLiteral("en attente : pas de mesure");
        return status;
    }
    // The status then has an empty name, by which publish() knows that there is nothing to send.
    if (!m_run)
        return status;
    const Program &program = m_run->program;
    const RunState &state = m_run->state;
    status.active = running();
    status.linkHeld = m_linkHeld && running();
    status.name = program.name;
    status.segment = state.segment;
    status.segmentCount = program.segments.size();
    status.segmentLabel = segmentLabel(program, state.segment);
    RunState shown = state;
    // A hold of a single reading is not shown.
    shown.held = state.held && m_heldReadings >= 2;
    // "arrêté" comes first, since the run's own state does not know of a stop: that flag is kept
    // in m_run beside it.
    status.state = m_run->stopped ? QStringLiteral("arrêté")
            : status.linkHeld     ? QStringLiteral("en attente")
                                  : stateText(shown);
    status.setpoint = m_recovery ? m_recovery->setpoint : setpointOf(program, state);
    status.timeLeft = timeLeft(program, state);
    status.timeLeftInSegment = timeLeftInSegment(program, state);
    if (status.active)
        status.plan = planOf(program, state);
    return status;
}

void ProgramPart::publish(const CycleContext &context, SessionActions &actions,
                          const QString &state)
{
    RunStatus now = status();
    // The signal goes out on each call; the pacing below applies to the published message alone.
    emit statusChanged(now);
    if (now.name.isEmpty())
        return;
    // Only the broker's copy: the window's tab keeps the run's own state.
    if (!state.isEmpty())
        now.state = state;
    const double setpoint = rounded(now.setpoint);
    // A change of what it says goes at once; else every publishPeriodMs.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                                .arg(now.name, now.state)
                                .arg(now.segment)
                                .arg(setpoint, 0, 'f', 2);
    if (state.isEmpty() && key == m_publishedKey && m_publishedMs
        && context.monotonicMs - *m_publishedMs < publishPeriodMs)
        return;
    m_publishedKey = key;
    m_publishedMs = context.monotonicMs;
    QJsonObject message{
            {QStringLiteral("nom"), now.name},
            {QStringLiteral("segment"), qint64(now.segment + 1)},
            {QStringLiteral("segments"), qint64(now.segmentCount)},
            {QStringLiteral("etat"), now.state},
            {QStringLiteral("consigne"), setpoint},
            {QStringLiteral("restant_s"), qint64(std::ceil(now.timeLeft))},
            {QStringLiteral("restant"), durationText(qint64(std::ceil(now.timeLeft)))},
    };
    // The setpoint ahead, [seconds from now, °C] at each corner, for a page
    // that draws the plan.
    QJsonArray plan;
    for (const program::PlanPoint &point : now.plan.points)
        plan.append(QJsonArray{rounded(point.seconds), rounded(point.setpoint)});
    message.insert(QStringLiteral("plan"), plan);
    actions.publish(QStringLiteral("program"),
                    QJsonDocument(message).toJson(QJsonDocument::Compact), true);
}

void ProgramPart::say(SessionActions &actions, const QString &text)
{
    actions.event(kind, text);
}
