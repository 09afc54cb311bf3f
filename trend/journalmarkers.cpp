#include "trend/journalmarkers.h"

#include "acquisition/journal.h"
#include "settings/settingsfile.h"
#include "trend/trendmodel.h"

namespace trend {

namespace {
// A week at one request a minute is well under a megabyte; a journal beyond
// this is not one the program wrote.
constexpr qint64 journalBound = 64 * 1024 * 1024;
} // namespace

int addJournalMarkers(TrendModel &model, const QString &logPath)
{
    // Read the one bounded way: a FIFO beside the log would block for ever.
    const settingsfile::ReadResult read
            = settingsfile::readBounded(journal::pathFor(logPath), journalBound);
    if (!read.ok())
        return 0;
    int added = 0;
    for (const journal::Event &event : journal::parse(read.bytes)) {
        if (const auto request = journal::requestOf(event)) {
            // A program's writes stay in the journal, not on the curves.
            if (!request->automatic) {
                model.addRequest(event.when, *request);
                ++added;
            }
        } else if (model.addEvent(event)) {
            ++added;
        }
        model.addAlarmChange(event);
        model.addHoldChange(event);
    }
    // An alarm still active when the log ended lasts to its last reading.
    model.closeAlarmPeriods(model.lastTime());
    return added;
}

} // namespace trend
