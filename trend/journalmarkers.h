#pragma once

#include <QString>

namespace trend {
class TrendModel;

// The markers of a reopened log, from the journal beside it: the operator's
// requests, the programs' and alarms' events, the alarms' periods; a log
// without one (older, or copied alone) simply has none. The markers added.
int addJournalMarkers(TrendModel &model, const QString &logPath);

} // namespace trend
