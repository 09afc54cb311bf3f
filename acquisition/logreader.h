#pragma once

#include "acquisition/datafiles.h"
#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <functional>

// Reads back an acquisition log that datafiles wrote: its start blocks, its
// headings and its data lines, as typed readings ("Error" and "-1" become
// values with that status).
namespace logreader {

struct LoggedReading
{
    QDateTime when; // the instant, in UTC: the log's wall time resolved
    qint64 elapsedSeconds = 0;
    Reading reading;
};

// One start: its block and the readings logged after it.
struct Run
{
    QDateTime start;
    datafiles::ValueTexts startTexts; // the values of the start block, as written
    QList<LoggedReading> readings;
};

struct Log
{
    // More than one when a second start fell within the same second and
    // appended its block to the same file.
    QList<Run> runs;
    // Lines cut short, as a crash leaves the last one, and skipped.
    int skippedLines = 0;

    qsizetype readingCount() const;
};

// Told the bytes read so far and the file's size now and then; false
// cancels the read. Called on the reading thread.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// False with a message in French when the file cannot be read, is not an
// acquisition log or progress cancelled; *log is left as it was then. The
// file is read a block at a time, never whole.
bool readLog(const QString &path, Log *log, QString *error, const Progress &progress = {});
bool parseLog(const QByteArray &bytes, Log *log, QString *error);

// Told each start and each reading as they are read, in the file's order,
// instead of keeping them: a caller that makes its own copy never holds the
// whole log twice. *log gets the starts without readings, and the count of
// lines skipped. Called on the reading thread, also before a failure.
struct Sink
{
    std::function<void(const QDateTime &start)> run;
    std::function<void(const LoggedReading &reading)> reading;
};
bool readLog(const QString &path, const Sink &sink, Log *log, QString *error,
             const Progress &progress = {});

// The locale's 8-bit encoding may be UTF-8 or Latin-1 depending on the
// machine that wrote the file. Each line is decoded on its own: valid UTF-8
// is taken as such, anything else as the locale's encoding, or Latin-1
// where that is UTF-8 too; so a bad byte costs no more than its own line.
QString decodeLogLine(QByteArrayView bytes);
QString decodeLogText(const QByteArray &bytes);

// One data line; false when it is not a complete, well-formed one.
bool parseDataLine(QStringView line, LoggedReading *out);

} // namespace logreader
