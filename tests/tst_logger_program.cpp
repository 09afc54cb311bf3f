// The logger's setpoint program options, run as the executable: a program
// that cannot run ends it with exit 2 and the reason before the port is
// opened; one that can reaches the controller from its first cycle, and a
// hand on the front panel suspends it.
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <bit>

using loggerprocess::runLogger;
using loggerprocess::savedRun;
using loggerprocess::valuesOf;

class TestLoggerProgram : public QObject
{
    Q_OBJECT

private slots:
    void badProgramEndsBeforeThePort_data();
    void badProgramEndsBeforeThePort();
    void firstCycleReachesTheController_data();
    void firstCycleReachesTheController();
    void setpointBeyond500();
    void frontPanelSuspends();
};

void TestLoggerProgram::badProgramEndsBeforeThePort_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QByteArray badDwell = R"({"format": 1, "nom": "p", "segments": [
        {"type": "saut", "cible": 50}, {"type": "palier", "duree": "2 h"}]})";
    QTest::newRow("a dwell without hh:mm:ss")
            << badDwell << QStringList{"--program", "p.json"}
            << "kolvane-logger : Programme p.json : Segment 2 (palier) : le champ « duree » doit "
               "être une durée hh:mm:ss";
    QTest::newRow("no such file") << QByteArray() << QStringList{"--program", "absent.json"}
                                  << "kolvane-logger : Le programme absent.json n'existe pas.";
    QTest::newRow("--exit-at-end alone")
            << QByteArray() << QStringList{"--exit-at-end"}
            << "kolvane-logger : --exit-at-end n'a de sens qu'avec --program ou --resume";
}

void TestLoggerProgram::badProgramEndsBeforeThePort()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (!content.isEmpty())
        writeBytes(folder.filePath("p.json"), content);
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    const loggerprocess::Run run = runLogger(
            folder.path(), QStringList{"--port", server.slavePath(), "--delay", "5"} + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // Nothing reached the controller, and no acquisition began.
    QCOMPARE(server.counters().frames, 0u);
    QVERIFY(!QDir(folder.filePath("data")).exists()
            || QDir(folder.filePath("data")).entryList(QDir::Files).isEmpty());
}

// A program that ends in its first cycle: the controller holds what it
// decided, end action included, read back from the simulator.
void TestLoggerProgram::firstCycleReachesTheController_data()
{
    QTest::addColumn<QByteArray>("segments");
    QTest::addColumn<double>("setpoint");
    QTest::addColumn<bool>("manual");

    QTest::newRow("one step") << QByteArray(R"({"type": "saut", "cible": 30})") << 30.0 << false;
    QTest::newRow("step then manual") << QByteArray(R"({"type": "saut", "cible": 30},
                             {"type": "fin", "action": "manuel", "puissance": 0})")
                                      << 30.0 << true;
    QTest::newRow("step then a setpoint") << QByteArray(R"({"type": "saut", "cible": 30},
                             {"type": "fin", "action": "consigne", "valeur": 35})")
                                          << 35.0 << false;
}

void TestLoggerProgram::firstCycleReachesTheController()
{
    QFETCH(QByteArray, segments);
    QFETCH(double, setpoint);
    QFETCH(bool, manual);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(folder.filePath("p.json"),
               R"({"format": 1, "nom": "Court", "segments": [)" + segments + "]}");
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const loggerprocess::Run run = runLogger(folder.path(),
                                             {"--port", server.slavePath(), "--delay", "5",
                                              "--quiet", "--program", "p.json", "--exit-at-end"},
                                             60000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(server.model().targetSetpoint(), setpoint);
    QCOMPARE(server.model().mode(),
             manual ? ControllerModel::Mode::Manual : ControllerModel::Mode::Automatic);
    if (manual)
        QCOMPARE(server.model().targetOutput(), 0.0);
    QVERIFY(!savedRun(folder.path())->interrupted());
}

// consigne_max = 1200: a program's 850 °C goes on the wire as the exact
// IEEE-754 float of 850; at the default limits the file is refused.
void TestLoggerProgram::setpointBeyond500()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(folder.filePath("trempe.json"), R"({"format": 1, "nom": "Trempe",
        "segments": [{"type": "saut", "cible": 850}]})");
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QStringList arguments{"--port",  server.slavePath(), "--delay",     "5",
                                "--quiet", "--program",        "trempe.json", "--exit-at-end"};
    const loggerprocess::Run refused = runLogger(folder.path(), arguments, 30000);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("doit être entre 0 et 500 °C (il vaut 850)")),
             qPrintable(refused.err));

    QDir(folder.path()).mkpath("config");
    writeBytes(folder.filePath("config/config_liaison.ini"), "consigne_max = 1200\n");
    const loggerprocess::Run run = runLogger(folder.path(), arguments, 60000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QList<double> written
            = valuesOf(server.model().journal(), modbus::Parameter::TargetSetpoint);
    QCOMPARE(written, QList<double>{850.0});
    QCOMPARE(std::bit_cast<quint32>(float(written.first())), 0x44548000u);
}

// A setpoint set at the front panel during a dwell: the program is
// suspended with its journal line and writes nothing over it.
void TestLoggerProgram::frontPanelSuspends()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(folder.filePath("palier.json"), R"({"format": 1, "nom": "Palier",
        "segments": [{"type": "saut", "cible": 22}, {"type": "palier", "duree": "01:00:00"}]})");
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QProcess logger;
    logger.setWorkingDirectory(folder.path());
    logger.start(
            loggerprocess::quickLogger,
            {"--port", server.slavePath(), "--delay", "5", "--quiet", "--program", "palier.json"});
    QVERIFY(logger.waitForStarted(5000));
    const auto stop = qScopeGuard([&] {
        logger.terminate();
        logger.waitForFinished(15000);
    });
    QString err;
    const auto said = [&](const QString &text) {
        err += QString::fromUtf8(logger.readAllStandardError());
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("segment 2 (palier)")), 30000);
    // The program's own 22 °C first, then the hand on the panel.
    QTRY_COMPARE_WITH_TIMEOUT(server.model().targetSetpoint(), 22.0, 30000);
    server.withModel([](ControllerModel &model) { model.setPanelSetpoint(250); });
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("Programme « Palier » suspendu : consigne "
                                                 "modifiée hors de kolvane (250 °C)")),
                             30000);
    // Two whole cycles more (six reads each), and not one write.
    const quint64 writes = server.model().writeCount();
    const quint64 frames = server.counters().frames;
    QTRY_VERIFY_WITH_TIMEOUT(server.counters().frames >= frames + 13, 30000);
    QCOMPARE(server.model().writeCount(), writes);
    QCOMPARE(server.model().targetSetpoint(), 250.0);
}

QTEST_GUILESS_MAIN(TestLoggerProgram)
#include "tst_logger_program.moc"
