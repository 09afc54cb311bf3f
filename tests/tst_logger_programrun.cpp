// A three-segment program run end to end on the simulator: the ramp held
// back by a slow furnace, the logger killed during the dwell and resumed,
// the end action; read back from the simulator's journal of accepted writes
// and from both acquisitions' journals.
#include "acquisition/journal.h"
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using loggerprocess::savedRun;
using loggerprocess::valuesOf;

class TestLoggerProgramRun : public QObject
{
    Q_OBJECT

private slots:
    void programRunsKilledAndResumed();
};

// The furnace heats at 1 °C/s (2.5 °C/min of the simulator's time, 24
// times faster than real time), the program's first ramp asks 3 °C/s with
// a 2 °C band: it holds. The logger, cycling once a second, is killed during
// the dwell, resumed, and ends the program in "Manuel" at 0 %.
void TestLoggerProgramRun::programRunsKilledAndResumed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    writeBytes(folder.filePath("trois.json"), R"({"format": 1, "nom": "Trois segments",
        "maintien": {"ecart": 2, "sens": "bande"},
        "segments": [
            {"type": "rampe", "cible": 25, "vitesse": 180},
            {"type": "palier", "duree": "00:00:03"},
            {"type": "rampe", "cible": 22, "duree": "00:00:03"},
            {"type": "fin", "action": "manuel", "puissance": 0}]})");
    ServerOptions options;
    options.speedUp = 24.0;
    PtyServer server(options);
    server.withModel([](ControllerModel &model) { model.setRateLimits(2.5, 0.0); });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QStringList common{"--port", server.slavePath(), "--delay", "5", "--quiet"};

    QProcess first;
    first.setWorkingDirectory(folder.path());
    first.start(loggerprocess::quickLogger, common + QStringList{"--program", "trois.json"});
    QVERIFY(first.waitForStarted(5000));
    // Killed once the dwell has run a cycle or two.
    QTRY_VERIFY_WITH_TIMEOUT(savedRun(folder.path()) && savedRun(folder.path())->state.segment == 1
                                     && savedRun(folder.path())->state.timeInSegment >= 1,
                             120000);
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    const QString firstErr = QString::fromUtf8(first.readAllStandardError());
    const double killedAt = server.model().time();
    const std::optional<program::SavedRun> killed = savedRun(folder.path());
    QVERIFY(killed && killed->interrupted());
    QVERIFY2(firstErr.contains("en attente au segment 1 (rampe)"), qPrintable(firstErr));
    QVERIFY2(firstErr.contains("la mesure est revenue dans la bande"), qPrintable(firstErr));
    // The furnace lagged: the ramp took longer than its 1.7 s.
    QVERIFY2(killed->state.timeHeld >= 2, qPrintable(QString::number(killed->state.timeHeld)));
    // The ramp writes every cycle; the encoding of its values is a debug
    // trace, for --verbose only.
    QVERIFY2(!firstErr.contains("centiemes = ") && !firstErr.contains("en hexa = "),
             qPrintable(firstErr));

    const QList<ControllerModel::JournalEntry> before = server.model().journal();
    const QList<double> rampUp = valuesOf(before, modbus::Parameter::TargetSetpoint);
    QVERIFY(rampUp.size() >= 3);
    QVERIFY2(std::abs(rampUp.first() - 20.0) < 1.0, qPrintable(QString::number(rampUp.first())));
    QCOMPARE(rampUp.last(), 25.0);
    for (qsizetype i = 1; i < rampUp.size(); ++i)
        QVERIFY(rampUp[i] > rampUp[i - 1]);

    QProcess second;
    second.setWorkingDirectory(folder.path());
    second.start(loggerprocess::quickLogger,
                 common + QStringList{"--resume", "--exit-at-end", "--verbose"});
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

    // After the resume: the dwell's 25 °C again (a new controller may have
    // lost it), then the ramp down, never the ramp up again.
    const QList<ControllerModel::JournalEntry> journal = server.model().journal();
    const QList<double> after = valuesOf(journal, modbus::Parameter::TargetSetpoint, killedAt);
    QVERIFY(after.size() >= 3);
    QCOMPARE(after.first(), 25.0);
    QCOMPARE(after.last(), 22.0);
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
    QVERIFY(events.filter("segment 3 (rampe), rampe vers 22 °C en 00:00:03").size() == 1);
    QVERIFY(events.filter("terminé : passage en Manuel").size() == 1);
}

QTEST_GUILESS_MAIN(TestLoggerProgramRun)
#include "tst_logger_programrun.moc"
