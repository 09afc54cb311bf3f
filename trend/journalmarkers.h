#pragma once

#include <QString>

namespace trend {
class TrendModel;

// The request markers of a reopened log, from the journal beside it; a log
// without one (older, or copied alone) simply has none. The count added.
int addJournalMarkers(TrendModel &model, const QString &logPath);

} // namespace trend
