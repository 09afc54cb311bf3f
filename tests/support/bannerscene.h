#pragma once

#include "alarms/alarmstate.h"

#include <QDateTime>

// The window as the operator finds it after a night's overheating, for the
// README's picture and the banner's layout test alike: two alarms of priority
// haute, one still active and climbing, one that came and went.
namespace bannerscene {

// Risen at `since`, the furnace still climbing.
inline alarms::AlarmStatus overheating(const QDateTime &since)
{
    alarms::AlarmStatus high;
    high.kind = alarms::Kind::High;
    high.state = alarms::State::ActiveUnacknowledged;
    high.value = 482.1;
    high.current = 495.3;
    high.priority = alarms::Priority::High;
    high.threshold = 450;
    high.since = since;
    return high;
}

// An hour before, the readings stopped for a while.
inline alarms::AlarmStatus silence(const QDateTime &before)
{
    alarms::AlarmStatus none;
    none.kind = alarms::Kind::NoReading;
    none.state = alarms::State::ReturnedUnacknowledged;
    none.value = 75;
    none.priority = alarms::Priority::High;
    none.threshold = 60;
    none.since = before.addSecs(-3600);
    none.returned = before.addSecs(-3400);
    return none;
}

} // namespace bannerscene
