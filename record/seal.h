#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The integrity seal of a log or a journal: beside FILE, FILE.sceau holds
// one line per line of FILE, the hex SHA-256 of the previous line's seal
// (32 bytes; 32 zero bytes before the first line) followed by the line's
// bytes as written, without the line's end. Each seal is written and synced
// right after its line, so the last seal stands for the whole file: a copy
// of it kept elsewhere (the broker, the printed report) shows any later edit.
namespace seal {

QString pathFor(const QString &file);

// The next link of the chain; previous is empty for the first line.
QByteArray next(const QByteArray &previous, QByteArrayView line);
// The line's bytes as the data files write it (the locale's encoding).
QByteArray bytesOf(const QString &line);

// Seals the lines appended to files, one chain per file. A file met for the
// first time continues the chain its .sceau already holds.
class Writer
{
public:
    // False when the seal file could not be written (the file's lines stand
    // unsealed from then on, which the verification names).
    bool append(const QString &file, const QStringList &lines);

    struct Chain
    {
        QByteArray last; // raw 32 bytes, empty before any line
        qint64 lines = 0;
    };
    Chain chainOf(const QString &file) const { return m_chains.value(file); }

private:
    QHash<QString, Chain> m_chains;
};

// The seal's last line read back from a .sceau: what it holds so far.
Writer::Chain readChain(const QString &sealPath);

struct Verdict
{
    enum class Status {
        Intact,
        TornLast, // intact up to a last line cut short or not sealed yet (a kill)
        NotSealed, // no .sceau: written before sealing, or elsewhere
        Changed,
        Removed,
        Inserted,
        SealDamaged, // the .sceau itself is not a seal file
        Unreadable,
    };
    Status status = Status::Intact;
    qint64 line = 0; // 1-based: the first line concerned
    qint64 sealedLines = 0; // lines that match their seal
    QByteArray lastSeal; // hex of the last matching seal
    QString text; // French, naming the file

    // An intact file, a torn last line included: nothing was edited.
    bool intact() const { return status == Status::Intact || status == Status::TornLast; }
};

// Checks file against its .sceau.
Verdict verify(const QString &file);
Verdict verifyBytes(const QString &name, const QByteArray &file, const QByteArray &seals);

} // namespace seal
