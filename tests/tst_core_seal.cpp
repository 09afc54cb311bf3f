// The integrity seal: the chain against an independent SHA-256 (Python's
// hashlib), and the verification naming the first line changed, removed or
// inserted, with a last line torn by a kill told apart from an edit.
#include "record/seal.h"
#include "support/scratchfiles.h"

#include <QTest>

namespace {

// The file and its seal, as the writer leaves them.
struct Sealed
{
    // The lines, each ended by a line feed.
    QByteArray file;
    // One hex digest per line of the file, in the same order and also ended by line feeds.
    QByteArray seals;
};

// Each digest is computed from the one before and the current line without its line end, so a
// change in one line alters its own digest and all that follow. The first line starts from an
// empty digest.
Sealed sealedLines(const QList<QByteArray> &lines)
{
    Sealed out;
    QByteArray previous;
    for (const QByteArray &line : lines) {
        previous = seal::next(previous, line);
        out.file += line + '\n';
        out.seals += previous.toHex() + '\n';
    }
    return out;
}

const QList<QByteArray> logLines{
        "Date et heure de départ : 31/12/2026 - 14:02:05",
        "Date et heure de la mesure\tTemps écoulé (s)\tTempérature",
        "31/12/2026 14:02:05\t0\t20.3",
        "31/12/2026 14:02:10\t5\t21.7",
        "31/12/2026 14:02:15\t10\t23.1",
        "31/12/2026 14:02:20\t15\t24.6",
};

} // namespace

// Tests the seal at three levels: the single hash step against known digests, the verdict on a
// file and seals held in memory, and the writer and the verification on real files. The verdict
// rows take six sealed lines, alter either the file or the seals, and expect the status, the first
// line concerned and the start of the message. The tests on disk work in a temporary directory,
// since they use relative paths.
class TestSeal : public QObject
{
    Q_OBJECT

private slots:
    void chainMatchesAnIndependentHash();
    void verdicts_data();
    void verdicts();
    void writerContinuesTheChainOnDisk();
    void missingSealIsNotSealed();
};

// The second digest depends on the first, so it checks the chaining as well as the hash. next()
// takes and returns raw bytes; hex is used only for comparing.
void TestSeal::chainMatchesAnIndependentHash()
{
    // hashlib.sha256(b'\0' * 32 + b'abc'), then of that digest + the UTF-8 line.
    const QByteArray first = seal::next({}, "abc");
    QCOMPARE(first.toHex(),
             QByteArray("365aa7d8f7f9402c4b9434502b4cc89ddb09fe50d7cd95b493b834c62d5a5370"));
    QCOMPARE(seal::next(first, QStringLiteral("Température 25,3").toUtf8()).toHex(),
             QByteArray("83fe93aded3313e32002ab2206df3c31a66b2cd09e3da06664c3e56060db2983"));
}

void TestSeal::verdicts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("seals");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("text");

    using S = seal::Verdict::Status;
    const Sealed whole = sealedLines(logLines);
    QTest::newRow("intact") << whole.file << whole.seals << int(S::Intact) << qint64(0)
                            << "log.txt : intact (6 lignes scellées, sceau final";

    QByteArray digit = whole.file;
    // This value occurs once, so exactly one line changes and the line count stays the same.
    digit.replace("\t21.7", "\t21.2");
    QTest::newRow("one digit changed, line 4")
            << digit << whole.seals << int(S::Changed) << qint64(4) << "log.txt : ligne 4 modifiée";

    QList<QByteArray> removed = logLines;
    removed.removeAt(2);
    // Only the altered file is taken from sealedLines(); its fresh seals are dropped and the
    // original ones kept, as after an edit that leaves the seal alone.
    QTest::newRow("line 3 removed") << sealedLines(removed).file << whole.seals << int(S::Removed)
                                    << qint64(3) << "log.txt : ligne 3 supprimée";

    QList<QByteArray> inserted = logLines;
    inserted.insert(3, "31/12/2026 14:02:07\t2\t20.9");
    QTest::newRow("line 4 inserted")
            << sealedLines(inserted).file << whole.seals << int(S::Inserted) << qint64(4)
            << "log.txt : ligne 4 insérée";

    QList<QByteArray> lastGone = logLines;
    lastGone.removeLast();
    QTest::newRow("the last line removed")
            << sealedLines(lastGone).file << whole.seals << int(S::Removed) << qint64(6)
            << "log.txt : ligne 6 supprimée (la dernière)";

    // Two complete lines without seals are an addition. A single one is read as a kill before its
    // seal was written, as a row below shows.
    QList<QByteArray> appended = logLines;
    appended << "31/12/2026 14:02:25\t20\t26.0"
             << "31/12/2026 14:02:30\t25\t27.4";
    QTest::newRow("two lines added after the last seal")
            << sealedLines(appended).file << whole.seals << int(S::Inserted) << qint64(7)
            << "log.txt : ligne 7 ajoutée après le dernier sceau";

    // A kill in the middle of a line: its bytes up to there, no line end, no seal.
    QTest::newRow("torn last line")
            << whole.file + "31/12/2026 14:02:25\t2" << whole.seals << int(S::TornLast) << qint64(7)
            << "log.txt : intact jusqu'à la ligne 6 ; la ligne 7 est incomplète, elle n'est pas "
               "scellée (écriture interrompue)";
    // A kill between a line synced and its seal.
    QTest::newRow("complete last line, seal not written yet")
            << whole.file + "31/12/2026 14:02:25\t20\t26.0\n"
            << whole.seals << int(S::TornLast) << qint64(7)
            << "log.txt : intact jusqu'à la ligne 6 ; la ligne 7 est complète";
    // And the seal's own last line cut by the kill.
    QTest::newRow("torn seal line") << whole.file << whole.seals + "ab12" << int(S::Intact)
                                    << qint64(0) << "log.txt : intact (6 lignes scellées";

    // The carriage return is not part of the sealed line, so the digests made from bare lines
    // still match.
    QByteArray crlf = whole.file;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends, as Windows writes")
            << crlf << whole.seals << int(S::Intact) << qint64(0) << "log.txt : intact";

    QByteArray damaged = whole.seals;
    damaged.replace(0, 3, "xyz");
    QTest::newRow("seal file damaged") << whole.file << damaged << int(S::SealDamaged) << qint64(1)
                                       << "log.txt : le fichier de sceau est endommagé (ligne 1";
    // No lines and no seals agree with each other, which is intact and not an error.
    QTest::newRow("empty file, empty seal") << QByteArray() << QByteArray() << int(S::Intact)
                                            << qint64(0) << "log.txt : intact (0 lignes scellées";
}

void TestSeal::verdicts()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, seals);
    QFETCH(int, status);
    QFETCH(qint64, line);
    QFETCH(QString, text);

    const seal::Verdict v = seal::verifyBytes(QStringLiteral("data/log.txt"), file, seals);
    // Only the start is compared, since the message may go on with details such as the final seal.
    // It is checked first because a failure then prints the whole message.
    QVERIFY2(v.text.startsWith(text), qPrintable(v.text));
    QCOMPARE(int(v.status), status);
    QCOMPARE(v.line, line);
    // A torn last line still counts as intact: everything that was sealed is unchanged.
    QCOMPARE(v.intact(),
             status == int(seal::Verdict::Status::Intact)
                     || status == int(seal::Verdict::Status::TornLast));
}

// The test writes the file itself and the writer adds only the seals, so each append must be given
// exactly the lines that are new on disk.
void TestSeal::writerContinuesTheChainOnDisk()
{
    TemporaryCurrentDir here;
    here.enter();
    const QString file = QStringLiteral("data/j.txt");
    const QStringList lines{QStringLiteral("première ligne"), QStringLiteral("deuxième\tligne"),
                            QStringLiteral("troisième")};
    writeBytes(file, locallyEncoded(lines.mid(0, 2).join('\n') + '\n'));
    {
        // The block ends this writer before the next one starts, so nothing but the seal file
        // carries the chain over.
        seal::Writer writer;
        QVERIFY(writer.append(file, lines.mid(0, 2)));
        QCOMPARE(writer.chainOf(file).lines, 2);
    }
    // A new writer (a restart) takes the chain up where the .sceau ends.
    writeBytes(file, locallyEncoded(lines.join('\n') + '\n'));
    seal::Writer again;
    // Only the third line is passed. Its digest must follow on from the second one's, or verify()
    // would not find the file intact.
    QVERIFY(again.append(file, lines.mid(2)));
    const seal::Verdict v = seal::verify(file);
    QVERIFY2(v.status == seal::Verdict::Status::Intact, qPrintable(v.text));
    // Two lines from the first writer and one from the second, in one chain.
    QCOMPARE(v.sealedLines, 3);
    QCOMPARE(v.lastSeal, again.chainOf(file).last.toHex());
    here.leave();
}

void TestSeal::missingSealIsNotSealed()
{
    TemporaryCurrentDir here;
    here.enter();
    // Written without a writer, so no .sceau file exists beside it.
    writeBytes(QStringLiteral("data/old.txt"), "une ligne écrite avant le sceau\n");
    const seal::Verdict v = seal::verify(QStringLiteral("data/old.txt"));
    QCOMPARE(int(v.status), int(seal::Verdict::Status::NotSealed));
    // Without a seal nothing can be confirmed, so the verdict does not count as intact, though it
    // reports no change either.
    QVERIFY(!v.intact());
    QCOMPARE(v.text, QStringLiteral("old.txt : non scellé (pas de fichier old.txt.sceau)"));
    here.leave();
}

QTEST_APPLESS_MAIN(TestSeal)
#include "tst_core_seal.moc"
