#pragma once

#include "alarms/alarmsettings.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>

// An alarm's states as process alarm systems keep them: an alarm that came
// and went while nobody looked stays shown until it is acknowledged.
namespace alarms {

enum class State {
    Normal,
    ActiveUnacknowledged,
    ActiveAcknowledged,
    ReturnedUnacknowledged, // the condition cleared before anyone acknowledged it
};
constexpr int stateCount = 4;

enum class Event {
    Rise, // the condition began (after its delay)
    Clear, // the condition ended (past its hysteresis)
    Acknowledge, // the operator saw it
};
constexpr int eventCount = 3;

// The one transition table.
State nextState(State state, Event event);

bool isActive(State state);
bool isUnacknowledged(State state);
// "normal", "active_unacknowledged", "active_acknowledged",
// "returned_unacknowledged": the words of the published message.
QString stateKey(State state);
// "normale", "active, non acquittée", …
QString stateText(State state);

// Where one alarm stands, as every view shows it.
struct AlarmStatus
{
    Kind kind = Kind::High;
    State state = State::Normal;
    double value = std::numeric_limits<double>::quiet_NaN(); // at the last change
    // The latest value seen, while the alarm is shown: "maintenant 367 °C".
    double current = std::numeric_limits<double>::quiet_NaN();
    Priority priority = Priority::Low;
    // Set aside by the operator until then (wall clock, for display only);
    // invalid when not shelved.
    QDateTime shelvedUntil;
    // What the part that reported a condition said of it.
    QString note;
    double threshold = std::numeric_limits<double>::quiet_NaN();
    QDateTime since; // when it last rose
    QDateTime returned; // when its condition last cleared
};

// nameOf the kind, but "Descente trop rapide" for a rate alarm rung by a fall.
QString titleOf(const AlarmStatus &status);
// "482.1 °C, seuil 450 °C, depuis 02:13:05": what is known of the alarm.
QString details(const AlarmStatus &status);
// "Température haute : 482.1 °C, seuil 450 °C, depuis 02:13:05": the
// banner's text, without the state.
QString describe(const AlarmStatus &status);
// describe with the latest value: "…, maintenant 367 °C".
QString describeLive(const AlarmStatus &status);
// "Alarme « Température haute » active, non acquittée : 482.1 °C, …": the
// line of the monitor, the journal and the logger at each change.
QString changeText(const AlarmStatus &status);

} // namespace alarms

Q_DECLARE_METATYPE(alarms::AlarmStatus)
