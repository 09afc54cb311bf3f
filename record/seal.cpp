/*
 * Chains the lines of a data file into SHA-256 seals as they are written, and later checks a file
 * against its chain. Writing goes through Writer::append, which picks up the chain readChain finds
 * in the .sceau file, links each new line with next() and appends the hex. Checking goes through
 * verify(), which reads both files and hands the bytes to verifyBytes(), where the chain is
 * computed again and the first line that disagrees is classified. Both paths must feed next() the
 * same bytes for a line: its encoded text without the line end.
 */
#include "record/seal.h"

#include "acquisition/datafiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringEncoder>

namespace seal {

namespace {

// Lines and whether the last one was cut short (no line end after it).
struct Lines
{
    QList<QByteArrayView> lines;
    bool tornLast = false;
};

// The lines are views into bytes: a temporary would leave them dangling.
Lines splitLines(QByteArray &&) = delete;
// Splits at each LF and leaves the end out: "a\r\nb" gives the lines "a" and "b" with tornLast
// set, while "a\n" gives the single line "a" and no empty line after it. Empty input gives no
// lines.
Lines splitLines(const QByteArray &bytes)
{
    Lines out;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', from);
        if (end < 0) {
            out.lines.append(QByteArrayView(bytes).sliced(from));
            out.tornLast = true;
            break;
        }
        QByteArrayView line = QByteArrayView(bytes).sliced(from, end - from);
        // Windows' text mode writes CR LF; the seal covers the line alone.
        if (line.endsWith('\r'))
            line.chop(1);
        out.lines.append(line);
        from = end + 1;
    }
    return out;
}

// Exactly 64 lowercase hex digits, the form toHex() gives for 32 bytes; capital letters are
// refused.
bool isSealLine(QByteArrayView line)
{
    if (line.size() != 64)
        return false;
    for (const char c : line)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString base(const QString &name)
{
    return QFileInfo(name).fileName();
}

} // namespace

QString pathFor(const QString &file)
{
    return file + QStringLiteral(".sceau");
}

QByteArray next(const QByteArray &previous, QByteArrayView line)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous.isEmpty() ? QByteArray(32, '\0') : previous);
    hash.addData(line);
    return hash.result();
}

// Must give the bytes the data file receives, since verifyBytes hashes the file's raw bytes and
// not decoded text.
QByteArray bytesOf(const QString &line)
{
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(line);
}

Writer::Chain readChain(const QString &sealPath)
{
    Writer::Chain chain;
    QFile file(sealPath);
    if (!file.open(QIODevice::ReadOnly))
        return chain;
    // The lines are views into these bytes, which must outlive them.
    const QByteArray bytes = file.readAll();
    const Lines seals = splitLines(bytes);
    for (const QByteArrayView line : seals.lines) {
        // Stops at the first line that is not a seal, so the chain resumes from the last good link
        // before it. A missing or empty seal file gives an empty chain, the start for a new file.
        if (!isSealLine(line))
            break;
        chain.last = QByteArray::fromHex(line.toByteArray());
        ++chain.lines;
    }
    return chain;
}

bool Writer::append(const QString &file, const QStringList &lines)
{
    const QString sealFile = pathFor(file);
    auto found = m_chains.find(file);
    if (found == m_chains.end())
        found = m_chains.insert(file, readChain(sealFile));
    // Works on a copy: the stored chain moves on only once the seals are written, so after a
    // failed append it still ends where it did before the call.
    Chain chain = *found;
    QStringList seals;
    for (const QString &line : lines) {
        chain.last = next(chain.last, bytesOf(line));
        ++chain.lines;
        seals.append(QString::fromLatin1(chain.last.toHex()));
    }
    if (!datafiles::appendLines(sealFile, seals))
        return false;
    *found = chain;
    return true;
}

// Walks the file with the last matching seal in previous and stops at the first mismatch, so
// sealedLines counts only the unbroken run of matches from the top.
Verdict verifyBytes(const QString &name, const QByteArray &fileBytes, const QByteArray &sealBytes)
{
    Verdict v;
    const Lines file = splitLines(fileBytes);
    const Lines sealLines = splitLines(sealBytes);
    QList<QByteArray> seals;
    for (qsizetype i = 0; i < sealLines.lines.size(); ++i) {
        const QByteArrayView line = sealLines.lines[i];
        if (!isSealLine(line)) {
            // A seal cut short by a kill is the last one, and seals nothing.
            if (i == sealLines.lines.size() - 1 && sealLines.tornLast)
                break;
            // A bad line here ends the check before any line of the file is hashed, and v.line
            // then counts lines of the seal file, not of the data file.
            v.status = Verdict::Status::SealDamaged;
            v.line = i + 1;
            v.text = QStringLiteral("%1 : le fichier de sceau est endommagé (ligne %2 de %3)")
                             .arg(base(name))
                             .arg(i + 1)
                             .arg(base(pathFor(name)));
            return v;
        }
        seals.append(QByteArray::fromHex(line.toByteArray()));
    }

    QByteArray previous;
    const qsizetype n = file.lines.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QByteArray here = next(previous, file.lines[i]);
        if (i < seals.size() && here == seals[i]) {
            previous = here;
            ++v.sealedLines;
            continue;
        }
        v.line = i + 1;
        const bool last = i == n - 1;
        if (i >= seals.size()) {
            if (last) {
                // Killed between the line and its seal, or in the middle of
                // the line: what stands before it is intact.
                v.status = Verdict::Status::TornLast;
                v.text = QStringLiteral("%1 : intact jusqu'à la ligne %2 ; la ligne %3 %4, elle "
                                        "n'est pas scellée (écriture interrompue)")
                                 .arg(base(name))
                                 .arg(i)
                                 .arg(i + 1)
                                 .arg(file.tornLast ? QStringLiteral("est incomplète")
                                                    : QStringLiteral("est complète"));
                break;
            }
            v.status = Verdict::Status::Inserted;
            v.text = QStringLiteral("%1 : ligne %2 ajoutée après le dernier sceau")
                             .arg(base(name))
                             .arg(i + 1);
            break;
        }
        if (i + 1 < seals.size() && next(seals[i], file.lines[i]) == seals[i + 1]) {
            v.status = Verdict::Status::Removed;
            v.text = QStringLiteral("%1 : ligne %2 supprimée").arg(base(name)).arg(i + 1);
        } else if (i + 1 < n && next(previous, file.lines[i + 1]) == seals[i]) {
            v.status = Verdict::Status::Inserted;
            v.text = QStringLiteral("%1 : ligne %2 insérée").arg(base(name)).arg(i + 1);
        } else {
            v.status = Verdict::Status::Changed;
            v.text = QStringLiteral("%1 : ligne %2 modifiée").arg(base(name)).arg(i + 1);
        }
        break;
    }
    if (v.status == Verdict::Status::Intact && seals.size() > n) {
        v.status = Verdict::Status::Removed;
        v.line = n + 1;
        v.text = seals.size() - n == 1
                ? QStringLiteral("%1 : ligne %2 supprimée (la dernière)").arg(base(name)).arg(n + 1)
                : QStringLiteral("%1 : lignes %2 à %3 supprimées (les dernières)")
                          .arg(base(name))
                          .arg(n + 1)
                          .arg(seals.size());
    }
    v.lastSeal = previous.toHex();
    if (v.status == Verdict::Status::Intact)
        v.text = QStringLiteral("%1 : intact (%2 lignes scellées, sceau final %3)")
                         .arg(base(name))
                         .arg(v.sealedLines)
                         .arg(QString::fromLatin1(v.lastSeal));
    else if (v.status == Verdict::Status::TornLast && v.text.isEmpty())
        v.text = QStringLiteral("%1 : intact jusqu'à la ligne %2 ; la ligne %3 est incomplète "
                                "(écriture interrompue)")
                         .arg(base(name))
                         .arg(v.sealedLines)
                         .arg(v.sealedLines + 1);
    return v;
}

Verdict verify(const QString &path)
{
    Verdict v;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        v.status = Verdict::Status::Unreadable;
        v.text = QStringLiteral("%1 : illisible (%2)").arg(path, file.errorString());
        return v;
    }
    QFile sealFile(pathFor(path));
    // A seal file that does not exist is told apart from one that cannot be opened: the first is
    // NotSealed, the second Unreadable.
    if (!sealFile.exists()) {
        v.status = Verdict::Status::NotSealed;
        v.text = QStringLiteral("%1 : non scellé (pas de fichier %2)")
                         .arg(base(path), base(pathFor(path)));
        return v;
    }
    if (!sealFile.open(QIODevice::ReadOnly)) {
        v.status = Verdict::Status::Unreadable;
        v.text = QStringLiteral("%1 : illisible (%2)")
                         .arg(sealFile.fileName(), sealFile.errorString());
        return v;
    }
    // The temporaries live until verifyBytes returns, and the verdict holds its own copies, so no
    // view outlasts the bytes.
    return verifyBytes(path, file.readAll(), sealFile.readAll());
}

} // namespace seal
