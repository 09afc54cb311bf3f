/*
 * Builds the texts of the log and the snapshot and puts them on the disk. The log only grows,
 * through a LogAppender whose finish() gives the verdict for all its lines; the snapshot is
 * replaced whole at each reading. Both follow readOrder, so values must be passed in that order.
 * Success means written and synced, not merely handed to the system.
 */
#include "acquisition/datafiles.h"

#include "acquisition/durable.h"
#include "link/reading.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

namespace datafiles {

namespace {

const QString tab = QString(fieldSeparator);

QString stamp(const QDateTime &t)
{
    return t.toString(lineStampPattern);
}

// A folder removed during a run comes back at the next reading.
void ensureDirectoryOf(const QString &path)
{
    const QString dir = QFileInfo(path).path();
    if (!dir.isEmpty() && !QDir(dir).exists())
        QDir().mkpath(dir);
}

bool streamOk(const QTextStream &stream)
{
    return stream.status() == QTextStream::Ok;
}

} // namespace

QString logFileNameFor(const QDateTime &start, const QString &folder)
{
    return folder + QStringLiteral("/data_2704_") + start.toString(fileNameStampPattern)
            + QStringLiteral(".txt");
}

QString startLine(const QDateTime &start)
{
    return startLinePrefix + start.toString(shownStampPattern);
}

// The sign is taken apart so the division works on a positive number: an offset of -12600 s is 210
// minutes, written -03:30.
QString isoTime(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
            + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2")
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString writeErrorLine(const QString &path)
{
    return QStringLiteral("==> Erreur d'écriture du fichier ") + path;
}

const std::array<QString, 6> &startBlockLabels()
{
    // Built on the first call and kept, in readOrder, so an index means the same value here as in
    // a reading.
    static const std::array<QString, 6> labels = [] {
        std::array<QString, 6> all;
        for (size_t i = 0; i < readOrder.size(); ++i)
            all[i] = labelsOf(readOrder[i]).name + QStringLiteral(" : ");
        return all;
    }();
    return labels;
}

QString startBlockLine(int index, const QString &value)
{
    // at() throws on an index outside the six labels instead of reading past them.
    return startBlockLabels().at(size_t(index)) + value;
}

QString headingsLine()
{
    QStringList headings{QStringLiteral("Date et heure de la mesure"),
                         QStringLiteral("Temps écoulé (s)")};
    for (const Field field : readOrder)
        headings << labelsOf(field).heading;
    return headings.join(tab);
}

// The columns must stay in the order of headingsLine(): date, elapsed seconds, then the values.
QString dataLine(const QDateTime &when, qint64 elapsedSeconds, const ValueTexts &reading)
{
    QStringList fields{stamp(when), QString::number(elapsedSeconds)};
    for (const QString &value : reading)
        fields << value;
    return fields.join(tab);
}

QString snapshotText(const QDateTime &when, const ValueTexts &reading)
{
    const QString separator = tab + QLatin1Char(':') + tab;
    QStringList lines{QStringLiteral("Date et heure de la mesure") + separator + stamp(when)};
    for (size_t i = 0; i < readOrder.size(); ++i)
        lines << labelsOf(readOrder[i]).snapshotLabel + separator + reading[i];
    // The last line has no terminator.
    return lines.join(QLatin1Char('\n'));
}

LogAppender::LogAppender(const QString &path) : m_file(path)
{
    ensureDirectoryOf(path);
    // Checked before the opening, which creates the file and would hide that it is new.
    m_created = !m_file.exists();
    m_ok = m_file.open(QIODevice::Append | QIODevice::Text);
    if (m_ok) {
        m_stream.setDevice(&m_file);
        m_stream.setEncoding(QStringConverter::System);
    }
}

// The line is recorded even when it cannot be written; finish() tells whether the record holds.
// After a first error nothing more goes to the file, so no later line follows a gap.
void LogAppender::writeLine(const QString &line)
{
    m_lines.append(line);
    if (!m_ok)
        return;
    m_stream << line << Qt::endl;
    m_ok = streamOk(m_stream);
}

// The stream is flushed into the file before the sync, or its buffered text would be missed. A
// file that never opened gives false, and a second call repeats the first verdict.
bool LogAppender::finish()
{
    if (m_file.isOpen()) {
        m_stream.flush();
        m_ok = m_ok && streamOk(m_stream) && durable::syncData(m_file);
        m_file.close();
        // A new file's name is only safe once its folder is on the disk too.
        if (m_created)
            m_ok = durable::syncDirectoryOf(m_file.fileName()) && m_ok;
        m_ok = m_ok && m_file.error() == QFileDevice::NoError;
    }
    return m_ok;
}

bool appendLines(const QString &path, const QStringList &lines)
{
    LogAppender log(path);
    for (const QString &line : lines)
        log.writeLine(line);
    return log.finish();
}

// The text goes to a temporary file, so a failure before the rename leaves the previous snapshot
// whole. The tests run left to right: after a stream error commit() is not called. False can also
// mean that the new file is in place but its folder was not synced.
bool writeSnapshot(const QDateTime &when, const ValueTexts &reading, const QString &path)
{
    ensureDirectoryOf(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::System);
    stream << snapshotText(when, reading);
    stream.flush();
    // commit() syncs the new file before renaming it over the old one; the
    // rename itself lasts once the folder is synced.
    return streamOk(stream) && file.commit() && durable::syncDirectoryOf(path);
}

} // namespace datafiles
