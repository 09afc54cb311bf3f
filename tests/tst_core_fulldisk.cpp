// The journal on a disk that fills and empties again. The room is taken
// away by the kernel itself: RLIMIT_FSIZE makes every write past a size fail
// (EFBIG) and cuts a write that crosses it short, as a full file system
// does, and any user may lower and raise it within one test process.
#include "acquisition/acquisitionengine.h"
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "acquisition/journalwriter.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

// No file of this process may grow past bytes, until the end of the scope.
class FullDisk
{
public:
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FullDisk() { release(); }
    bool fillAt(qint64 bytes)
    {
        rlimit full = m_before;
        full.rlim_cur = rlim_t(bytes);
        return ::setrlimit(RLIMIT_FSIZE, &full) == 0;
    }
    void release()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
};

journal::Event eventAt(int i)
{
    return {QDateTime(QDate(2026, 12, 31), QTime(12, 0)).addSecs(i), i, journal::kind::setpoint,
            QStringLiteral("Consigne %1 : écrite").arg(20 + i)};
}

// Each line of the file is a whole journal line.
bool everyLineWhole(const QByteArray &bytes, QString *bad)
{
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        *bad = QStringLiteral("no line end at the end");
        return false;
    }
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!journal::parseLine(QString::fromLocal8Bit(line))) {
            *bad = QString::fromLocal8Bit(line);
            return false;
        }
    }
    return true;
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_scratch.enter(); }
    void cleanup() { m_scratch.leave(); }

    void lineIsWholeOrAbsent_data();
    void lineIsWholeOrAbsent();
    void heldLinesAreBoundedAndCounted();
    void engineKeepsTheJournalOfAFullPeriod_data();
    void engineKeepsTheJournalOfAFullPeriod();

private:
    TemporaryCurrentDir m_scratch;
};

void TestFullDisk::lineIsWholeOrAbsent_data()
{
    QTest::addColumn<int>("room"); // bytes free past the first line

    QTest::newRow("no room") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("the date only") << 10;
    QTest::newRow("all but the line end") << -1;
}

void TestFullDisk::lineIsWholeOrAbsent()
{
    QFETCH(int, room);
    const QString path = QStringLiteral("data/j_journal.txt");
    JournalWriter writer;
    writer.open(path);
    QCOMPARE(writer.write(eventAt(0)), JournalWriter::Result::Written);
    const QByteArray first = readBytes(path);
    const qint64 lineSize = qint64(locallyEncoded(journal::line(eventAt(1)) + '\n').size());
    {
        FullDisk disk;
        QVERIFY(disk.fillAt(first.size() + (room < 0 ? lineSize + room : room)));
        QCOMPARE(writer.write(eventAt(1)), JournalWriter::Result::Held);
        QCOMPARE(writer.write(eventAt(2)), JournalWriter::Result::Held);
        QVERIFY(writer.isFailing());
        QCOMPARE(writer.heldCount(), 2);
        // Nothing of a line that did not fit: the file is as it was.
        QCOMPARE(readBytes(path), first);
        QVERIFY(!writer.retry(eventAt(3).when, 3));
        QCOMPARE(readBytes(path), first);
    }
    QVERIFY(writer.retry(eventAt(3).when, 3));
    QVERIFY(!writer.isFailing());
    const QByteArray bytes = readBytes(path);
    QString bad;
    QVERIFY2(everyLineWhole(bytes, &bad), qPrintable(bad));
    const QList<journal::Event> events = journal::parse(bytes);
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0], eventAt(0));
    QCOMPARE(events[1], eventAt(1));
    QCOMPARE(events[2], eventAt(2));
    QCOMPARE(events[3].kind, journal::kind::journalFile);
    QCOMPARE(events[3].text,
             QStringLiteral("Journal de nouveau écrit : 2 lignes écrites en retard, 0 perdue"));
    QCOMPARE(events[3].when, eventAt(3).when);
}

void TestFullDisk::heldLinesAreBoundedAndCounted()
{
    const QString path = QStringLiteral("j_journal.txt");
    JournalWriter writer;
    writer.open(path);
    QCOMPARE(writer.write(eventAt(0)), JournalWriter::Result::Written);
    const int written = JournalWriter::heldLimit + 7;
    {
        FullDisk disk;
        QVERIFY(disk.fillAt(QFileInfo(path).size()));
        for (int i = 1; i <= written; ++i)
            writer.write(eventAt(i));
        QCOMPARE(writer.heldCount(), JournalWriter::heldLimit);
        QCOMPARE(writer.lostCount(), 7);
    }
    // A new line once there is room: the held ones first, then the note.
    QCOMPARE(writer.write(eventAt(written + 1)), JournalWriter::Result::Written);
    const QList<journal::Event> events = journal::parse(readBytes(path));
    QCOMPARE(events.size(), 1 + JournalWriter::heldLimit + 2);
    // The oldest went; the kept ones are in their order.
    QCOMPARE(events[1], eventAt(8));
    QCOMPARE(events[JournalWriter::heldLimit], eventAt(written));
    QCOMPARE(events[JournalWriter::heldLimit + 1].text,
             QStringLiteral("Journal de nouveau écrit : 1000 lignes écrites en retard, 7 perdues"));
    QCOMPARE(events.last(), eventAt(written + 1));
}

void TestFullDisk::engineKeepsTheJournalOfAFullPeriod_data()
{
    QTest::addColumn<int>("room"); // bytes free past the journal when it fills

    QTest::newRow("full at once") << 0;
    QTest::newRow("half a line free") << 30;
}

// Five setpoints written while the disk is full: the journal keeps them and
// writes them once space is back; the monitor and the status bar said the
// journal was not written meanwhile.
void TestFullDisk::engineKeepsTheJournalOfAFullPeriod()
{
    QFETCH(int, room);
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    PtyServer server(options);
    server.setSpeedUp(0.0);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    ControllerLink link;
    AcquisitionEngine engine(link);
    QStringList trace;
    connect(&engine, &AcquisitionEngine::trace, this, [&](const QString &l) { trace << l; });
    QSignalSpy notWritten(&engine, &AcquisitionEngine::dataFileNotWritten);
    QSignalSpy writtenAgain(&engine, &AcquisitionEngine::dataFilesWritten);
    QVERIFY(engine.start(options.linkPath));
    engine.runCycle();
    const QString path = engine.journalFileName();
    const QByteArray before = readBytes(path);
    QVERIFY(!before.isEmpty());
    {
        FullDisk disk;
        // The log is longer than the journal: it fails too, as on a full disk.
        QVERIFY(disk.fillAt(before.size() + room));
        for (int i = 0; i < 5; ++i) {
            PendingRequests setpoint;
            setpoint.setpoint = 30.0 + i;
            engine.runCycle(setpoint);
        }
        QCOMPARE(readBytes(path), before);
        QVERIFY(trace.contains(datafiles::writeErrorLine(path)
                               + QStringLiteral(" : lignes du journal gardées en mémoire")));
        QVERIFY(trace.contains(datafiles::writeErrorLine(path)));
        bool journalNamed = false;
        for (const QList<QVariant> &signal : notWritten)
            journalNamed = journalNamed || signal[0].toString() == path;
        QVERIFY(journalNamed);
        QCOMPARE(writtenAgain.size(), 0);
    }
    trace.clear();
    engine.runCycle();
    QCOMPARE(writtenAgain.size(), 1);
    QVERIFY(trace.contains(QStringLiteral("==> Journal de nouveau écrit : ") + path));
    engine.stop();

    const QByteArray bytes = readBytes(path);
    QVERIFY(bytes.startsWith(before));
    QString bad;
    QVERIFY2(everyLineWhole(bytes, &bad), qPrintable(bad));
    QStringList texts;
    for (const journal::Event &event : journal::parse(bytes))
        texts << event.text;
    const QStringList setpoints = texts.filter(QStringLiteral("Consigne"));
    QCOMPARE(setpoints,
             (QStringList{"Consigne 30 : écrite", "Consigne 31 : écrite", "Consigne 32 : écrite",
                          "Consigne 33 : écrite", "Consigne 34 : écrite"}));
    // The data files' failure, held too, then the note, then the recovery.
    QVERIFY(texts.contains(QStringLiteral("Erreur d'écriture des fichiers de données")));
    QVERIFY2(texts.contains(QStringLiteral(
                     "Journal de nouveau écrit : 6 lignes écrites en retard, 0 perdue")),
             qPrintable(texts.join('|')));
    QCOMPARE(texts.last(), QStringLiteral("Acquisition arrêtée après 7 cycles"));
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_core_fulldisk.moc"
