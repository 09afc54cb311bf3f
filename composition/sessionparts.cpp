#include "composition/sessionparts.h"

namespace sessionparts {

Parts compose(AcquisitionSession &session, const Description &description)
{
    auto alarmPart = new AlarmPart(description.config);
    if (description.alarmSettingsPath)
        alarmPart->readSettingsAtEachStart(*description.alarmSettingsPath);
    auto programPart = new ProgramPart;

    // The interlocks: both parts live on the session's thread, so the
    // program hears the cut before the next cycle's writes.
    QObject::connect(alarmPart, &AlarmPart::safeReactionDone, programPart,
                     &ProgramPart::suspendProgram, Qt::DirectConnection);

    Parts parts;
    // Read before the part leaves this thread.
    parts.alarmConfig = alarmPart->evaluator().config();
    parts.alarms = session.add(alarmPart);
    parts.program = session.add(programPart);
    return parts;
}

} // namespace sessionparts
