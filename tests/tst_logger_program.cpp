// The logger's setpoint program options, run as the executable: a program
// that cannot run ends it with exit 2 and the reason before the port is
// opened, and an interrupted run is pointed out.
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
    const Run resumed
            = runLogger(folder.path(), {"--port", "/dev/kolvane-none", "--quiet", "--resume"});
    QVERIFY2(resumed.err.contains(
                     QStringLiteral("Reprise du programme « Recuit » au segment 2 (palier).")),
             qPrintable(resumed.err));
}

QTEST_GUILESS_MAIN(TestLoggerProgram)
#include "tst_logger_program.moc"
