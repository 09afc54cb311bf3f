#include "program/programpart.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using namespace program;

namespace {

const QString kind = QStringLiteral("programme");

double rounded(double value)
{
    return std::round(value / ProgramPart::setpointResolution) * ProgramPart::setpointResolution;
}

} // namespace

ProgramPart::ProgramPart(QString savedPath, QObject *parent)
    : SessionPart(parent), m_savedPath(std::move(savedPath))
{
    qRegisterMetaType<program::RunStatus>();
    qRegisterMetaType<program::Program>();
}

std::optional<SavedRun> ProgramPart::interruptedRun(const QString &path, QString *error)
{
    std::optional<SavedRun> run = loadRun(path, error);
    if (run && !run->interrupted())
        return std::nullopt;
    return run;
}

void ProgramPart::startProgram(const Program &program, const QString &file)
{
    m_pendingProgram = program;
    m_pendingFile = file;
    m_requests.append(Request::Start);
}

void ProgramPart::resumeSaved()
{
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
    m_lastElapsed = 0;
    m_now = start;
    m_processValue.reset();
    m_lastWritten.reset();
    if (running())
        say(actions,
            QStringLiteral("Programme « %1 » : l'acquisition reprend, le programme continue au %2.")
                    .arg(m_run->program.name, segmentLabel(m_run->program, m_run->state.segment)));
}

void ProgramPart::acquisitionStopped(SessionActions &actions)
{
    // A clean stop leaves the broker true: a run cut short is "arrêté", an
    // ended one keeps its own word.
    if (m_run)
        publish(actions, running() ? QStringLiteral("arrêté") : QString());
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
    Q_UNUSED(actions);
    m_now = context.when;
    m_readingValid = reading.processValue.isValid() && context.link == LinkStatus::Connected;
    if (m_readingValid)
        m_processValue = reading.processValue.number;
    else
        m_processValue.reset();
    if (context.cycle == 0)
        m_lastElapsed = context.elapsedSeconds;
}

void ProgramPart::beforeWrites(const CycleContext &context, PendingRequests &requests,
                               SessionActions &actions)
{
    m_now = context.when;
    double seconds = double(context.elapsedSeconds - m_lastElapsed);
    m_lastElapsed = context.elapsedSeconds;

    // The operator takes the controller back: the program must not write
    // over the operator's own setpoint or mode.
    if (running() && !m_run->state.suspended && (requests.setpoint || requests.mode)) {
        m_run->state = program::suspend(m_run->state);
        say(actions,
            QStringLiteral("Programme « %1 » suspendu : l'opérateur a demandé %2.")
                    .arg(m_run->program.name,
                         requests.setpoint ? QStringLiteral("une consigne")
                                           : QStringLiteral("un changement de mode")));
    }

    const bool wasRunning = running();
    // A run begun this cycle owes nothing to the time before it.
    if (takeRequests(actions))
        seconds = 0.0;
    if (!m_run)
        return;
    if (!running()) {
        if (wasRunning)
            save(context, actions);
        publish(actions);
        return;
    }

    const bool linkOk = context.link == LinkStatus::Connected && m_readingValid;
    if (!linkOk) {
        if (!m_linkHeld && !m_run->state.suspended)
            say(actions,
                QStringLiteral("Programme « %1 » en attente : pas de mesure du régulateur (%2).")
                        .arg(m_run->program.name, linkStatusText(context.link)));
        m_linkHeld = true;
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
        const Advance moved = advance(m_run->program, m_run->state, seconds, m_processValue);
        m_run->state = moved.state;
        report(moved.events, actions);
    }

    if (!m_run->state.suspended && !m_linkHeld)
        writeSetpoint(actions);
    if (m_run->state.ended)
        applyEndAction(actions);
    save(context, actions);
    publish(actions);
}

bool ProgramPart::takeRequests(SessionActions &actions)
{
    bool begun = false;
    const QList<Request> taken = std::exchange(m_requests, {});
    for (const Request request : taken) {
        switch (request) {
        case Request::Start: {
            if (!m_pendingProgram)
                break;
            if (!m_processValue) {
                say(actions,
                    QStringLiteral("Programme « %1 » non démarré : pas de mesure du régulateur.")
                            .arg(m_pendingProgram->name));
                break;
            }
            SavedRun run;
            run.file = m_pendingFile;
            run.program = *std::exchange(m_pendingProgram, std::nullopt);
            const Advance started = start(run.program, *m_processValue);
            run.state = started.state;
            m_run = run;
            m_lastWritten.reset();
            m_linkHeld = false;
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
            std::optional<SavedRun> saved = interruptedRun(m_savedPath, &error);
            if (!saved) {
                say(actions,
                    error.isEmpty() ? QStringLiteral("Aucun programme interrompu à reprendre.")
                                    : error);
                break;
            }
            saved->state = program::resume(saved->state);
            m_run = saved;
            m_lastWritten.reset();
            m_linkHeld = false;
            emit runBegun(*m_run, true);
            say(actions,
                QStringLiteral("Programme « %1 » repris au %2, après %3 de ce segment.")
                        .arg(m_run->program.name,
                             segmentLabel(m_run->program, m_run->state.segment),
                             durationText(qint64(m_run->state.timeInSegment))));
            begun = true;
            break;
        }
        case Request::Suspend:
            if (running() && !m_run->state.suspended) {
                m_run->state = program::suspend(m_run->state);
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
                say(actions,
                    QStringLiteral("Programme « %1 » repris au %2.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment)));
            }
            break;
        case Request::Skip:
            if (running()) {
                say(actions,
                    QStringLiteral("Programme « %1 » : %2 sauté.")
                            .arg(m_run->program.name,
                                 segmentLabel(m_run->program, m_run->state.segment)));
                const bool suspended = m_run->state.suspended;
                const Advance skipped = skip(m_run->program, m_run->state);
                m_run->state = skipped.state;
                m_run->state.suspended = suspended && !m_run->state.ended;
                report(skipped.events, actions);
            }
            break;
        case Request::Stop:
            if (running()) {
                m_run->stopped = true;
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
    return begun;
}

void ProgramPart::report(const QList<RunEvent> &events, SessionActions &actions)
{
    for (const RunEvent &event : events)
        say(actions, eventText(m_run->program, event));
}

void ProgramPart::writeSetpoint(SessionActions &actions)
{
    const double setpoint = rounded(setpointOf(m_run->program, m_run->state));
    if (m_lastWritten && std::abs(setpoint - *m_lastWritten) <= setpointResolution / 2)
        return;
    const RequestResult result = actions.writeSetpoint(setpoint);
    // A write that did not go through is sent again at the next cycle.
    if (result.outcome == WriteOutcome::Done)
        m_lastWritten = setpoint;
}

void ProgramPart::applyEndAction(SessionActions &actions)
{
    const Segment &end = segmentAt(m_run->program, m_run->state.segment);
    // The power first: "Manuel" then takes over from it, not from the loop's.
    if (end.action == EndAction::Manual) {
        actions.writeOutput(end.power);
        actions.writeMode(OperatingMode::Manual);
    }
    emit programEnded(m_run->program.name);
}

void ProgramPart::save(const CycleContext &context, SessionActions &actions)
{
    m_run->savedAt = context.when;
    QString error;
    const bool saved = saveRun(*m_run, m_savedPath, &error);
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
    status.state = m_run->stopped ? QStringLiteral("arrêté")
            : status.linkHeld     ? QStringLiteral("en attente")
                                  : stateText(state);
    status.setpoint = setpointOf(program, state);
    status.timeLeft = timeLeft(program, state);
    status.timeLeftInSegment = timeLeftInSegment(program, state);
    if (status.active)
        status.plan = planOf(program, state);
    return status;
}

void ProgramPart::publish(SessionActions &actions, const QString &state)
{
    RunStatus now = status();
    emit statusChanged(now);
    // Only the broker's copy: the window's tab keeps the run's own state.
    if (!state.isEmpty())
        now.state = state;
    QJsonObject message{
            {QStringLiteral("nom"), now.name},
            {QStringLiteral("segment"), qint64(now.segment + 1)},
            {QStringLiteral("segments"), qint64(now.segmentCount)},
            {QStringLiteral("etat"), now.state},
            {QStringLiteral("consigne"), rounded(now.setpoint)},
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
