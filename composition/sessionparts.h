#pragma once

#include "alarms/alarmpart.h"
#include "alarms/alarmsettings.h"
#include "program/programpart.h"
#include "session/acquisitionsession.h"
#include "session/parthandle.h"

#include <QString>

#include <optional>

// The parts every front-end runs in its session, in their order, and the
// interlocks between them: one description, composed the same way by the
// window and the logger.
namespace sessionparts {

// What a front-end asks for; everything else is the same for all.
struct Description
{
    // Settings of the alarms, read again at each start; none: the alarms
    // run with config.
    std::optional<QString> alarmSettingsPath = alarms::settingsPath;
    alarms::AlarmConfig config = {};
};

// The views' handles on the parts.
struct Parts
{
    PartHandle<AlarmPart> alarms;
    PartHandle<ProgramPart> program;
    // The alarms' settings when composed, for a view to show at once.
    alarms::AlarmConfig alarmConfig;
};

// Creates the parts, ties them and hands them to session, before its first
// start. The order is the parts' order in each cycle:
//   1. the alarms: a cut heating is decided first,
//   2. the program, which a cut heating has suspended by then.
// A new part is one line here, with its tie if it has one.
Parts compose(AcquisitionSession &session, const Description &description = {});

} // namespace sessionparts
