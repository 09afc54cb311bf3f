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

QTEST_GUILESS_MAIN(TestLoggerProgram)
#include "tst_logger_program.moc"
