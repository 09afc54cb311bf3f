// The resume strategies on the simulator: an interrupted run of a short
// dwell is resumed by the logger after a break during which the furnace
// cooled, and the simulator's journal of accepted writes shows what the
// controller was sent: no setpoint step larger than the holdback's ecart,
// and the dwell's time at temperature after the resume.
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One second of --delay is 200 ms there: "--delay 5" cycles once a second.
const QString loggerPath = QStringLiteral(KOLVANE_QUICK_LOGGER);
constexpr double speedUp = 12.0;
constexpr double dwellSetpoint = 30.0;

struct Write
{
    double seconds; // real seconds, from the simulator's time
    double value;
};

QList<Write> setpointWrites(const QList<ControllerModel::JournalEntry> &journal)
{
    QList<Write> writes;
    for (const ControllerModel::JournalEntry &entry : journal)
        if (entry.firstRegister == modbus::registerOf(modbus::Parameter::TargetSetpoint))
            writes.append({entry.time / speedUp, entry.value});
    return writes;
}

} // namespace

class TestLoggerRecovery : public QObject
{
    Q_OBJECT

private slots:
    // Three groups, which CTest runs as three tests side by side (one per
    // function declared here, without a body).
    void resumesThatRampBack_data();
    void resumesThatRampBack();
    void resumesThatContinue_data();
    void resumesThatContinue();
    void resumesThatHold_data();
    void resumesThatHold();

private:
    static void columns();
    void recoveryAfterABreak();
};

// A 4 s dwell at 30 °C held in a 3 °C band, interrupted 2 s in, resumed
// after a 20 s break with the furnace found at `found`; the end writes 20 °C.
// The logger reads once a second: a ramp back at 60 °C/min writes 1 °C a
// reading, 3 °C for a reading late by 2 s on a loaded machine.
void TestLoggerRecovery::columns()
{
    QTest::addColumn<QByteArray>("strategy"); // the program's top-level keys
    QTest::addColumn<double>("found"); // °C at the resume
    QTest::addColumn<int>("exitCode"); // -1: still waiting, stopped
    QTest::addColumn<double>("soakAfter"); // s of the dwell still to run; <0: none
    QTest::addColumn<QString>("said");
}

void TestLoggerRecovery::resumesThatRampBack_data()
{
    columns();
    QTest::newRow("rampe, cooled: ramps back, the dwell starts again")
            << QByteArray(R"("reprise": {"mode": "rampe", "vitesse": 60})") << 24.0 << 0 << 4.0
            << "le palier recommence (00:00:02 perdues)";
}

void TestLoggerRecovery::resumesThatContinue_data()
{
    columns();
    QTest::newRow("coupure_max, in band: continues, 2 s left")
            << QByteArray(R"("reprise": "attendre", "coupure_max": "00:01:00")") << 29.0 << 0 << 2.0
            << "reprise « continuer » (coupure plus courte que 00:01:00)";
}

void TestLoggerRecovery::resumesThatHold_data()
{
    columns();
    QTest::newRow("attendre: the controller left as it is")
            << QByteArray(R"("reprise": "attendre")") << 24.0 << -1 << -1.0
            << "en attente de l'opérateur : la consigne du régulateur reste à 24 °C";
    QTest::newRow("abandon: the end action at once")
            << QByteArray(R"("reprise": "abandon")") << 24.0 << 3 << -1.0
            << "Programme « Palier » abandonné : consigne à 20 °C.";
}

void TestLoggerRecovery::resumesThatRampBack()
{
    recoveryAfterABreak();
}

void TestLoggerRecovery::resumesThatContinue()
{
    recoveryAfterABreak();
}

void TestLoggerRecovery::resumesThatHold()
{
    recoveryAfterABreak();
}

void TestLoggerRecovery::recoveryAfterABreak()
{
    QFETCH(QByteArray, strategy);
    QFETCH(double, found);
    QFETCH(int, exitCode);
    QFETCH(double, soakAfter);
    QFETCH(QString, said);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray json = R"({"format": 1, "nom": "Palier", )" + strategy + R"(,
        "maintien": {"ecart": 3, "sens": "bande"},
        "segments": [{"type": "rampe", "cible": 30, "vitesse": 60},
                     {"type": "palier", "duree": "00:00:04"},
                     {"type": "fin", "action": "consigne", "valeur": 20}]})";
    const program::ParseResult parsed = program::parse(json);
    QVERIFY2(parsed.program, qPrintable(parsed.error));
    program::SavedRun run;
    run.file = QStringLiteral("palier.json");
    run.program = *parsed.program;
    run.state.segment = 1;
    run.state.segmentStart = dwellSetpoint;
    run.state.timeInSegment = 2;
    run.processValue = dwellSetpoint;
    run.savedAt = QDateTime::currentDateTime().addSecs(-20);
    QString error;
    QVERIFY2(program::saveRun(run, QDir(folder.path()).filePath(program::savedRunPath), &error),
             qPrintable(error));

    ServerOptions options;
    options.speedUp = speedUp;
    PtyServer server(options);
    // The furnace cooled; a controller restarted cold holds the ambient
    // (and the furnace with it), one that rode the break its 30 °C.
    const double kept = found > dwellSetpoint - 3.0 ? dwellSetpoint : found;
    server.withModel([&](ControllerModel &model) {
        model.setPanelSetpoint(kept);
        model.setProcessValue(found);
    });
    QVERIFY2(server.start(&error), qPrintable(error));
    const double resumedAt = server.model().time() / speedUp;

    QProcess logger;
    logger.setWorkingDirectory(folder.path());
    logger.start(
            loggerPath,
            {"--port", server.slavePath(), "--delay", "5", "--quiet", "--resume", "--exit-at-end"});
    QVERIFY(logger.waitForStarted(5000));
    QString err;
    if (exitCode < 0) {
        // A reading or more with nothing written, then stopped.
        QTRY_VERIFY_WITH_TIMEOUT(
                (err += QString::fromUtf8(logger.readAllStandardError())).contains(said), 30000);
        // Two whole cycles more (six reads each), and not one write.
        const quint64 frames = server.counters().frames;
        QTRY_VERIFY_WITH_TIMEOUT(server.counters().frames >= frames + 13, 30000);
        QCOMPARE(server.model().writeCount(), 0u);
        logger.terminate();
        QVERIFY(logger.waitForFinished(15000));
        QCOMPARE(logger.exitCode(), 0);
        qInfo("%s: nothing written, the controller kept %g °C", QTest::currentDataTag(),
              server.model().targetSetpoint());
        return;
    }
    QVERIFY(logger.waitForFinished(90000));
    err = QString::fromUtf8(logger.readAllStandardError());
    QVERIFY2(logger.exitCode() == exitCode, qPrintable(err));
    QVERIFY2(err.contains(said), qPrintable(err));

    const QList<Write> writes = setpointWrites(server.model().journal());
    QVERIFY(!writes.isEmpty());
    QCOMPARE(writes.last().value, 20.0); // the end action
    // Each write against the target before it: the controller's own
    // first, then the program's.
    double largestStep = 0.0;
    double previous = kept;
    for (qsizetype i = 0; i + 1 < writes.size(); ++i) {
        largestStep = std::max(largestStep, std::abs(writes[i].value - previous));
        previous = writes[i].value;
    }
    double soak = -1.0;
    if (soakAfter >= 0) {
        // From the first write of the dwell's setpoint to the end's.
        qsizetype first = 0;
        while (first < writes.size() && writes[first].value != dwellSetpoint)
            ++first;
        QVERIFY(first < writes.size() - 1);
        soak = writes.last().seconds - writes[first].seconds;
        QVERIFY2(largestStep <= 3.0, qPrintable(QString::number(largestStep)));
        // At least what was left; a reading or two more, and the loaded
        // machine's delays, at most.
        QVERIFY2(soak >= soakAfter - 0.5, qPrintable(QString::number(soak)));
        QVERIFY2(soak <= soakAfter + 20.0, qPrintable(QString::number(soak)));
    }
    qInfo("%s: largest setpoint step %.2f °C, %.1f s at temperature after the resume for a "
          "dwell of 4 s (%.1f s left at the break's end), %.1f s from the start",
          QTest::currentDataTag(), largestStep, soak, soakAfter, writes.last().seconds - resumedAt);
}

QTEST_GUILESS_MAIN(TestLoggerRecovery)
#include "tst_logger_recovery.moc"
