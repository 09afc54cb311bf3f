#pragma once

#include "acquisition/datafiles.h"
#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

// Reads back an acquisition log that datafiles wrote: its start blocks, its
// headings and its data lines, as typed readings ("Error" and "-1" become
// values with that status).
namespace logreader {

struct LoggedReading
{
    QDateTime when;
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

// False with a message in French when the file cannot be read or is not an
// acquisition log; *log is left as it was then.
bool readLog(const QString &path, Log *log, QString *error);
bool parseLog(const QByteArray &bytes, Log *log, QString *error);

// The locale's 8-bit encoding may be UTF-8 or Latin-1 depending on the
// machine that wrote the file: valid UTF-8 is taken as such, anything else
// as the locale's encoding, or Latin-1 where that is UTF-8 too.
QString decodeLogText(const QByteArray &bytes);

// One data line; false when it is not a complete, well-formed one.
bool parseDataLine(QStringView line, LoggedReading *out);

} // namespace logreader
