// The logger's setpoint program options, run as the executable: a program
// that cannot run ends it with exit 2 and the reason before the port is
// opened, and an interrupted run is pointed out.
#include "acquisition/journal.h"
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <csignal>

namespace {

const QString loggerPath = QStringLiteral(KOLVANE_LOGGER);

struct Run
{
    int exitCode = -1;
    QString err;
};

// Runs the logger in folder with arguments; it is stopped after stopAfterMs
// if it is still running (0: wait for it to end by itself).
Run runLogger(const QString &folder, const QStringList &arguments, int stopAfterMs = 0)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(loggerPath, arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (stopAfterMs > 0 && !process.waitForFinished(stopAfterMs))
        process.terminate();
    process.waitForFinished(15000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestLoggerProgram : public QObject
{
    Q_OBJECT

private slots:
    void badProgramEndsBeforeThePort_data();
    void badProgramEndsBeforeThePort();
    void interruptedRunIsPointedOut();
    void programRunsKilledAndResumed();
    void firstCycleReachesTheController_data();
    void firstCycleReachesTheController();
    void sameProgramResumes();
    void abandonExitsWithThree();
    void usr1Resumes();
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

    const Run run = runLogger(
            folder.path(), QStringList{"--port", server.slavePath(), "--delay", "5"} + arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // Nothing reached the controller, and no acquisition began.
    QCOMPARE(server.counters().frames, 0u);
    QVERIFY(!QDir(folder.filePath("data")).exists()
            || QDir(folder.filePath("data")).entryList(QDir::Files).isEmpty());
}

void TestLoggerProgram::interruptedRunIsPointedOut()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    program::SavedRun run;
    run.program = *program::parse(R"({"format": 1, "nom": "Recuit", "segments": [
        {"type": "rampe", "cible": 50, "vitesse": 1}, {"type": "palier", "duree": "01:00:00"}]})")
                           .program;
    run.state.segment = 1;
    QString error;
    QVERIFY(program::saveRun(run, folder.filePath(program::savedRunPath), &error));

    // A port that does not exist: the logger says its piece and fails to start.
    const Run plain = runLogger(folder.path(), {"--port", "/dev/kolvane-none", "--quiet"});
    QVERIFY2(plain.err.contains(QStringLiteral("Le programme « Recuit » au segment 2 (palier) a "
                                               "été interrompu ; --resume le reprend.")),
             qPrintable(plain.err));
    writeBytes(folder.filePath("autre.json"),
               R"({"format": 1, "nom": "Autre", "segments": [{"type": "saut", "cible": 30}]})");
    const Run replaced = runLogger(
            folder.path(), {"--port", "/dev/kolvane-none", "--quiet", "--program", "autre.json"});
    QVERIFY2(replaced.err.contains(QStringLiteral("Le programme « Recuit » au segment 2 (palier), "
                                                  "interrompu, est remplacé par celui de "
                                                  "autre.json.")),
             qPrintable(replaced.err));
    const Run resumed
            = runLogger(folder.path(), {"--port", "/dev/kolvane-none", "--quiet", "--resume"});
    QVERIFY2(resumed.err.contains(
                     QStringLiteral("Reprise du programme « Recuit » au segment 2 (palier).")),
             qPrintable(resumed.err));
}

namespace {

// Reads what the saved run says, or nothing yet.
std::optional<program::SavedRun> savedRun(const QString &folder)
{
    QString error;
    return program::loadRun(QDir(folder).filePath(program::savedRunPath), &error);
}

QList<double> valuesOf(const QList<ControllerModel::JournalEntry> &journal, modbus::Parameter p,
                       double from = 0.0, double to = 1e18)
{
    QList<double> values;
    for (const ControllerModel::JournalEntry &entry : journal)
        if (entry.firstRegister == modbus::registerOf(p) && entry.time >= from && entry.time < to)
            values.append(entry.value);
    return values;
}

} // namespace

// The furnace heats at 0.5 °C/s (2.5 °C/min of the simulator's time, twelve
// times faster than real time), the program's first ramp asks 1.5 °C/s with
// a 2 °C band: it holds. The logger is killed during the dwell, resumed,
// and ends the program in "Manuel" at 0 %.
void TestLoggerProgram::programRunsKilledAndResumed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(folder.filePath("trois.json"), R"({"format": 1, "nom": "Trois segments",
        "maintien": {"ecart": 2, "sens": "bande"},
        "segments": [
            {"type": "rampe", "cible": 35, "vitesse": 90},
            {"type": "palier", "duree": "00:00:15"},
            {"type": "rampe", "cible": 25, "duree": "00:00:15"},
            {"type": "fin", "action": "manuel", "puissance": 0}]})");
    ServerOptions options;
    options.speedUp = 12.0;
    PtyServer server(options);
    server.withModel([](ControllerModel &model) { model.setRateLimits(2.5, 0.0); });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QStringList common{"--port", server.slavePath(), "--delay", "5", "--quiet"};

    QProcess first;
    first.setWorkingDirectory(folder.path());
    first.start(loggerPath, common + QStringList{"--program", "trois.json"});
    QVERIFY(first.waitForStarted(5000));
    // Killed once the dwell has run a cycle or two.
    QTRY_VERIFY_WITH_TIMEOUT(savedRun(folder.path()) && savedRun(folder.path())->state.segment == 1
                                     && savedRun(folder.path())->state.timeInSegment >= 5,
                             120000);
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    const QString firstErr = QString::fromUtf8(first.readAllStandardError());
    const double killedAt = server.model().time();
    const std::optional<program::SavedRun> killed = savedRun(folder.path());
    QVERIFY(killed && killed->interrupted());
    QVERIFY2(firstErr.contains("en attente au segment 1 (rampe)"), qPrintable(firstErr));
    QVERIFY2(firstErr.contains("la mesure est revenue dans la bande"), qPrintable(firstErr));
    // The furnace lagged: the ramp took longer than its 10 s.
    QVERIFY(killed->state.timeHeld >= 5);
    // The ramp writes every cycle; the encoding of its values is a debug
    // trace, for --verbose only.
    QVERIFY2(!firstErr.contains("centiemes = ") && !firstErr.contains("en hexa = "),
             qPrintable(firstErr));

    const QList<ControllerModel::JournalEntry> before = server.model().journal();
    const QList<double> rampUp = valuesOf(before, modbus::Parameter::TargetSetpoint);
    QVERIFY(rampUp.size() >= 3);
    QVERIFY2(std::abs(rampUp.first() - 20.0) < 1.0, qPrintable(QString::number(rampUp.first())));
    QCOMPARE(rampUp.last(), 35.0);
    for (qsizetype i = 1; i < rampUp.size(); ++i)
        QVERIFY(rampUp[i] > rampUp[i - 1]);

    QProcess second;
    second.setWorkingDirectory(folder.path());
    second.start(loggerPath, common + QStringList{"--resume", "--exit-at-end", "--verbose"});
    QVERIFY(second.waitForStarted(5000));
    QVERIFY(second.waitForFinished(180000));
    const QString secondErr = QString::fromUtf8(second.readAllStandardError());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, qPrintable(secondErr));
    QVERIFY2(secondErr.contains("Reprise du programme « Trois segments » au segment 2 (palier)."),
             qPrintable(secondErr));
    // Asked for, the debug trace comes: one encoding per write.
    QVERIFY2(secondErr.contains("\ncentiemes = ") && secondErr.contains("\nen hexa = "),
             qPrintable(secondErr));
    QVERIFY2(secondErr.contains("Programme « Trois segments » terminé : passage en Manuel à 0 % "
                                "de puissance."),
             qPrintable(secondErr));

    // After the resume: the dwell's 35 °C again (a new controller may have
    // lost it), then the ramp down, never the ramp up again.
    const QList<ControllerModel::JournalEntry> journal = server.model().journal();
    const QList<double> after = valuesOf(journal, modbus::Parameter::TargetSetpoint, killedAt);
    QVERIFY(after.size() >= 3);
    QCOMPARE(after.first(), 35.0);
    QCOMPARE(after.last(), 25.0);
    for (qsizetype i = 1; i < after.size(); ++i)
        QVERIFY(after[i] < after[i - 1]);
    // The end action: the power first, then "Manuel".
    QCOMPARE(journal.at(journal.size() - 2).firstRegister,
             modbus::registerOf(modbus::Parameter::TargetOutput));
    QCOMPARE(journal.at(journal.size() - 2).value, 0.0);
    QCOMPARE(journal.last().firstRegister, modbus::registerOf(modbus::Parameter::OperatingMode));
    QCOMPARE(journal.last().value, 2.0);
    QCOMPARE(server.model().mode(), ControllerModel::Mode::Manual);
    QVERIFY(!savedRun(folder.path())->interrupted());

    // Both acquisitions' journals hold the program's events.
    QStringList events;
    for (const QString &name : QDir(folder.filePath("data")).entryList({"*_journal.txt"}))
        for (const journal::Event &event :
             journal::parse(readBytes(folder.filePath("data/" + name))))
            if (event.kind == QLatin1String("programme"))
                events.append(event.text);
    QVERIFY2(events.filter("démarré depuis").size() == 1, qPrintable(events.join('\n')));
    QVERIFY(events.filter("en attente au segment 1").size() >= 1);
    QVERIFY(events.filter("repris au segment 2 (palier)").size() == 1);
    QVERIFY(events.filter("segment 3 (rampe), rampe vers 25 °C en 00:00:15").size() == 1);
    QVERIFY(events.filter("terminé : passage en Manuel").size() == 1);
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
    const Run run = runLogger(folder.path(),
                              {"--port", server.slavePath(), "--delay", "5", "--quiet", "--program",
                               "p.json", "--exit-at-end"},
                              60000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(server.model().targetSetpoint(), setpoint);
    QCOMPARE(server.model().mode(),
             manual ? ControllerModel::Mode::Manual : ControllerModel::Mode::Automatic);
    if (manual)
        QCOMPARE(server.model().targetOutput(), 0.0);
    QVERIFY(!savedRun(folder.path())->interrupted());
}

namespace {

const QByteArray dwellProgram = R"({"format": 1, "nom": "Recuit", "reprise": "%1",
    "segments": [{"type": "rampe", "cible": 50, "vitesse": 1},
                 {"type": "palier", "duree": "01:00:00"},
                 {"type": "fin", "action": "consigne", "valeur": 20}]})";

// An interrupted run of dwellProgram, 10 minutes into its dwell.
void saveInterrupted(const QString &folder, const QByteArray &json)
{
    program::SavedRun run;
    run.file = QStringLiteral("recuit.json");
    run.program = *program::parse(json).program;
    run.state.segment = 1;
    run.state.segmentStart = 50;
    run.state.timeInSegment = 600;
    run.savedAt = QDateTime::currentDateTime();
    QString error;
    QVERIFY2(program::saveRun(run, QDir(folder).filePath(program::savedRunPath), &error),
             qPrintable(error));
}

} // namespace

// The service is started with --program every time: the same program,
// unfinished, resumes; --restart, or another program, starts over.
void TestLoggerProgram::sameProgramResumes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray json = QByteArray(dwellProgram).replace("%1", "rampe");
    saveInterrupted(folder.path(), json);
    writeBytes(folder.filePath("recuit.json"), json);
    const QStringList none{"--port", "/dev/kolvane-none", "--quiet"};
    const Run same = runLogger(folder.path(), none + QStringList{"--program", "recuit.json"});
    QVERIFY2(same.err.contains(QStringLiteral("Reprise du programme « Recuit » au segment 2 "
                                              "(palier) (--restart le recommence au segment 1).")),
             qPrintable(same.err));
    const Run restart
            = runLogger(folder.path(), none + QStringList{"--program", "recuit.json", "--restart"});
    QVERIFY2(!restart.err.contains(QStringLiteral("Reprise")), qPrintable(restart.err));
    QVERIFY2(restart.err.contains(QStringLiteral("interrompu, est remplacé par celui de "
                                                 "recuit.json")),
             qPrintable(restart.err));
    // The file changed meanwhile: another program.
    writeBytes(folder.filePath("recuit.json"), QByteArray(json).replace("01:00:00", "02:00:00"));
    const Run changed = runLogger(folder.path(), none + QStringList{"--program", "recuit.json"});
    QVERIFY2(changed.err.contains(QStringLiteral("est remplacé par celui de recuit.json")),
             qPrintable(changed.err));
    const Run bad = runLogger(folder.path(), none + QStringList{"--restart"});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY2(bad.err.contains(QStringLiteral("--restart n'a de sens qu'avec --program")),
             qPrintable(bad.err));
}

// "reprise": "abandon" takes the end action at the resume; --exit-at-end
// then ends with status 3.
void TestLoggerProgram::abandonExitsWithThree()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    saveInterrupted(folder.path(), QByteArray(dwellProgram).replace("%1", "abandon"));
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const Run run = runLogger(
            folder.path(),
            {"--port", server.slavePath(), "--delay", "5", "--quiet", "--resume", "--exit-at-end"},
            60000);
    QVERIFY2(run.exitCode == 3, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Programme « Recuit » abandonné : consigne à 20 °C.")),
             qPrintable(run.err));
    QCOMPARE(server.model().targetSetpoint(), 20.0);
    QVERIFY(!savedRun(folder.path())->interrupted());
}

// "reprise": "attendre" holds the controller as it is; kill -USR1 is the
// operator's "Reprendre", which ramps from the controller's target.
void TestLoggerProgram::usr1Resumes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    saveInterrupted(folder.path(), QByteArray(dwellProgram).replace("%1", "attendre"));
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QProcess logger;
    logger.setWorkingDirectory(folder.path());
    logger.start(loggerPath, {"--port", server.slavePath(), "--delay", "5", "--quiet", "--resume"});
    QVERIFY(logger.waitForStarted(5000));
    QString err;
    const auto said = [&](const QString &text) {
        err += QString::fromUtf8(logger.readAllStandardError());
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("en attente de l'opérateur")), 30000);
    QCOMPARE(server.model().writeCount(), 0u);
    ::kill(pid_t(logger.processId()), SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("Programme « Recuit » repris au segment 2 "
                                                 "(palier), la consigne rejoint 50 °C depuis")),
                             30000);
    // A ramp from the simulator's 20 °C, not the dwell's 50 °C at once.
    QTRY_VERIFY_WITH_TIMEOUT(server.model().writeCount() >= 1, 15000);
    QVERIFY2(server.model().targetSetpoint() < 25.0,
             qPrintable(QString::number(server.model().targetSetpoint())));
    logger.terminate();
    QVERIFY(logger.waitForFinished(15000));
    QCOMPARE(logger.exitCode(), 0);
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
    const Run refused = runLogger(folder.path(), arguments, 30000);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("doit être entre 0 et 500 °C (il vaut 850)")),
             qPrintable(refused.err));

    QDir(folder.path()).mkpath("config");
    writeBytes(folder.filePath("config/config_liaison.ini"), "consigne_max = 1200\n");
    const Run run = runLogger(folder.path(), arguments, 60000);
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
            loggerPath,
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
    const quint64 writes = server.model().writeCount();
    QTest::qWait(6000);
    QCOMPARE(server.model().writeCount(), writes);
    QCOMPARE(server.model().targetSetpoint(), 250.0);
}

QTEST_GUILESS_MAIN(TestLoggerProgram)
#include "tst_logger_program.moc"
