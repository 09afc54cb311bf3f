#include "alarms/alarmpart.h"

#include "link/floatcodec.h"

#include <cmath>

using namespace alarms;

namespace {

const QString eventKind = QStringLiteral("alarme");

size_t reactionIndex(Kind kind)
{
    return kind == Kind::High ? 0 : 1;
}

QByteArray jsonNumber(double value)
{
    return std::isfinite(value) ? floatcodec::valueText(value).toLatin1()
                                : QByteArrayLiteral("null");
}

QByteArray jsonTime(const QDateTime &when)
{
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
    qRegisterMetaType<alarms::AlarmStatus>();
    qRegisterMetaType<alarms::AlarmConfig>();
}

QString AlarmPart::safeReactionText(const QDateTime &when)
{
    return QStringLiteral("Mise en sécurité : chauffage coupé à %1")
            .arg(when.toString(QStringLiteral("HH:mm")));
}

QByteArray AlarmPart::statusJson(const AlarmStatus &status)
{
    return "{\"state\":\"" + stateKey(status.state).toLatin1() + "\",\"value\":"
            + jsonNumber(status.value) + ",\"threshold\":" + jsonNumber(status.threshold)
            + ",\"since\":" + jsonTime(status.state == State::Normal ? QDateTime() : status.since)
            + '}';
}

void AlarmPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                   SessionActions &actions)
{
    Q_UNUSED(logFileName);
    m_actions = &actions;
    m_reactions = {};
    m_safeReactionTaken = false;
    if (!m_settingsPath.isEmpty()) {
        const ReadResult read = load(m_settingsPath);
        for (const QString &error : read.errors)
            actions.event(eventKind, error);
        if (!(read.config == m_evaluator.config())) {
            announce(m_evaluator.setConfig(read.config, start));
            emit configChanged(read.config);
        }
    }

    QStringList watched;
    for (Kind kind : configuredKinds) {
        const AlarmSettings &settings = m_evaluator.config()[kind];
        if (!settings.enabled)
            continue;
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
    announce(m_evaluator.restart(start));
    // Every retained message says where this acquisition stands, and those
    // of alarms now off are removed from the broker.
    for (Kind kind : allKinds)
        publishState(kind);
}

void AlarmPart::acquisitionStopped(SessionActions &actions)
{
    Q_UNUSED(actions);
    m_actions = nullptr;
}

void AlarmPart::readSettingsAtEachStart(const QString &path)
{
    m_settingsPath = path;
    m_evaluator.setConfig(load(path).config, QDateTime::currentDateTime());
}

void AlarmPart::setConfig(const AlarmConfig &config)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QList<Kind> changed = m_evaluator.setConfig(config, now);
    announce(changed);
    emit configChanged(config);
    for (Kind kind : allKinds)
        publishState(kind);
}

void AlarmPart::afterReading(const CycleContext &context, const Reading &reading,
                             SessionActions &actions)
{
    m_actions = &actions;
    const QList<Kind> changed = m_evaluator.evaluate(context.when, reading);
    announce(changed);
    updateReactions(changed, context);

    if (m_reactions[reactionIndex(Kind::High)].owed)
        react(Kind::High, context, actions);
    // Without readings the heating is cut once the controller answers again.
    if (m_reactions[reactionIndex(Kind::NoReading)].owed && reading.processValue.isValid())
        react(Kind::NoReading, context, actions);
}

void AlarmPart::updateReactions(const QList<Kind> &changed, const CycleContext &context)
{
    for (Kind kind : {Kind::High, Kind::NoReading}) {
        Reaction &reaction = m_reactions[reactionIndex(kind)];
        const bool active = isActive(m_evaluator.status(kind).state);
        if (!m_evaluator.config()[kind].enabled || !m_evaluator.config()[kind].safeReaction) {
            reaction = {};
            continue;
        }
        if (changed.contains(kind) && active)
            reaction = {true, false, false};
        // A high temperature gone: the activation ended, cut or not. The
        // alarm without readings ends as the readings come back, which is
        // when its reaction can act, so it stays owed.
        if (kind == Kind::High && !active)
            reaction = {};
    }
    // Nothing owed any more: a refusal has nothing left to tell.
    if (!m_reactions[0].owed && !m_reactions[1].owed)
        setRefused(false, context.when);
}

void AlarmPart::react(Kind cause, const CycleContext &context, SessionActions &actions)
{
    Reaction &reaction = m_reactions[reactionIndex(cause)];
    // "Manuel" first, so that the power written next is the one held.
    if (!reaction.modeDone)
        reaction.modeDone = actions.writeMode(OperatingMode::Manual).outcome == WriteOutcome::Done;
    if (reaction.modeDone && !reaction.outputDone)
        reaction.outputDone = actions.writeOutput(0).outcome == WriteOutcome::Done;
    if (!reaction.modeDone || !reaction.outputDone) {
        // Tried again each cycle while the alarm that asked for it lasts,
        // until the operator acknowledges the refusal and takes over.
        setRefused(true, context.when);
        return;
    }
    reaction = {};
    m_safeReactionTaken = true;
    actions.event(eventKind,
                  QStringLiteral("Mise en sécurité sur « %1 » : mode Manuel et sortie 0 %, "
                                 "chauffage coupé à %2 ; à rétablir à la main")
                          .arg(nameOf(cause), context.when.toString(QStringLiteral("HH:mm:ss"))));
    setRefused(m_reactions[0].owed || m_reactions[1].owed, context.when);
    emit safeReactionDone(context.when, safeReactionText(context.when));
}

void AlarmPart::setRefused(bool refused, const QDateTime &when)
{
    if (m_evaluator.setSafetyRefused(refused, when))
        announce({Kind::SafetyRefused});
}

void AlarmPart::acknowledge(int kind)
{
    if (kind < 0 || kind >= kindCount)
        return;
    const Kind which = Kind(kind);
    if (!m_evaluator.acknowledge(which))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    announce({which});
    // The operator saw the refusal and takes over: no more tries.
    if (which == Kind::SafetyRefused) {
        m_reactions = {};
        setRefused(false, now);
    }
}

void AlarmPart::acknowledgeAll()
{
    for (Kind kind : allKinds)
        acknowledge(int(kind));
}

void AlarmPart::announce(const QList<Kind> &kinds)
{
    for (Kind kind : kinds) {
        const AlarmStatus &status = m_evaluator.status(kind);
        if (m_actions)
            m_actions->event(eventKind, changeText(status));
        publishState(kind);
        emit alarmChanged(status);
    }
}

void AlarmPart::publishState(Kind kind)
{
    if (!m_actions)
        return;
    const bool watched = kind == Kind::SafetyRefused ? m_evaluator.config()[Kind::High].safeReaction
                    || m_evaluator.config()[Kind::NoReading].safeReaction
                                                     : m_evaluator.config()[kind].enabled;
    // An empty retained message removes the broker's copy.
    const bool shown = m_evaluator.status(kind).state != State::Normal;
    m_actions->publish(subtopicOf(kind),
                       watched || shown ? statusJson(m_evaluator.status(kind)) : QByteArray(),
                       true);
}
