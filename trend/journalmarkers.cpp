#include "trend/journalmarkers.h"

#include "acquisition/journal.h"
#include "trend/trendmodel.h"

#include <QFile>

namespace trend {

namespace {
// A week at one request a minute is well under a megabyte; a journal beyond
// this is not one the program wrote.
constexpr qint64 journalBound = 64 * 1024 * 1024;
} // namespace

int addJournalMarkers(TrendModel &model, const QString &logPath)
{
    QFile file(journal::pathFor(logPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() > journalBound)
        return 0;
    int added = 0;
    for (const journal::Event &event : journal::parse(file.readAll())) {
        if (const auto request = journal::requestOf(event)) {
            model.addRequest(event.when, *request);
            ++added;
        }
    }
    return added;
}

} // namespace trend
