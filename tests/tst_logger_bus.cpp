// kolvane-logger on a bus of three controllers served by the simulator on
// one terminal, as a child process: one reading line per controller, its
// name first, each in the single controller's format; each controller's
// files in data/<name>/; --controleur keeps one; --program NAME=FILE runs a
// program on that controller only.
#include "link/modbus.h"
#include "program/program.h"
#include "program/savedrun.h"
#include "record/seal.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// One second of --delay is 200 ms there: "--delay 5" cycles once a second.
const QString loggerPath = QStringLiteral(KOLVANE_QUICK_LOGGER);

// "31/12/2026 09:15:05  cycle 3  PV 25.3  wSP 25.3  tSP 30  T_OP 0  wOP 12.5
// Automatique  connecté": the single controller's line, after the name.
const QRegularExpression readingLine(QStringLiteral(
        R"(^(four\d)  \d\d/\d\d/\d{4} \d\d:\d\d:\d\d  cycle (\d+)  PV \S+  wSP \S+  tSP \S+  )"
        R"(T_OP \S+  wOP \S+  (Automatique|Manuel|Error)  (connecté|régulateur muet)$)"));

struct Logger
{
    QProcess process;
    QByteArray out;
    QByteArray err;

    Logger()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
    }
    QStringList lines() const
    {
        QStringList all = QString::fromUtf8(out).split(QLatin1Char('\n'));
        all.removeAll(QString());
        return all;
    }
    bool stop()
    {
        ::kill(pid_t(process.processId()), SIGINT);
        const bool ended = process.waitForFinished(15000);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

} // namespace

class TestLoggerBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneLinePerController();
    void oneControllerAlone();
    void eachControllersPartsAsASingleOnes();
    void exitAtEndOnceEveryProgramHasEnded();

private:
    TemporaryCurrentDir m_dir;
    std::unique_ptr<PtyServer> m_server;
};

void TestLoggerBus::init()
{
    m_dir.enter();
    ServerOptions options;
    options.linkPath = QDir::current().absoluteFilePath(QStringLiteral("bus"));
    options.slaveIds = {1, 2, 3};
    options.wireTiming = true;
    m_server = std::make_unique<PtyServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    writeBytes(QStringLiteral("config/config_regulateurs.ini"),
               "[four1]\nadresse = 1\nnom = Four de trempe\n[four2]\nadresse = 2\n"
               "[four3]\nadresse = 3\n");
    writeBytes(QStringLiteral("config/config_liaison.ini"), "lecture_groupee = oui\n");
    writeBytes(QStringLiteral("recuit.json"),
               R"({"format": 1, "nom": "Recuit", "segments": [{"type": "rampe", "cible": 300, )"
               R"("vitesse": 5}, {"type": "fin", "action": "maintenir"}]})");
}

void TestLoggerBus::cleanup()
{
    m_server.reset();
    m_dir.leave();
}

void TestLoggerBus::oneLinePerController()
{
    Logger logger;
    logger.process.start(loggerPath,
                         {QStringLiteral("--port"), m_server->linkPath(), QStringLiteral("--delay"),
                          QStringLiteral("5"), QStringLiteral("--program"),
                          QStringLiteral("four2=recuit.json")});
    // The start's round, then one round after the delay.
    QTRY_VERIFY_WITH_TIMEOUT(logger.lines().size() >= 6, 20000);
    QVERIFY(logger.stop());

    const QStringList lines = logger.lines();
    for (int i = 0; i < 6; ++i) {
        const QRegularExpressionMatch m = readingLine.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(m.captured(1), QStringLiteral("four%1").arg(i % 3 + 1));
        QCOMPARE(m.captured(2).toInt(), i / 3);
        QCOMPARE(m.captured(4), QStringLiteral("connecté"));
    }
    const QString err = QString::fromUtf8(logger.err);
    QVERIFY2(err.contains(QStringLiteral("[four2] Date et heure de départ")), qPrintable(err));
    // Each controller's own health at the end.
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(err.contains(QStringLiteral("four%1  Bilan de la liaison : réponses ").arg(i)),
                 qPrintable(err));

    for (const QString &name :
         {QStringLiteral("four1"), QStringLiteral("four2"), QStringLiteral("four3")}) {
        const QString folder = QStringLiteral("data/") + name;
        QCOMPARE(acquisitionLogs(folder).size(), 1);
        QVERIFY(QFile::exists(folder + QStringLiteral("/data_2704_current.txt")));
    }
    QVERIFY(acquisitionLogs(QStringLiteral("data")).isEmpty());
    // The program ran on four2: its setpoint there, its saved run in its folder.
    QVERIFY(QFile::exists(QStringLiteral("data/four2/programme_en_cours.json")));
    QVERIFY(!QFile::exists(QStringLiteral("data/four1/programme_en_cours.json")));
    QVERIFY(!m_server->model(2).journal().isEmpty());
    QVERIFY(m_server->model(1).journal().isEmpty());
    QVERIFY(m_server->model(3).journal().isEmpty());
    QVERIFY2(err.contains(QStringLiteral("[four2] ==> Programme « Recuit » démarré")),
             qPrintable(err));
}

void TestLoggerBus::oneControllerAlone()
{
    Logger logger;
    logger.process.start(loggerPath,
                         {QStringLiteral("--port"), m_server->linkPath(), QStringLiteral("--delay"),
                          QStringLiteral("5"), QStringLiteral("--controleur"),
                          QStringLiteral("four3")});
    QTRY_VERIFY_WITH_TIMEOUT(logger.lines().size() >= 1, 15000);
    QVERIFY(logger.stop());
    for (const QString &line : logger.lines())
        QVERIFY2(line.startsWith(QStringLiteral("four3  ")), qPrintable(line));
    QCOMPARE(acquisitionLogs(QStringLiteral("data/four3")).size(), 1);
    QVERIFY(!QDir(QStringLiteral("data/four1")).exists());
    QVERIFY(!QDir(QStringLiteral("data/four2")).exists());
}

bool modeWritten(const ControllerModel &model)
{
    for (const ControllerModel::JournalEntry &entry : model.journal())
        if (entry.firstRegister == modbus::registerOf(modbus::Parameter::OperatingMode))
            return true;
    return false;
}

void TestLoggerBus::eachControllersPartsAsASingleOnes()
{
    // The common alarms cut the heating; four1's own high alarm, above the
    // usual range but within its setpoints, watches without cutting.
    writeBytes(QStringLiteral("config/config_liaison.ini"),
               "lecture_groupee = oui\nconsigne_max = 3000\n");
    writeBytes(QStringLiteral("config/config_alarmes.ini"),
               "[haute]\nseuil = 10\ndelai = 0\nsecurite = oui\n");
    writeBytes(QStringLiteral("config/four1/config_alarmes.ini"), "[haute]\nseuil = 2500\n");
    Logger logger;
    logger.process.start(loggerPath,
                         {QStringLiteral("--port"), m_server->linkPath(), QStringLiteral("--delay"),
                          QStringLiteral("5"), QStringLiteral("--program"),
                          QStringLiteral("four2=recuit.json"), QStringLiteral("--charge"),
                          QStringLiteral("Ressorts")});
    QTRY_VERIFY_WITH_TIMEOUT(logger.lines().size() >= 6, 20000);
    QVERIFY(logger.stop());
    const QString err = QString::fromUtf8(logger.err);

    // four1's file read with the setpoints' range: taken, nothing cut.
    QVERIFY2(!err.contains(QStringLiteral("[four1] ==> ") + QStringLiteral("config/four1")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("[four1] ==> Alarmes surveillées : ")), qPrintable(err));
    QVERIFY(!modeWritten(m_server->model(1)));
    QVERIFY(modeWritten(m_server->model(2)));
    QVERIFY(modeWritten(m_server->model(3)));
    // four2's program was suspended by its own cut, four2's only.
    QVERIFY2(err.contains(QStringLiteral("[four2] ==> Mise en sécurité")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("[four1] ==> Mise en sécurité")), qPrintable(err));
    // Its run's record in its own folder, with the load of the command line.
    const QStringList runs
            = QDir(QStringLiteral("data/four2/runs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(runs.size(), 1);
    QVERIFY(readBytes(QStringLiteral("data/four2/runs/%1/run.json").arg(runs.first()))
                    .contains("Ressorts"));
    QVERIFY(!QDir(QStringLiteral("data/runs")).exists());
    QVERIFY(!QDir(QStringLiteral("data/four1/runs")).exists());
    // Every log and journal sealed beside it, and intact.
    for (const QString &name :
         {QStringLiteral("four1"), QStringLiteral("four2"), QStringLiteral("four3")}) {
        const QDir folder(QStringLiteral("data/") + name);
        const QStringList files = folder.entryList({QStringLiteral("data_2704_20*.txt")});
        QCOMPARE(files.size(), 2); // the log and its journal
        for (const QString &file : files) {
            const seal::Verdict verdict = seal::verify(folder.filePath(file));
            QVERIFY2(verdict.status == seal::Verdict::Status::Intact, qPrintable(verdict.text));
        }
    }
}

// four2's interrupted run is abandoned at once, which fails it; four1's
// program runs to its end all the same, and only then does the logger
// exit, with the failure's status.
void TestLoggerBus::exitAtEndOnceEveryProgramHasEnded()
{
    program::SavedRun run;
    run.file = QStringLiteral("recuit.json");
    run.program = *program::parse(R"({"format": 1, "nom": "Recuit", "reprise": "abandon",
        "segments": [{"type": "rampe", "cible": 50, "vitesse": 1},
                     {"type": "palier", "duree": "01:00:00"},
                     {"type": "fin", "action": "consigne", "valeur": 20}]})")
                           .program;
    run.state.segment = 1;
    run.state.segmentStart = 50;
    run.state.timeInSegment = 600;
    run.savedAt = QDateTime::currentDateTime();
    QString error;
    QVERIFY2(program::saveRun(run, QStringLiteral("data/four2/programme_en_cours.json"), &error),
             qPrintable(error));
    writeBytes(QStringLiteral("court.json"),
               R"({"format": 1, "nom": "Court", "segments": [{"type": "saut", "cible": 25},
                  {"type": "palier", "duree": "00:00:10"}, {"type": "fin"}]})");
    Logger logger;
    logger.process.start(loggerPath,
                         {QStringLiteral("--port"), m_server->linkPath(), QStringLiteral("--delay"),
                          QStringLiteral("5"), QStringLiteral("--quiet"),
                          QStringLiteral("--resume"), QStringLiteral("--program"),
                          QStringLiteral("four1=court.json"), QStringLiteral("--exit-at-end")});
    QVERIFY(logger.process.waitForFinished(60000));
    logger.err += logger.process.readAllStandardError();
    const QString err = QString::fromUtf8(logger.err);
    QCOMPARE(logger.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(logger.process.exitCode() == 3, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("[four2] ==> Programme « Recuit » abandonné")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("[four1] ==> Programme « Court » terminé")),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestLoggerBus)
#include "tst_logger_bus.moc"
