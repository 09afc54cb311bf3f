#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <array>

// The two data files of an acquisition: the log, one per start, and the
// snapshot of the latest reading. Paths are relative to the working
// directory; texts use the system locale's encoding.
namespace datafiles {

inline const QString dataDirectory = QStringLiteral("data");
inline const QString snapshotPath = QStringLiteral("data/data_2704_current.txt");
// Held by a running acquisition, so that two cannot share one folder.
inline const QString lockPath = QStringLiteral("data/kolvane.lock");

// The date and time patterns, all in local time.
inline const QString startDatePattern = QStringLiteral("dd/MM/yyyy");
inline const QString startTimePattern = QStringLiteral("HH:mm:ss");
inline const QString shownStampPattern = QStringLiteral("dd/MM/yyyy - HH:mm:ss");
inline const QString lineStampPattern = QStringLiteral("dd/MM/yyyy HH:mm:ss");
inline const QString fileNameStampPattern = QStringLiteral("yyyy-MM-dd_HH-mm-ss");

// The monitor line for a data or settings file that was not written.
QString writeErrorLine(const QString &path);

// The six value texts of one reading, in reading order:
// PV, wSP, tSP, T_OP, wOP, m-A.
using ValueTexts = std::array<QString, 6>;

QString logFileNameFor(const QDateTime &start, const QString &folder = dataDirectory);

// "2024-05-02T14:03:07+02:00": local time with its offset from UTC, also
// when the offset is 0, for the journal, MQTT and the exports alike.
QString isoTime(const QDateTime &when);

// The labels the log is written with, so that its reader parses what the
// writer writes.
inline const QString startLinePrefix = QStringLiteral("Date et heure de départ : ");
inline const QChar fieldSeparator = QLatin1Char('\t');
const std::array<QString, 6> &startBlockLabels(); // index into ValueTexts

QString startLine(const QDateTime &start);
QString startBlockLine(int index, const QString &value); // index into ValueTexts
QString headingsLine();
QString dataLine(const QDateTime &when, qint64 elapsedSeconds, const ValueTexts &reading);
QString snapshotText(const QDateTime &when, const ValueTexts &reading);

// Appends lines to a file opened for this one write: each line is flushed
// as it is written, so a reader sees it at once, and finish() puts them on
// the disk, so that a power cut loses no reading already taken.
class LogAppender
{
public:
    explicit LogAppender(const QString &path);
    void writeLine(const QString &line);
    // Closes the file; false when it did not open or a line was not written.
    bool finish();
    // What writeLine was handed, for whoever records the lines once written.
    const QStringList &lines() const { return m_lines; }

private:
    QFile m_file;
    QTextStream m_stream;
    QStringList m_lines;
    bool m_ok = false;
    bool m_created = false;
};

bool appendLines(const QString &path, const QStringList &lines);

// Replaces the snapshot atomically: a reader finds the old or the new
// complete file, never a missing or mixed one.
bool writeSnapshot(const QDateTime &when, const ValueTexts &reading,
                   const QString &path = snapshotPath);

} // namespace datafiles
