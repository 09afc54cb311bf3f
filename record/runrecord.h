#pragma once

#include "record/fourconfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// The record of one program run, data/runs/<start>_<program>/: the program
// as it ran (programme.json), run.json with the identification, the load,
// the start, the end, the result, the segments and breaks as they happened
// and the lines of the logs and journals it covers, and the report. A run
// taken up after a restart or a resume stays the same run.
namespace runrecord {

inline const QString runsFolder = QStringLiteral("data/runs");
inline const QString recordFile = QStringLiteral("run.json");
inline const QString programFile = QStringLiteral("programme.json");
inline const QString reportFile = QStringLiteral("rapport.pdf");

inline const QString resultRunning = QStringLiteral("en cours");
inline const QString resultEnded = QStringLiteral("terminé");
inline const QString resultAbandoned = QStringLiteral("abandonné");
inline const QString resultStopped = QStringLiteral("arrêté");

// What is in the furnace and who runs it.
struct Load
{
    QString charge;
    QString lot;
    QString operatorName; // operateur
    bool operator==(const Load &) const = default;
};

struct Interval
{
    QDateTime from;
    QDateTime to; // invalid while it lasts
    bool operator==(const Interval &) const = default;
};

struct SegmentRecord
{
    qsizetype index = 0;
    QDateTime start;
    QDateTime end; // invalid while it runs
    double startValue = 0.0; // °C, the setpoint the segment began from
    bool operator==(const SegmentRecord &) const = default;
};

// The log and journal lines of one acquisition the run went through.
struct Span
{
    QString log; // file name in data/
    qint64 firstLogLine = 0; // 1-based, inclusive; 0: none yet
    qint64 lastLogLine = 0;
    QString journal;
    qint64 firstJournalLine = 0;
    qint64 lastJournalLine = 0;
    bool operator==(const Span &) const = default;
};

// A restart or a resume: the program stood still between the two.
struct Break
{
    QDateTime stopped;
    QDateTime resumed;
    bool operator==(const Break &) const = default;
};

struct RunRecord
{
    QString program;
    QString programSource; // the file it was started from
    QDateTime start;
    QDateTime end;
    QString result = resultRunning;
    fourconfig::Identification identification;
    Load load;
    QStringList notRead; // what config_four.ini had wrong
    QStringList incomplete; // what the record could not keep
    QList<SegmentRecord> segments;
    QList<Interval> held; // the program's clock stopped by its holdback
    QList<Break> breaks;
    QList<Span> spans;
    bool operator==(const RunRecord &) const = default;
};

QByteArray toJson(const RunRecord &record);
std::optional<RunRecord> fromJson(const QByteArray &json, QString *error);

// "2026-12-31_14-02-05_Recuit_500": the program's name kept to letters,
// digits, '-' and '_' (accents dropped), so that no name can reach outside
// data/runs/ or make a name the system refuses.
QString folderNameFor(const QDateTime &start, const QString &program);

// Reads and writes run.json of a folder; writes atomically, synced.
std::optional<RunRecord> load(const QString &folder, QString *error);
bool save(const RunRecord &record, const QString &folder, QString *error);

// The newest run under runs, or of that program still "en cours".
QString latestRun(const QString &runs = runsFolder);
QString openRunOf(const QString &program, const QString &runs = runsFolder);

} // namespace runrecord

Q_DECLARE_METATYPE(runrecord::Load)
