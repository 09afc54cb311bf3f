// The journal of the logger on the simulator through kills at random
// instants and through full-disk episodes: how many of its lines are torn,
// lost or written late. The disk fills as it does for the engine's own
// tests: the test lowers the logger's RLIMIT_FSIZE to the journal's size
// (prlimit, which any user may do to their own process), so that every write
// past it fails as on a full file system, and raises it again.
#include "acquisition/journal.h"
#include "sim/ptyserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <random>

#include <sys/resource.h>

namespace {

// A ramp slow enough to write a new setpoint at every cycle for the whole run.
const QByteArray rampProgram = R"({"format": 1, "nom": "Rampe lente",
  "segments": [{"type": "rampe", "cible": 500, "vitesse": 1}]})";

struct Tally
{
    qint64 lines = 0;
    qint64 torn = 0; // not a journal line
    QStringList tornSamples;
};

void tally(const QByteArray &bytes, Tally &t)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!bytes.isEmpty() && bytes.endsWith('\n'))
        lines.removeLast();
    else if (!bytes.isEmpty())
        ++t.torn; // a last line without its end
    for (const QByteArray &line : lines) {
        ++t.lines;
        if (!journal::parseLine(QString::fromLocal8Bit(line))) {
            ++t.torn;
            if (t.tornSamples.size() < 3)
                t.tornSamples << QString::fromLocal8Bit(line.left(80));
        }
    }
}

QStringList journalsIn(const QString &folder)
{
    QStringList paths;
    for (const QString &name : QDir(folder + QStringLiteral("/data"))
                                       .entryList({QStringLiteral("*_journal.txt")}, QDir::Files))
        paths << folder + QStringLiteral("/data/") + name;
    return paths;
}

void startLogger(QProcess &logger, const QString &folder, const QString &port,
                 const QStringList &extra = {})
{
    logger.setWorkingDirectory(folder);
    // A full disk gives EFBIG with the signal ignored, as the engine's tests do.
    logger.setChildProcessModifier([] { std::signal(SIGXFSZ, SIG_IGN); });
    logger.start(QStringLiteral(KOLVANE_LOGGER),
                 QStringList{"--port", port, "--delay", "5", "--quiet"} + extra);
}

bool setFileSizeLimit(qint64 pid, rlim_t soft)
{
    rlimit now{};
    if (::prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &now) != 0)
        return false;
    now.rlim_cur = soft;
    return ::prlimit(pid_t(pid), RLIMIT_FSIZE, &now, nullptr) == 0;
}

} // namespace

class TestSoakJournal : public QObject
{
    Q_OBJECT

public:
    TestSoakJournal()
    {
        // Its hundreds of kills outlast Qt Test's five-minute watchdog on a
        // loaded machine; ctest's own timeout still bounds the run.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    }

private slots:
    void killsAtRandomInstants();
    void fullDiskEpisodes();
};

void TestSoakJournal::killsAtRandomInstants()
{
    const int kills = qEnvironmentVariableIsSet("KOLVANE_SOAK_KILLS")
            ? qEnvironmentVariableIntValue("KOLVANE_SOAK_KILLS")
            : 340;
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile program(folder.filePath(QStringLiteral("rampe.json")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(rampProgram);
    program.close();

    std::mt19937 random(20261231);
    std::uniform_int_distribution<int> instant(0, 1500);
    int killed = 0;
    for (int i = 0; i < kills; ++i) {
        QProcess logger;
        startLogger(logger, folder.path(), server.slavePath(), {"--program", "rampe.json"});
        QVERIFY(logger.waitForStarted(5000));
        QTest::qWait(instant(random));
        // It may only end by the kill: anything else is a start that failed.
        QVERIFY2(logger.state() != QProcess::NotRunning, logger.readAllStandardError().constData());
        logger.kill();
        ++killed;
        QVERIFY(logger.waitForFinished(5000));
    }
    Tally t;
    const QStringList journals = journalsIn(folder.path());
    for (const QString &path : journals) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        tally(file.readAll(), t);
    }
    qInfo("%d kills at random instants (0 to 1.5 s after the start), %lld journals, %lld lines: "
          "%lld torn%s",
          killed, qint64(journals.size()), t.lines, t.torn,
          qPrintable(t.tornSamples.isEmpty() ? QString()
                                             : QStringLiteral(" (") + t.tornSamples.join(" | ")
                                     + QStringLiteral(")")));
    QCOMPARE(t.torn, 0);
}

void TestSoakJournal::fullDiskEpisodes()
{
    const int episodes = 5;
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile program(folder.filePath(QStringLiteral("rampe.json")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(rampProgram);
    program.close();

    QProcess logger;
    logger.setProcessChannelMode(QProcess::MergedChannels);
    startLogger(logger, folder.path(), server.slavePath(), {"--program", "rampe.json"});
    QVERIFY(logger.waitForStarted(5000));
    QString journalPath;
    QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList journals = journalsIn(folder.path());
                journalPath = journals.value(0);
                return !journalPath.isEmpty();
            },
            10000));
    QByteArray said;
    for (int episode = 0; episode < episodes; ++episode) {
        QTest::qWait(7000);
        // No room left past what the journal holds now.
        QVERIFY(setFileSizeLimit(logger.processId(), rlim_t(QFileInfo(journalPath).size())));
        QTest::qWait(16000); // three cycles
        QVERIFY(setFileSizeLimit(logger.processId(), RLIM_INFINITY));
        QVERIFY(logger.state() == QProcess::Running);
    }
    QTest::qWait(7000);
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(15000));
    said = logger.readAll();

    QFile file(journalPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    Tally t;
    tally(bytes, t);
    // Each cycle of the ramp wrote a setpoint: a cycle missing is a line lost.
    QList<qint32> cycles;
    qint64 delayed = 0;
    qint64 lost = 0;
    int notes = 0;
    static const QRegularExpression note(
            QStringLiteral("^Journal de nouveau écrit : (\\d+) lignes? écrites? en retard, "
                           "(\\d+) perdues?$"));
    for (const journal::Event &event : journal::parse(bytes)) {
        if (event.kind == journal::kind::setpoint && event.text.endsWith(QLatin1String("écrite")))
            cycles << event.cycle;
        const QRegularExpressionMatch m = note.match(event.text);
        if (m.hasMatch()) {
            ++notes;
            delayed += m.captured(1).toLongLong();
            lost += m.captured(2).toLongLong();
        }
    }
    int missing = 0;
    for (qsizetype i = 1; i < cycles.size(); ++i)
        missing += qMax(0, cycles[i] - cycles[i - 1] - 1);
    const bool monitorSaid = said.contains("_journal.txt");
    qInfo("%d full-disk episodes: %lld journal lines, %lld torn, %d setpoint cycles missing, "
          "%lld written late, %lld lost (%d recovery lines); the logger said the journal was "
          "not written: %s",
          episodes, t.lines, t.torn, missing, delayed, lost, notes, monitorSaid ? "yes" : "no");
    QCOMPARE(t.torn, 0);
    QCOMPARE(missing, 0);
    QCOMPARE(lost, 0);
    QCOMPARE(notes, episodes);
    QVERIFY(delayed >= episodes);
    QVERIFY(monitorSaid);
}

QTEST_GUILESS_MAIN(TestSoakJournal)
#include "tst_soak_journal.moc"
