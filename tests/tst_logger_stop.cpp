// kolvane-logger as a child process stopped by a signal between or during
// cycles, and running on through a port that goes and comes back.
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

using loggerprocess::lines;
using loggerprocess::LoggerProcess;
using loggerprocess::logText;

// Runs the logger as a separate process against a simulated controller and judges it from outside:
// exit code, standard output, stderr, log file and the number of frames the simulator counted. The
// stop test takes its signal, its timing and the quiet flag from a data function and expects the
// same orderly finish in both rows. The lost-port test steps along by counting output lines, one
// per cycle, and hangs up or recreates the port between them.
class TestLoggerStop : public QObject
{
    Q_OBJECT

private slots:
    void signalStopsBetweenOrAfterCycles_data();
    void signalStopsBetweenOrAfterCycles();
    void keepsRunningThroughALostPort();
};

void TestLoggerStop::signalStopsBetweenOrAfterCycles_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("midCycle");
    QTest::addColumn<bool>("quiet");

    QTest::newRow("SIGTERM during a cycle") << int(SIGTERM) << true << false;
    QTest::newRow("SIGINT between cycles, quiet") << int(SIGINT) << false << true;
}

void TestLoggerStop::signalStopsBetweenOrAfterCycles()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, midCycle);
    QFETCH(bool, quiet);

    // Slow replies stretch a cycle to about a second.
    constexpr int turnaroundMs = 150;
    ServerOptions options;
    options.wireTiming = true;
    options.turnaroundMs = turnaroundMs;
    options.speedUp = 0.0;
    const auto server = std::make_unique<PtyServer>(options);
    QVERIFY(server->start());
    // Declared after the server and so destroyed before it, even when a failed check returns
    // early: the logger does not outlive its port.
    LoggerProcess logger;
    QStringList arguments{"--port", server->slavePath(), "--delay", "5"};
    if (quiet)
        arguments << "--quiet";
    logger.start(arguments);

    QTRY_VERIFY_WITH_TIMEOUT(logger.stderrText().contains(QStringLiteral("Mode de fonctionnement")),
                             5000);
    constexpr quint64 startFrames = 6;
    quint64 framesAtSignal = 0;
    if (midCycle) {
        // The first request of cycle 1 heard: the cycle is under way.
        QElapsedTimer waited;
        waited.start();
        // The short poll catches the cycle early, as six replies at 150 ms leave only about 900 ms
        // to hit. On timeout the loop just ends, and the frame range checked below fails.
        while (server->counters().frames <= startFrames && waited.elapsed() < 8000)
            QTest::qWait(2);
    }
    framesAtSignal = server->counters().frames;
    QElapsedTimer stopping;
    stopping.start();
    logger.signal(signalNumber);
    QVERIFY(logger.finish());
    const qint64 stopMs = stopping.elapsed();
    qInfo("signal to exit: %lld ms (%s)", stopMs, midCycle ? "mid-cycle" : "between cycles");

    // A process killed by an unhandled signal would report CrashExit, so this shows that the
    // logger caught it and left by itself.
    QCOMPARE(logger.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.process.exitCode(), 0);
    const int cycles = midCycle ? 2 : 1;
    // With 6 frames up to the first row and 6 more for the next cycle, a count of 7 to 11 means
    // the signal went out inside that cycle.
    if (midCycle)
        QVERIFY2(framesAtSignal > startFrames && framesAtSignal < startFrames + 6,
                 qPrintable(QString::number(framesAtSignal)));
    // The cycle under way was finished, and no other was begun.
    QCOMPARE(server->counters().frames, startFrames * cycles);
    const QStringList log = logText(logger.folder.path()).split(QLatin1Char('\n'));
    // The file ends in a newline, so the split leaves an empty last element and the newest row
    // sits at size() - 2. One cycle gives 12 elements: 10 lines ahead of the row, the row, and the
    // empty one.
    QCOMPARE(log.constLast(), QString());
    QCOMPARE(log.size(), 11 + cycles);
    QCOMPARE(log.value(log.size() - 2).split(QLatin1Char('\t')).size(), 8);
    QVERIFY2(log.value(log.size() - 2).endsWith(QStringLiteral("\tAutomatique")),
             qPrintable(log.value(log.size() - 2)));
    QCOMPARE(lines(logger.out).size(), quiet ? 0 : cycles);
    QVERIFY(!QFileInfo::exists(logger.folder.path() + QStringLiteral("/data/kolvane.lock")));
    // Well under the rest of a cycle plus the stop; the machine is shared.
    QVERIFY2(stopMs < 3000, qPrintable(QString::number(stopMs)));
}

// The quick logger: the port's loss and return, a cycle a second.
void TestLoggerStop::keepsRunningThroughALostPort()
{
    // The logger comes first here because the port's link is placed in its folder.
    LoggerProcess logger(loggerprocess::quickLogger);
    ServerOptions options;
    // A fixed path, which the logger can open again after recreate().
    options.linkPath = logger.folder.path() + QStringLiteral("/controller");
    PtyServer server(options);
    QVERIFY(server.start());
    logger.start({"--port", options.linkPath, "--delay", "5"});
    QTRY_COMPARE_WITH_TIMEOUT(logger.outLines(), 1, 5000);

    server.hangUp();
    // The count must grow while the port is gone: a cycle without a controller still prints its
    // line.
    QTRY_COMPARE_WITH_TIMEOUT(logger.outLines(), 2, 8000);
    QVERIFY(server.recreate());
    QTRY_COMPARE_WITH_TIMEOUT(logger.outLines(), 3, 8000);
    logger.signal(SIGTERM);
    QVERIFY(logger.finish());
    QCOMPARE(logger.process.exitCode(), 0);

    const QStringList out = lines(logger.out);
    QVERIFY2(
            out[1].endsWith(QStringLiteral("  cycle 1  PV Error  wSP Error  tSP Error  T_OP Error  "
                                           "wOP Error  Error  liaison perdue")),
            qPrintable(out[1]));
    QVERIFY2(out[2].endsWith(QStringLiteral("  cycle 2  PV 20  wSP 20  tSP 20  T_OP 0  wOP 0  "
                                            "Automatique  connecté")),
             qPrintable(out[2]));
    QVERIFY(logger.stderrText().contains(QStringLiteral("==> Liaison perdue avec le régulateur")));
    QVERIFY(logger.stderrText().contains(QStringLiteral("==> Liaison rétablie après ")));
    // At least one reconnection is demanded, while the count of discarded measurements may be
    // zero.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(reconnexions [1-9]\d* · mesures écartées \d+$)"))
                     .match(lines(logger.err).constLast())
                     .hasMatch(),
             qPrintable(logger.stderrText()));
}

QTEST_GUILESS_MAIN(TestLoggerStop)
#include "tst_logger_stop.moc"
