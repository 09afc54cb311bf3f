#include "acquisition/journalwriter.h"

#include "acquisition/durable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace {

QByteArray bytesOf(const journal::Event &event)
{
    // The locale's encoding, as the log's; the Text mode adds the platform's
    // line end.
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(journal::line(event) + QLatin1Char('\n'));
}

} // namespace

bool JournalWriter::appendWhole(const QString &path, const QByteArray &bytes)
{
    const QString dir = QFileInfo(path).path();
    if (!dir.isEmpty() && !QDir(dir).exists())
        QDir().mkpath(dir);
    QFile file(path);
    const bool created = !file.exists();
    if (!file.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        return false;
    const qint64 whole = file.size();
    const bool written = file.write(bytes) > 0 && file.error() == QFileDevice::NoError
            && file.size() >= whole + bytes.size() && durable::syncData(file);
    if (!written) {
        // A line cut by a full disk would glue to the next one written.
        file.unsetError();
        file.resize(whole);
        durable::syncData(file);
        return false;
    }
    file.close();
    if (created && !durable::syncDirectoryOf(path))
        return false;
    return true;
}

QString JournalWriter::recoveredText(qint64 delayed, qint64 lost)
{
    const auto count = [](qint64 n, const char *one, const char *many) {
        return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n > 1 ? many : one);
    };
    return QStringLiteral("Journal de nouveau écrit : ")
            + count(delayed, "ligne écrite en retard", "lignes écrites en retard")
            + QStringLiteral(", ") + count(lost, "perdue", "perdues");
}

void JournalWriter::open(const QString &path)
{
    m_path = path;
    m_held.clear();
    m_delayed = 0;
    m_lost = 0;
    m_failing = false;
}

void JournalWriter::close()
{
    // What is still held when the acquisition ends is written if it can be;
    // the lines that cannot are lost with the process, as a power cut would.
    open(QString());
    m_written.clear();
}

void JournalWriter::hold(const journal::Event &event)
{
    m_failing = true;
    if (m_held.size() >= size_t(heldLimit)) {
        // The most recent lines tell where things stand: the oldest go.
        m_held.pop_front();
        ++m_lost;
    }
    m_held.push_back(event);
}

bool JournalWriter::flushHeld(const QDateTime &now, qint32 cycle)
{
    while (!m_held.empty()) {
        if (!appendWhole(m_path, bytesOf(m_held.front())))
            return false;
        m_written << journal::line(m_held.front());
        m_held.pop_front();
        ++m_delayed;
    }
    if (m_failing) {
        const journal::Event note{now, cycle, journal::kind::journalFile,
                                  recoveredText(m_delayed, m_lost)};
        if (!appendWhole(m_path, bytesOf(note)))
            return false;
        m_written << journal::line(note);
        m_failing = false;
        m_delayed = 0;
        m_lost = 0;
    }
    return true;
}

JournalWriter::Result JournalWriter::write(const journal::Event &event)
{
    if (m_path.isEmpty())
        return Result::Held;
    if (flushHeld(event.when, event.cycle) && appendWhole(m_path, bytesOf(event))) {
        m_written << journal::line(event);
        return Result::Written;
    }
    hold(event);
    return Result::Held;
}

bool JournalWriter::retry(const QDateTime &now, qint32 cycle)
{
    if (!m_failing || m_path.isEmpty())
        return true;
    return flushHeld(now, cycle);
}
