#pragma once

#include "acquisition/journal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <utility>

// Writes one acquisition's journal so that it is never torn: each line
// reaches the file whole (written and synced) or not at all, the file cut
// back to its last whole line when a write fails. Lines that find no room
// (a full disk) are kept, the most recent heldLimit of them, and written in
// their order at the next write that succeeds, followed by a line that says
// how many came late and how many were lost.
class JournalWriter
{
public:
    static constexpr int heldLimit = 1000;

    // A new journal: nothing held, nothing failing.
    void open(const QString &path);
    void close();
    QString path() const { return m_path; }

    enum class Result {
        Written, // this line and every held one are in the file
        Held, // kept in memory for a later write
    };
    // The line, after whatever is held; now is the instant of the line that
    // tells of a delay, if one is owed.
    Result write(const journal::Event &event);
    // Tries the held lines again (each cycle); true when none is left.
    bool retry(const QDateTime &now, qint32 cycle);

    // The lines put on the disk since the last call, in the file's order.
    QStringList takeWritten() { return std::exchange(m_written, {}); }

    bool isFailing() const { return m_failing; }
    qsizetype heldCount() const { return qsizetype(m_held.size()); }
    qint64 lostCount() const { return m_lost; }

    // "Journal de nouveau écrit : 5 lignes écrites en retard, 0 perdue"
    static QString recoveredText(qint64 delayed, qint64 lost);

    // Appends one whole line's bytes, synced; on failure the file keeps
    // exactly what it had before.
    static bool appendWhole(const QString &path, const QByteArray &bytes);

private:
    bool flushHeld(const QDateTime &now, qint32 cycle);
    void hold(const journal::Event &event);

    QString m_path;
    std::deque<journal::Event> m_held;
    QStringList m_written;
    qint64 m_delayed = 0; // held lines written since the failure began
    qint64 m_lost = 0; // dropped from the full queue since it began
    bool m_failing = false;
};
