// The simulator's front panel and furnace: each command's effect on the
// model, and the commands read by the executable from a FIFO.
#include "sim/panel.h"
#include "sim/ptyserver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cmath>

// Checks panel commands at three levels. The table-driven test hands single lines to
// panel::apply() and compares the model's state afterwards, the furnace test steps two bare models
// with no server, and the last test runs the real simulator as a child process, writing to its
// FIFO and reading its standard error. Each test builds its own objects, so no state passes
// between them or between table rows.
class TestSimPanel : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void heaterLimitBoundsTheFurnace();
    void executableReadsAFifo();
};

void TestSimPanel::commands_data()
{
    // The last four columns are the whole state expected after the line. Refused lines expect the
    // starting values (20, 20, not manual, 100), so a command that fails yet changes one of these
    // is caught.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("setpoint");
    QTest::addColumn<double>("processValue");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<double>("heater");

    QTest::newRow("tsp") << "tsp 250" << true << 250.0 << 20.0 << false << 100.0;
    QTest::newRow("mode manuel") << "mode manuel" << true << 20.0 << 20.0 << true << 100.0;
    QTest::newRow("pv") << "  pv 412.5 " << true << 20.0 << 412.5 << false << 100.0;
    QTest::newRow("chauffe") << "chauffe 40" << true << 20.0 << 20.0 << false << 40.0;
    // Accepted but without effect: ok is true while the setpoint stays at 20, not 250.
    QTest::newRow("a comment") << "# tsp 250" << true << 20.0 << 20.0 << false << 100.0;
    QTest::newRow("chauffe above 100") << "chauffe 140" << false << 20.0 << 20.0 << false << 100.0;
    QTest::newRow("not a number") << "tsp chaud" << false << 20.0 << 20.0 << false << 100.0;
    QTest::newRow("unknown") << "porte ouverte" << false << 20.0 << 20.0 << false << 100.0;
    QTest::newRow("no value") << "tsp" << false << 20.0 << 20.0 << false << 100.0;
    QTest::newRow("bad mode") << "mode rapide" << false << 20.0 << 20.0 << false << 100.0;
}

void TestSimPanel::commands()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(double, setpoint);
    QFETCH(double, processValue);
    QFETCH(bool, manual);
    QFETCH(double, heater);

    // The server is never started: the command acts on its model without a terminal being opened.
    PtyServer server;
    const panel::Outcome outcome = panel::apply(server, line);
    QCOMPARE(outcome.ok, ok);
    const ControllerModel model = server.model();
    QCOMPARE(model.targetSetpoint(), setpoint);
    // The model runs on between the command and the look at it.
    QVERIFY(std::abs(model.processValue() - processValue) < 0.01);
    QCOMPARE(model.mode() == ControllerModel::Mode::Manual, manual);
    QCOMPARE(model.heaterLimit(), heater);
    // The panel is not the line: nothing in the journal of accepted writes.
    QVERIFY(model.journal().isEmpty());
}

// Failing elements: at 40 % of its power the furnace settles far below a
// setpoint it reaches at full power.
void TestSimPanel::heaterLimitBoundsTheFurnace()
{
    ControllerModel full;
    ControllerModel weak;
    weak.setHeaterLimit(40);
    // Both models get the same setpoint and the same stepping, so the heater limit alone accounts
    // for the difference.
    for (ControllerModel *model : {&full, &weak}) {
        model->setPanelSetpoint(400);
        model->step(6 * 3600);
    }
    QVERIFY2(std::abs(full.processValue() - 400) < 1.0,
             qPrintable(QString::number(full.processValue())));
    QVERIFY2(weak.processValue() < 350, qPrintable(QString::number(weak.processValue())));
}

void TestSimPanel::executableReadsAFifo()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("panneau"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess sim;
    sim.start(QStringLiteral(KOLVANE_SIM), {"--panel", fifo, "--status", "1"});
    QVERIFY(sim.waitForStarted(5000));
    // A failing QVERIFY returns from the function at once; the guard still stops the child then,
    // before sim and the folder are destroyed.
    const auto stop = qScopeGuard([&] {
        sim.terminate();
        sim.waitForFinished(10000);
    });
    QString err;
    // Each read drains the pipe, so the output is accumulated in err: a text split over two reads,
    // or read during an earlier wait, is still found.
    const auto said = [&](const QString &text) {
        err += QString::fromUtf8(sim.readAllStandardError());
        return err.contains(text);
    };
    {
        // The inner scope closes the file, which flushes the buffered lines into the FIFO.
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.write("tsp 250\nmode manuel\nporte ouverte\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("tSP 250.00 °C")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("manual")), 10000);
    QVERIFY2(said(QStringLiteral("panel: unknown command \"porte\"")), qPrintable(err));
    // A second writer, as a script's next echo would be.
    {
        // The first writer has closed by now, so the simulator must keep reading past that end of
        // file.
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.write("pv 20\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("panel: the furnace at 20 °C")), 10000);
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimPanel)
#include "tst_sim_panel.moc"
