/*
 * Holds the rules by which an alarm moves between its states, and turns an alarm's status into the
 * French text shown or logged. nextState looks the move up in one table and keeps nothing itself,
 * so the caller stores the result. The texts build on each other: details lists the known facts,
 * describe puts the title before them, describeLive adds the latest value and changeText adds the
 * state. A number that is not finite or a time that is not valid is left out of the text.
 */
#include "alarms/alarmstate.h"

#include "link/floatcodec.h"

#include <array>
#include <cmath>

namespace alarms {

namespace {

using S = State;

// Rows: the state; columns: Rise, Clear, Acknowledge.
constexpr std::array<std::array<State, eventCount>, stateCount> transitions = {{
        /* Normal */ {S::ActiveUnacknowledged, S::Normal, S::Normal},
        /* ActiveUnacknowledged */
        {S::ActiveUnacknowledged, S::ReturnedUnacknowledged, S::ActiveAcknowledged},
        /* ActiveAcknowledged */ {S::ActiveAcknowledged, S::Normal, S::ActiveAcknowledged},
        /* ReturnedUnacknowledged */
        {S::ActiveUnacknowledged, S::ReturnedUnacknowledged, S::Normal},
}};

// The unit follows a plain space, as in "482.1 °C".
QString withUnit(double value, const QString &unit)
{
    return floatcodec::valueText(value) + QLatin1Char(' ') + unit;
}

} // namespace

State nextState(State state, Event event)
{
    // The enum values are the indices, so the order of State and Event must match the table's rows
    // and columns. Rise then Clear leads from Normal through ActiveUnacknowledged to
    // ReturnedUnacknowledged, and only Acknowledge then gives Normal; acknowledged first, the same
    // Clear goes straight to Normal.
    return transitions[size_t(state)][size_t(event)];
}

bool isActive(State state)
{
    return state == State::ActiveUnacknowledged || state == State::ActiveAcknowledged;
}

bool isUnacknowledged(State state)
{
    return state == State::ActiveUnacknowledged || state == State::ReturnedUnacknowledged;
}

QString stateKey(State state)
{
    switch (state) {
    case State::Normal:
        return QStringLiteral("normal");
    case State::ActiveUnacknowledged:
        return QStringLiteral("active_unacknowledged");
    case State::ActiveAcknowledged:
        return QStringLiteral("active_acknowledged");
    case State::ReturnedUnacknowledged:
        return QStringLiteral("returned_unacknowledged");
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new State has no word here.
    return {};
}

QString stateText(State state)
{
    switch (state) {
    case State::Normal:
        return QStringLiteral("normale");
    case State::ActiveUnacknowledged:
        return QStringLiteral("active, non acquittée");
    case State::ActiveAcknowledged:
        return QStringLiteral("active, acquittée");
    case State::ReturnedUnacknowledged:
        return QStringLiteral("retombée, non acquittée");
    }
    return {};
}

QString details(const AlarmStatus &status)
{
    const QString unit = unitOf(status.kind);
    QStringList parts;
    // Each kind words its numbers its own way. HoldExceeded and ExternalSetpoint leave their
    // threshold out, and SafetyRefused gives neither number, only the times below.
    if (status.kind == Kind::NoReading) {
        if (std::isfinite(status.value))
            parts << QStringLiteral("%1 sans mesure valide").arg(withUnit(status.value, unit));
        if (std::isfinite(status.threshold))
            parts << QStringLiteral("délai %1").arg(withUnit(status.threshold, unit));
    } else if (status.kind == Kind::ExternalSetpoint) {
        if (std::isfinite(status.value))
            parts << QStringLiteral("consigne lue %1").arg(withUnit(status.value, unit));
    } else if (status.kind == Kind::HoldExceeded) {
        if (std::isfinite(status.value))
            parts << QStringLiteral("maintien depuis %1").arg(withUnit(status.value, unit));
    } else if (status.kind != Kind::SafetyRefused) {
        if (std::isfinite(status.value))
            parts << withUnit(status.value, unit);
        if (std::isfinite(status.threshold))
            parts << QStringLiteral("seuil %1").arg(withUnit(status.threshold, unit));
    }
    // Back to normal, it is no longer "since" anything.
    if (status.since.isValid() && status.state != State::Normal)
        parts << QStringLiteral("depuis %1").arg(status.since.toString(QStringLiteral("HH:mm:ss")));
    // Only this state shows when the condition cleared, after the time it rose: "depuis 02:13:05,
    // retombée à 02:20:00".
    if (status.state == State::ReturnedUnacknowledged && status.returned.isValid())
        parts << QStringLiteral("retombée à %1")
                         .arg(status.returned.toString(QStringLiteral("HH:mm:ss")));
    // Joining a list keeps the commas right whichever parts are absent; with none, the result is
    // empty, which describe and changeText test for.
    return parts.join(QStringLiteral(", "));
}

QString titleOf(const AlarmStatus &status)
{
    // The rate alarm watching a fall says so when it is a fall that rang.
    if (status.kind == Kind::Rate && std::isfinite(status.value) && status.value < 0)
        return QStringLiteral("Descente trop rapide");
    return nameOf(status.kind);
}

QString describe(const AlarmStatus &status)
{
    const QString more = details(status);
    // Without details the title stands alone, with no trailing colon.
    return more.isEmpty() ? titleOf(status) : titleOf(status) + QStringLiteral(" : ") + more;
}

QString describeLive(const AlarmStatus &status)
{
    // The latest value is added only while the condition lasts and for kinds that take a
    // threshold. The comparison is between the written texts, so two values that differ only
    // beyond the digits shown do not add "maintenant".
    QString text = describe(status);
    // Once it differs from the transition's value, as it says.
    if (isActive(status.state) && std::isfinite(status.current) && takesThreshold(status.kind)
        && floatcodec::valueText(status.current) != floatcodec::valueText(status.value))
        text += QStringLiteral(", maintenant %1")
                        .arg(withUnit(status.current, unitOf(status.kind)));
    return text;
}

QString changeText(const AlarmStatus &status)
{
    // Both arguments go into one arg call, so a percent sign in the title is not taken for a place
    // marker; the details are appended afterwards for the same reason.
    const QString more = details(status);
    return QStringLiteral("Alarme « %1 » %2").arg(titleOf(status), stateText(status.state))
            + (more.isEmpty() ? QString() : QStringLiteral(" : ") + more);
}

} // namespace alarms
