/*
 * Carries alarms from detection to their effects: what the evaluator reports as changed is
 * journaled, published, signalled and, where the settings ask for it, answered by putting the
 * controller in Manual at 0 %. A cycle runs in a fixed order: evaluate, announce, work out which
 * cuts are owed, try them, then refresh the live values. A cut that fails stays owed and is tried
 * again on later readings, and one that succeeds leaves a standing text until the operator takes
 * over. Journal and broker are reached through m_actions, set from start to stop; outside that
 * span changes still go out as signals.
 */
#include "alarms/alarmpart.h"

#include "link/floatcodec.h"

#include <QFileInfo>

#include <cmath>

using namespace alarms;

namespace {

const QString eventKind = QStringLiteral("alarme");

// Same order as the slots of m_reactions given by reactionIndex().
constexpr std::array<Kind, 3> reactingKinds = {Kind::High, Kind::NoReading, Kind::ExternalSetpoint};

// Slot in m_reactions: High is 0 and NoReading is 1. Any other kind lands on 2, the slot
// ExternalSetpoint uses.
size_t reactionIndex(Kind kind)
{
    return kind == Kind::High ? 0 : kind == Kind::NoReading ? 1 : 2;
}

// Quotes and backslashes get a backslash before them, and characters below 0x20 become a
// four-digit hexadecimal escape: a line feed, 10, gives "a", padded to "000a".
QByteArray jsonString(const QString &text)
{
    QByteArray out = "\"";
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += '\\';
        if (c.unicode() < 0x20)
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        else
            out += QString(c).toUtf8();
    }
    return out + '"';
}

// JSON has no form for NaN or infinity, so both become null; statusJson() relies on this to blank
// a value by passing NaN.
QByteArray jsonNumber(double value)
{
    return std::isfinite(value) ? floatcodec::valueText(value).toLatin1()
                                : QByteArrayLiteral("null");
}

// An invalid time becomes null, which is how statusJson() tells that there is no start or no
// shelving.
QByteArray jsonTime(const QDateTime &when)
{
    // A local QDateTime prints in ISO form without its offset; converting it to its own offset
    // keeps the same clock reading and adds a suffix such as +02:00.
    if (!when.isValid())
        return QByteArrayLiteral("null");
    // Local time with its offset, as the readings are published.
    return '"' + when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate).toLatin1() + '"';
}

QString subtopicOf(Kind kind)
{
    return QStringLiteral("alarm/") + keyOf(kind);
}

} // namespace

AlarmPart::AlarmPart(const AlarmConfig &config, QObject *parent)
    : SessionPart(parent), m_evaluator(config)
{
    // Signals carrying these types may be queued to another thread, and Qt must know the types by
    // then to copy the arguments.
    qRegisterMetaType<alarms::AlarmStatus>();
    qRegisterMetaType<alarms::AlarmConfig>();
}

QString AlarmPart::safeReactionText(const QDateTime &when)
{
    return QStringLiteral("Mise en sécurité : chauffage coupé à %1")
            .arg(when.toString(QStringLiteral("HH:mm")));
}

QString AlarmPart::safetyCutText(Kind cause, const QDateTime &when)
{
    return QStringLiteral("Chauffage coupé par l'alarme « %1 » à %2 — le régulateur est en "
                          "Manuel à 0 %")
            .arg(nameOf(cause), when.toString(QStringLiteral("HH:mm")));
}

// The fields differ in how long they last: the transition value and the threshold are written in
// any state, while the latest value and the start time turn null once the alarm is back to Normal.
QByteArray AlarmPart::statusJson(const AlarmStatus &status, bool sessionRunning)
{
    // "value" is the transition's, kept for the readers of the first
    // messages; "valeur" says the same, "valeur_actuelle" is the latest.
    const bool shown = status.state != State::Normal;
    return "{\"state\":\"" + stateKey(status.state).toLatin1()
            + "\",\"value\":" + jsonNumber(status.value) + ",\"valeur\":" + jsonNumber(status.value)
            + ",\"valeur_actuelle\":" + jsonNumber(shown ? status.current : qQNaN())
            + ",\"threshold\":" + jsonNumber(status.threshold)
            + ",\"since\":" + jsonTime(shown ? status.since : QDateTime()) + ",\"priorite\":\""
            + priorityKey(status.priority).toLatin1()
            + "\",\"mise_de_cote\":" + jsonTime(status.shelvedUntil) + ",\"session\":"
            + (sessionRunning ? jsonString(QStringLiteral("en cours"))
                              : jsonString(QStringLiteral("arrêtée")))
            + ",\"nom\":" + jsonString(nameOf(status.kind)) + '}';
}

// The lock covers the copy only, so the caller keeps its own text whatever setCut() does next.
QString AlarmPart::safetyCut() const
{
    QMutexLocker lock(&m_cutMutex);
    return m_cut;
}

// The evaluator takes the settings first, then the restart, both at steady instant 0, and the full
// publication comes last so that the broker gets the outcome of both. m_actions is set before any
// of it, as journaling and publishing do nothing without it.
void AlarmPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                   SessionActions &actions)
{
    Q_UNUSED(logFileName);
    m_actions = &actions;
    m_running = true;
    // Cuts still owed by an earlier acquisition are dropped here, while the text of a cut already
    // made is left standing and is published again below.
    m_reactions = {};
    m_safeReactionTaken = false;
    m_lastMs = 0;
    m_lastWhen = start;
    m_liveShown = {};
    if (!m_settingsPath.isEmpty()) {
        const ReadResult read = load(settingsFile(), m_limits);
        for (const QString &error : read.errors)
            actions.event(eventKind, error);
        // Unchanged settings are not given again, so configChanged is emitted here only for a real
        // difference.
        if (!(read.config == m_evaluator.config())) {
            announce(m_evaluator.setConfig(read.config, 0, start));
            emit configChanged(read.config);
        }
    }

    QStringList watched;
    for (Kind kind : configuredKinds) {
        const AlarmSettings &settings = m_evaluator.config()[kind];
        if (!settings.enabled)
            continue;
        // NoReading is described by its delay, for example "30 s", and the others by their
        // threshold and unit.
        const QString limit = kind == Kind::NoReading
                ? QStringLiteral("%1 s").arg(settings.delaySeconds)
                : floatcodec::valueText(settings.threshold) + QLatin1Char(' ') + unitOf(kind);
        watched << QStringLiteral("%1 %2%3").arg(
                nameOf(kind), limit,
                settings.safeReaction ? QStringLiteral(" (mise en sécurité)") : QString());
    }
    if (!watched.isEmpty())
        actions.event(eventKind,
                      QStringLiteral("Alarmes surveillées : ")
                              + watched.join(QStringLiteral(", ")));

    // What the last acquisition left unacknowledged stays shown as returned.
    announce(m_evaluator.restart(0, start));
    // Every retained message says where this acquisition stands, and those
    // of alarms now off are removed from the broker.
    for (Kind kind : allKinds)
        publishState(kind);
    // A cut still standing from the last acquisition is still true.
    const QString cut = safetyCut();
    // Sent even when no cut stands, so that an "on" message retained from before is replaced by
    // "off".
    actions.publish(QStringLiteral("safety_cut"),
                    cut.isEmpty() ? QByteArrayLiteral("{\"state\":\"off\",\"text\":null}")
                                  : "{\"state\":\"on\",\"text\":" + jsonString(cut) + '}',
                    true);
}

void AlarmPart::acquisitionStopped(SessionActions &actions)
{
    Q_UNUSED(actions);
    // The broker keeps each alarm's last state, said to be that of a
    // session that ended rather than one still watching.
    m_running = false;
    // m_running must already be false, so that the messages say "arrêtée", and m_actions must
    // still be set, or publishState() would return without sending.
    for (Kind kind : allKinds)
        publishState(kind);
    m_actions = nullptr;
}

// Loads the file once now, so that the evaluator has its settings before the first start. Errors
// found here are not reported; acquisitionStarted() reads the file again and journals them then.
void AlarmPart::readSettingsAtEachStart(const QString &path,
                                        const linesettingsfile::SetpointLimits &limits,
                                        const QString &fallback)
{
    m_settingsPath = path;
    m_settingsFallback = fallback;
    m_limits = limits;
    m_evaluator.setConfig(load(settingsFile(), limits).config, m_lastMs,
                          QDateTime::currentDateTime());
}

QString AlarmPart::settingsFile() const
{
    // Anything at the path, even a broken link, is the file: its reader
    // then says what is wrong with it.
    const QFileInfo own(m_settingsPath);
    // exists() follows links and is false for a broken one, hence the separate isSymLink() test.
    // With no fallback the own path is returned whether or not there is a file.
    return m_settingsFallback.isEmpty() || own.exists() || own.isSymLink() ? m_settingsPath
                                                                           : m_settingsFallback;
}

void AlarmPart::setConfig(const AlarmConfig &config)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The steady time comes from the last cycle, because the evaluator counts delays on that clock
    // and a call between cycles has no instant of its own.
    const QList<Kind> changed = m_evaluator.setConfig(config, m_lastMs, now);
    announce(changed);
    emit configChanged(config);
    // A threshold or priority can change without any alarm changing state, so announce() alone
    // would leave old messages on the broker. An alarm now off and back to Normal gets an empty
    // message here.
    for (Kind kind : allKinds)
        publishState(kind);
}

void AlarmPart::afterReading(const CycleContext &context, const Reading &reading,
                             SessionActions &actions)
{
    m_actions = &actions;
    m_lastMs = context.monotonicMs;
    m_lastWhen = context.when;
    // updateReactions() needs the fresh states and this very list of changes, so it comes after
    // the evaluation and before any attempt to cut.
    const QList<Kind> changed = m_evaluator.evaluate(context.monotonicMs, context.when, reading);
    announce(changed);
    updateReactions(changed, context);

    // Tried on each reading while owed, so a write refused in one cycle is repeated in the next.
    for (Kind kind : {Kind::High, Kind::ExternalSetpoint})
        if (m_reactions[reactionIndex(kind)].owed)
            react(kind, context, actions);
    // Without readings the heating is cut once the controller answers again.
    if (m_reactions[reactionIndex(Kind::NoReading)].owed && reading.processValue.isValid())
        react(Kind::NoReading, context, actions);
    refreshLiveValues();
}

// Tells the latest value of active alarms between two changes of state. Comparison is on the
// formatted text, so a variation too small to alter the text sends nothing.
void AlarmPart::refreshLiveValues()
{
    for (Kind kind : configuredKinds) {
        const AlarmStatus &status = m_evaluator.status(kind);
        const QString live = isActive(status.state) && std::isfinite(status.current)
                ? floatcodec::valueText(status.current)
                : QString();
        if (live == m_liveShown[size_t(kind)])
            continue;
        // Remembered even when empty: after a gap without a finite value, the next one is told
        // even if it equals the last one shown.
        m_liveShown[size_t(kind)] = live;
        if (live.isEmpty())
            continue;
        publishState(kind);
        emit alarmChanged(status);
    }
}

// Only a completed write of the mode or the output lifts the cut; a failed request, or a written
// setpoint, leaves it standing.
void AlarmPart::requestWritten(const CycleContext &context, const RequestResult &result,
                               SessionActions &actions)
{
    Q_UNUSED(context);
    Q_UNUSED(actions);
    // The operator setting the mode or the power by hand takes the cut
    // heating back; the safe reaction's own writes do not.
    if (m_reacting || result.outcome != WriteOutcome::Done
        || (result.kind != RequestKind::Mode && result.kind != RequestKind::Output))
        return;
    if (!safetyCut().isEmpty())
        setCut(QString(),
               QStringLiteral("Coupure de sécurité levée : le régulateur a été réglé à la main."));
}

// Takes the condition's key as text and ignores one that matches no configured condition. A cut it
// calls for is tried at once, without waiting for the next reading.
void AlarmPart::conditionChanged(const CycleContext &context, const QString &kind, bool active,
                                 double value, const QString &text, SessionActions &actions)
{
    m_actions = &actions;
    for (Kind which : configuredKinds) {
        if (!isCondition(which) || keyOf(which) != kind)
            continue;
        if (m_evaluator.condition(which, active, value, text, context.monotonicMs, context.when)) {
            announce({which});
            updateReactions({which}, context);
            if (m_reactions[reactionIndex(which)].owed)
                react(which, context, actions);
        }
        refreshLiveValues();
    }
}

// Single place where the standing cut changes; an empty text lifts it. An unchanged text is not
// told again: as safetyCutText() stops at the minute, two cuts by the same alarm at 02:13 make one
// announcement if the first still stands.
void AlarmPart::setCut(const QString &text, const QString &why)
{
    {
        // Held for the comparison and the assignment only. A slot connected directly to
        // safetyCutChanged may call safetyCut(), which would deadlock on this non-recursive mutex
        // if it were still locked.
        QMutexLocker lock(&m_cutMutex);
        if (m_cut == text)
            return;
        m_cut = text;
    }
    if (m_actions) {
        if (!why.isEmpty())
            m_actions->event(eventKind, why);
        m_actions->publish(QStringLiteral("safety_cut"),
                           text.isEmpty() ? QByteArrayLiteral("{\"state\":\"off\",\"text\":null}")
                                          : "{\"state\":\"on\",\"text\":" + jsonString(text) + '}',
                           true);
    }
    emit safetyCutChanged(text);
}

// Writes nothing to the controller: it lifts the standing text, and heating resumes only once the
// controller is set again.
void AlarmPart::rearm()
{
    if (!safetyCut().isEmpty())
        setCut(QString(),
               QStringLiteral("Coupure de sécurité réarmée par l'opérateur ; le régulateur reste "
                              "en Manuel jusqu'à ce qu'il soit réglé."));
}

void AlarmPart::shelve(int kind)
{
    // The number comes from outside as a plain int and indexes fixed arrays once cast, so values
    // out of range are dropped first.
    if (kind < 0 || kind >= kindCount)
        return;
    const Kind which = Kind(kind);
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_evaluator.shelve(which, shelvingSeconds, m_lastMs, now)) {
        if (m_actions)
            m_actions->event(eventKind,
                             QStringLiteral("L'alarme « %1 » ne peut pas être mise de côté : "
                                            "elle coupe le chauffage.")
                                     .arg(nameOf(which)));
        return;
    }
    const AlarmStatus &status = m_evaluator.status(which);
    if (m_actions)
        m_actions->event(
                eventKind,
                QStringLiteral("Alarme « %1 » mise de côté jusqu'à %2.")
                        .arg(nameOf(which), status.shelvedUntil.toString(QStringLiteral("HH:mm"))));
    // Shelving does not go through announce(), so the new end time is published and signalled
    // here.
    publishState(which);
    emit alarmChanged(status);
}

// Brings the owed cuts in line with the alarms after a change. Turning off an alarm or its safe
// reaction drops what it owed, even halfway through.
void AlarmPart::updateReactions(const QList<Kind> &changed, const CycleContext &context)
{
    for (Kind kind : reactingKinds) {
        Reaction &reaction = m_reactions[reactionIndex(kind)];
        const bool active = isActive(m_evaluator.status(kind).state);
        if (!m_evaluator.config()[kind].enabled || !m_evaluator.config()[kind].safeReaction) {
            reaction = {};
            continue;
        }
        // Owed only when the alarm is in the list of changes, not merely because it is active. A
        // cut already made is therefore not repeated on each reading, and an operator who restores
        // the heating during the alarm is not overridden each cycle.
        if (changed.contains(kind) && active)
            reaction = {true, false, false};
        // A high temperature gone: the activation ended, cut or not. The
        // alarm without readings ends as the readings come back, which is
        // when its reaction can act, so it stays owed.
        if (kind != Kind::NoReading && !active)
            reaction = {};
    }
    // Nothing owed any more: a refusal has nothing left to tell.
    if (!m_reactions[0].owed && !m_reactions[1].owed && !m_reactions[2].owed)
        setRefused(false, context.when);
}

// Does as much of the cut as the controller accepts and remembers each step. If Manuel is accepted
// but the output refused, modeDone stays true and the next try writes the output only; if the mode
// is refused, the output is not attempted.
void AlarmPart::react(Kind cause, const CycleContext &context, SessionActions &actions)
{
    Reaction &reaction = m_reactions[reactionIndex(cause)];
    // "Manuel" first, so that the power written next is the one held.
    m_reacting = true;
    if (!reaction.modeDone)
        reaction.modeDone = actions.writeMode(OperatingMode::Manual).outcome == WriteOutcome::Done;
    if (reaction.modeDone && !reaction.outputDone)
        reaction.outputDone = actions.writeOutput(0).outcome == WriteOutcome::Done;
    m_reacting = false;
    if (!reaction.modeDone || !reaction.outputDone) {
        // Tried again each cycle while the alarm that asked for it lasts,
        // until the operator acknowledges the refusal and takes over.
        setRefused(true, context.when);
        return;
    }
    // Cleared before the test below, so that the refusal stays up only if another alarm still owes
    // its cut.
    reaction = {};
    m_safeReactionTaken = true;
    actions.event(eventKind,
                  QStringLiteral("Mise en sécurité sur « %1 » : mode Manuel et sortie 0 %, "
                                 "chauffage coupé à %2 ; à rétablir à la main")
                          .arg(nameOf(cause), context.when.toString(QStringLiteral("HH:mm:ss"))));
    setRefused(m_reactions[0].owed || m_reactions[1].owed || m_reactions[2].owed, context.when);
    // It stands, acknowledged or not, until the operator takes over.
    setCut(safetyCutText(cause, context.when), QString());
    // Emitted last, so that a directly connected listener already finds the standing text in
    // safetyCut().
    emit safeReactionDone(context.when, safeReactionText(context.when));
}

// Can be called every cycle: the evaluator answers true only when the state moved, so a lasting
// refusal is announced once.
void AlarmPart::setRefused(bool refused, const QDateTime &when)
{
    if (m_evaluator.setSafetyRefused(refused, when))
        announce({Kind::SafetyRefused});
}

void AlarmPart::acknowledge(int kind, const QString &by)
{
    if (kind < 0 || kind >= kindCount)
        return;
    const Kind which = Kind(kind);
    if (!m_evaluator.acknowledge(which))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // Told before the refusal is withdrawn below, so that the journal shows the acknowledgment and
    // who made it ahead of the change that follows.
    announce({which}, QStringLiteral("acknowledge"), by);
    // The operator saw the refusal and takes over: no more tries.
    if (which == Kind::SafetyRefused) {
        // With nothing owed, afterReading() stops trying, until one of these alarms changes again
        // while active.
        m_reactions = {};
        setRefused(false, now);
    }
}

// Each alarm goes through acknowledge(), so when the refusal is among them the cuts still owed are
// given up as well.
void AlarmPart::acknowledgeAll(const QString &by)
{
    for (Kind kind : allKinds)
        acknowledge(int(kind), by);
}

// Compares each state with the one last told, which makes the journal and notified() follow real
// moves only. Publication and alarmChanged go out for every kind given, as an ended shelving must
// also be shown.
void AlarmPart::announce(const QList<Kind> &kinds, const QString &cause, const QString &by)
{
    for (Kind kind : kinds) {
        const AlarmStatus &status = m_evaluator.status(kind);
        // Read before m_told is overwritten, since both the move and its direction are judged
        // against the old state.
        const bool wasActive = isActive(m_told[size_t(kind)]);
        const bool moved = status.state != m_told[size_t(kind)];
        m_told[size_t(kind)] = status.state;
        // Records the value that is about to be published, so that refreshLiveValues() later in
        // the same cycle does not send it again.
        m_liveShown[size_t(kind)] = isActive(status.state) && std::isfinite(status.current)
                ? floatcodec::valueText(status.current)
                : QString();
        // A shelving that ended is no change of the alarm's state.
        if (moved && m_actions)
            m_actions->event(eventKind,
                             by.isEmpty() ? changeText(status)
                                          : changeText(status)
                                             + QStringLiteral(" ; acquittement : %1").arg(by));
        publishState(kind);
        emit alarmChanged(status);
        if (!moved)
            continue;
        // An acknowledgment is told under its own name. Without a cause, only a crossing between
        // active and inactive counts: a move between two active states is journaled but not
        // notified.
        if (!cause.isEmpty())
            emit notified(status, cause);
        else if (isActive(status.state) != wasActive)
            emit notified(status,
                          isActive(status.state) ? QStringLiteral("rise")
                                                 : QStringLiteral("clear"));
    }
}

// Sends one alarm's retained message, or does nothing outside an acquisition.
void AlarmPart::publishState(Kind kind)
{
    if (!m_actions)
        return;
    const AlarmConfig &config = m_evaluator.config();
    // SafetyRefused has no settings of its own: it counts as watched as soon as one of the three
    // alarms able to cut the heating has its safe reaction on.
    const bool watched = kind == Kind::SafetyRefused
            ? config[Kind::High].safeReaction || config[Kind::NoReading].safeReaction
                    || config[Kind::ExternalSetpoint].safeReaction
            : config[kind].enabled;
    // An empty retained message removes the broker's copy.
    const bool shown = m_evaluator.status(kind).state != State::Normal;
    // An alarm turned off but not yet back to Normal keeps its message; the empty one goes out
    // only when it is neither watched nor shown.
    m_actions->publish(subtopicOf(kind),
                       watched || shown ? statusJson(m_evaluator.status(kind), m_running)
                                        : QByteArray(),
                       true);
}
