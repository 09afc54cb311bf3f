/*
 * Builds the parts that run in one session, connects them to each other and registers them in a
 * fixed order. composeInto creates and connects them, then passes them one by one to a callback.
 * compose gives it a callback that merely collects the pointers, reads what it needs from the
 * alarms, and then moves the parts into the session while keeping typed handles. On a bus,
 * forController first turns a shared description into that of one controller.
 */
#include "composition/sessionparts.h"

namespace sessionparts {

void composeInto(const Description &description, const Adder &add, AlarmPart **alarmPart,
                 ProgramPart **programPart, RunRecordPart **recordPart)
{
    auto seal = new SealPart;
    auto alarms = new AlarmPart(description.alarmConfig);
    if (description.alarmSettingsPath)
        alarms->readSettingsAtEachStart(*description.alarmSettingsPath, description.setpointLimits,
                                        description.alarmSettingsFallback);
    auto notifier = new NotifyPart;
    if (description.notifySettingsPath)
        notifier->readSettingsAtEachStart(*description.notifySettingsPath);
    notifier->setFurnaceName(description.furnaceName);
    // A direct connection runs the slot inside the emit, so the notifier has handled the event
    // before the alarms continue; a queued one would wait for the event loop.
    QObject::connect(alarms, &AlarmPart::notified, notifier, &NotifyPart::alarmEvent,
                     Qt::DirectConnection);
    ProgramPart *program = nullptr;
    RunRecordPart *record = nullptr;
    if (description.program) {
        program = new ProgramPart(description.programSavedPath);
        record = new RunRecordPart(description.runsFolder);
        record->follow(program);
        QObject::connect(alarms, &AlarmPart::safeReactionDone, program,
                         &ProgramPart::suspendProgram, Qt::DirectConnection);
    }
    // Each out pointer may be null if the caller has no use for it. They are filled before the
    // first add, and receive null for the program and record when the description has no program.
    if (alarmPart)
        *alarmPart = alarms;
    if (programPart)
        *programPart = program;
    if (recordPart)
        *recordPart = record;
    add(seal);
    add(alarms);
    add(notifier);
    if (program) {
        add(program);
        add(record);
    }
}

Description forController(const BusController &controller, Description base)
{
    const QString &name = controller.name;
    // Caption "Kiln A" with name "k1" gives "Kiln A (k1)"; when both are "k1" the name appears
    // once. The two-argument arg() substitutes in one pass, so a "%2" inside a caption stays as
    // text.
    base.furnaceName = controller.caption == controller.name
            ? controller.name
            : QStringLiteral("%1 (%2)").arg(controller.caption, controller.name);
    // Its own file when it has one at the start, else the common one.
    if (base.alarmSettingsPath) {
        // The common path must be copied to the fallback before the next line overwrites it with
        // the controller's own.
        base.alarmSettingsFallback = *base.alarmSettingsPath;
        base.alarmSettingsPath = controllerpaths::own(*base.alarmSettingsPath, name);
    }
    base.programSavedPath = controllerpaths::own(base.programSavedPath, name);
    base.runsFolder = controllerpaths::own(base.runsFolder, name);
    return base;
}

Parts compose(AcquisitionSession &session, const Description &description, int controller)
{
    AlarmPart *alarms = nullptr;
    ProgramPart *program = nullptr;
    RunRecordPart *record = nullptr;
    Parts parts;
    QList<SessionPart *> order;
    composeInto(
            description, [&order](SessionPart *part) { order.append(part); }, &alarms, &program,
            &record);
    // Read while the parts are still on this thread.
    parts.alarmConfig = alarms->evaluator().config();
    parts.safetyCut = alarms->safetyCut();
    // Comparing pointers recovers the concrete type, which addPart needs to return a typed handle.
    // Without a program, both pointers are null and match nothing in the list, so those handles
    // stay empty.
    for (SessionPart *part : order) {
        if (part == alarms)
            parts.alarms = session.addPart(alarms, controller);
        else if (part == program)
            parts.program = session.addPart(program, controller);
        else if (part == record)
            parts.record = session.addPart(record, controller);
        else
            session.addPart(part, controller);
    }
    return parts;
}

} // namespace sessionparts
