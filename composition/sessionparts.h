#pragma once

#include "alarms/alarmpart.h"
#include "alarms/alarmsettings.h"
#include "notify/notifypart.h"
#include "notify/notifysettings.h"
#include "program/programpart.h"
#include "record/runrecordpart.h"
#include "record/sealpart.h"
#include "session/acquisitionsession.h"
#include "session/parthandle.h"
#include "settings/controllerpaths.h"
#include "settings/controllersfile.h"

#include <QString>

#include <functional>
#include <optional>

// The parts every front-end runs in its session, in their order, and the
// ties between them: one description, composed the same way by the window
// and the logger.
namespace sessionparts {

// What a front-end chooses; everything else is the same for all.
struct Description
{
    // Settings of the alarms and of the notifications, read again at each
    // start; none: the alarms run with alarmConfig, nothing is told.
    std::optional<QString> alarmSettingsPath = alarms::settingsPath;
    // Read instead while there is nothing at alarmSettingsPath (a bus's
    // common file); empty: none.
    QString alarmSettingsFallback = {};
    alarms::AlarmConfig alarmConfig = {};
    // The instrument's setpoints (config_liaison.ini), which bound the
    // temperature alarms' thresholds.
    linesettingsfile::SetpointLimits setpointLimits = {};
    std::optional<QString> notifySettingsPath = notify::settingsPath;
    // The furnace the notifications name; empty: the notification file's.
    QString furnaceName = {};
    // The setpoint program and the run's record that follows it. The
    // window always has them; the logger when it runs a program.
    bool program = true;
    QString programSavedPath = program::savedRunPath;
    QString runsFolder = runrecord::runsFolder;
};

// The views' handles on the parts, and what a view shows at once.
struct Parts
{
    PartHandle<AlarmPart> alarms;
    PartHandle<ProgramPart> program; // empty without a program
    PartHandle<RunRecordPart> record; // empty without a program
    // The alarms' settings and the latched cut (empty: none) as composed.
    alarms::AlarmConfig alarmConfig;
    QString safetyCut;
};

// Where the parts go, in the order given: the session's addPart, or a
// test's list.
using Adder = std::function<void(SessionPart *)>;

// The parts, created and tied, handed to add in their cycle order:
//   1. the seal: every line written, the other parts' own included, is
//      sealed as it reaches the disk;
//   2. the alarms: a cut heating is decided before the program's turn;
//   3. the notifications, which hear each alarm's change in its cycle;
//   4. the program, suspended by a cut of the heating (both on the
//      session's thread: it hears it before the next cycle's writes);
//   5. the run's record, which follows the program.
// A deviation alarm does not ring after a step of the target, a program's
// jump included: the alarm evaluator tells a step from a ramp by itself,
// so that interlock needs no tie here.
// Returns the parts through add's thread's pointers, before they move.
void composeInto(const Description &description, const Adder &add, AlarmPart **alarmPart,
                 ProgramPart **programPart, RunRecordPart **recordPart);

// The same into a session, before its first start, with the handles.
// controller: on a bus, the controller (its index in the bus's list) whose
// parts they are; -1, the one controller without a bus.
Parts compose(AcquisitionSession &session, const Description &description = {},
              int controller = -1);

// The description of a bus's controller, from base: its alarms in
// config/<name>/ if it has its own there, else the common ones; its saved
// run and its runs' records in data/<name>/; the common notifications, which
// name it by its caption.
Description forController(const BusController &controller, Description base = {});

} // namespace sessionparts
