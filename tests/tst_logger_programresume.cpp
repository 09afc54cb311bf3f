// An interrupted program run and the logger started again: pointed out,
// resumed by --resume or by the same --program, started over by --restart,
// abandoned, or held for the operator until kill -USR1.
#include "program/savedrun.h"
#include "sim/ptyserver.h"
#include "support/loggerprocess.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using loggerprocess::runLogger;
using loggerprocess::savedRun;

// Each test writes an interrupted run into a fresh folder through program::saveRun, as if an
// earlier logger had died, then starts the logger there. Two tests give it a port that does not
// exist and read only what it says on stderr before it gives up; the other two run it against the
// simulator and also look at the setpoint and the number of writes. The folder and the saved run
// in it are all that pass from one start to the next, so the order of starts within a test
// matters.
class TestLoggerProgramResume : public QObject
{
    Q_OBJECT

private slots:
    void interruptedRunIsPointedOut();
    void sameProgramResumes();
    void abandonExitsWithThree();
    void usr1Resumes();
};

// Three starts share one saved run. None gets past the missing port, and the third still finds «
// Recuit » to resume although the second announced its replacement: a start that fails must leave
// the saved run as it was.
void TestLoggerProgramResume::interruptedRunIsPointedOut()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    program::SavedRun run;
    // The parse result is dereferenced unchecked, so this JSON has to stay a valid program.
    run.program = *program::parse(R"({"format": 1, "nom": "Recuit", "segments": [
        {"type": "rampe", "cible": 50, "vitesse": 1}, {"type": "palier", "duree": "01:00:00"}]})")
                           .program;
    // Segments count from 0 in the state and from 1 in the messages: 1 here is the « segment 2
    // (palier) » expected below.
    run.state.segment = 1;
    QString error;
    QVERIFY(program::saveRun(run, folder.filePath(program::savedRunPath), &error));

    // A port that does not exist: the logger says its piece and fails to start.
    const loggerprocess::Run plain
            = runLogger(folder.path(), {"--port", "/dev/kolvane-none", "--quiet"});
    QVERIFY2(plain.err.contains(QStringLiteral("Le programme « Recuit » au segment 2 (palier) a "
                                               "été interrompu ; --resume le reprend.")),
             qPrintable(plain.err));
    writeBytes(folder.filePath("autre.json"),
               R"({"format": 1, "nom": "Autre", "segments": [{"type": "saut", "cible": 30}]})");
    const loggerprocess::Run replaced = runLogger(
            folder.path(), {"--port", "/dev/kolvane-none", "--quiet", "--program", "autre.json"});
    QVERIFY2(replaced.err.contains(QStringLiteral("Le programme « Recuit » au segment 2 (palier), "
                                                  "interrompu, est remplacé par celui de "
                                                  "autre.json.")),
             qPrintable(replaced.err));
    const loggerprocess::Run resumed
            = runLogger(folder.path(), {"--port", "/dev/kolvane-none", "--quiet", "--resume"});
    QVERIFY2(resumed.err.contains(
                     QStringLiteral("Reprise du programme « Recuit » au segment 2 (palier).")),
             qPrintable(resumed.err));
}

namespace {

// The %1 is filled by QByteArray::replace on a copy, with "rampe", "abandon" or "attendre", so the
// constant itself stays as it is for the other tests.
const QByteArray dwellProgram = R"({"format": 1, "nom": "Recuit", "reprise": "%1",
    "segments": [{"type": "rampe", "cible": 50, "vitesse": 1},
                 {"type": "palier", "duree": "01:00:00"},
                 {"type": "fin", "action": "consigne", "valeur": 20}]})";

// An interrupted run of dwellProgram, 10 minutes into its dwell.
void saveInterrupted(const QString &folder, const QByteArray &json)
{
    // A QVERIFY2 that fails in here returns from this helper only: the test is marked as failed,
    // but its caller goes on.
    program::SavedRun run;
    run.file = QStringLiteral("recuit.json");
    run.program = *program::parse(json).program;
    run.state.segment = 1;
    // The dwell starts from the value the ramp ended on, its "cible" of 50.
    run.state.segmentStart = 50;
    // In seconds: 600 of the 3600 that 01:00:00 asks for, so the dwell is far from over at the
    // resume.
    run.state.timeInSegment = 600;
    run.savedAt = QDateTime::currentDateTime();
    QString error;
    QVERIFY2(program::saveRun(run, QDir(folder).filePath(program::savedRunPath), &error),
             qPrintable(error));
}

} // namespace

// The service is started with --program every time: the same program,
// unfinished, resumes; --restart, or another program, starts over.
void TestLoggerProgramResume::sameProgramResumes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The same bytes go into the saved run and into recuit.json; the first start resumes because
    // the two programs agree.
    const QByteArray json = QByteArray(dwellProgram).replace("%1", "rampe");
    saveInterrupted(folder.path(), json);
    writeBytes(folder.filePath("recuit.json"), json);
    // With no port to open, each start ends after its message and the saved run is still
    // interrupted for the next one.
    const QStringList none{"--port", "/dev/kolvane-none", "--quiet"};
    const loggerprocess::Run same
            = runLogger(folder.path(), none + QStringList{"--program", "recuit.json"});
    QVERIFY2(same.err.contains(QStringLiteral("Reprise du programme « Recuit » au segment 2 "
                                              "(palier) (--restart le recommence au segment 1).")),
             qPrintable(same.err));
    const loggerprocess::Run restart
            = runLogger(folder.path(), none + QStringList{"--program", "recuit.json", "--restart"});
    // The capital matters, as the search is case-sensitive: it looks for the start of the resume
    // message.
    QVERIFY2(!restart.err.contains(QStringLiteral("Reprise")), qPrintable(restart.err));
    QVERIFY2(restart.err.contains(QStringLiteral("interrompu, est remplacé par celui de "
                                                 "recuit.json")),
             qPrintable(restart.err));
    // The file changed meanwhile: another program.
    writeBytes(folder.filePath("recuit.json"), QByteArray(json).replace("01:00:00", "02:00:00"));
    // File name and program name are unchanged and only the dwell differs, one hour against two,
    // so it is the content that decides between resuming and starting over.
    const loggerprocess::Run changed
            = runLogger(folder.path(), none + QStringList{"--program", "recuit.json"});
    QVERIFY2(changed.err.contains(QStringLiteral("est remplacé par celui de recuit.json")),
             qPrintable(changed.err));
    const loggerprocess::Run bad = runLogger(folder.path(), none + QStringList{"--restart"});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY2(bad.err.contains(QStringLiteral("--restart n'a de sens qu'avec --program")),
             qPrintable(bad.err));
}

// "reprise": "abandon" takes the end action at the resume; --exit-at-end
// then ends with status 3.
void TestLoggerProgramResume::abandonExitsWithThree()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    saveInterrupted(folder.path(), QByteArray(dwellProgram).replace("%1", "abandon"));
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Nothing but --resume names the program here: it comes from the saved run, end action
    // included.
    const loggerprocess::Run run = runLogger(
            folder.path(),
            {"--port", server.slavePath(), "--delay", "5", "--quiet", "--resume", "--exit-at-end"},
            60000);
    QVERIFY2(run.exitCode == 3, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Programme « Recuit » abandonné : consigne à 20 °C.")),
             qPrintable(run.err));
    QCOMPARE(server.model().targetSetpoint(), 20.0);
    // The save is still on disk after the end, hence the dereference, but no longer counts as
    // interrupted.
    QVERIFY(!savedRun(folder.path())->interrupted());
}

// "reprise": "attendre" holds the controller as it is; kill -USR1 is the
// operator's "Reprendre", which ramps from the controller's target.
void TestLoggerProgramResume::usr1Resumes()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    saveInterrupted(folder.path(), QByteArray(dwellProgram).replace("%1", "attendre"));
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // A QProcess of its own, since the signal must be sent while the logger runs. Declared after
    // the server and the folder, it is destroyed before them, and its destructor kills a logger
    // that a failed check left running.
    QProcess logger;
    logger.setWorkingDirectory(folder.path());
    logger.start(loggerprocess::quickLogger,
                 {"--port", server.slavePath(), "--delay", "5", "--quiet", "--resume"});
    QVERIFY(logger.waitForStarted(5000));
    QString err;
    // Reading stderr empties it, so the text is gathered in err across the polls; a message that
    // arrives in two pieces, or together with an earlier one, is still found.
    const auto said = [&](const QString &text) {
        err += QString::fromUtf8(logger.readAllStandardError());
        return err.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("en attente de l'opérateur")), 30000);
    // Has to be read before the signal: waiting for the operator means not one write.
    QCOMPARE(server.model().writeCount(), 0u);
    ::kill(pid_t(logger.processId()), SIGUSR1);
    // The expected text stops at « depuis », before the value the ramp starts from.
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("Programme « Recuit » repris au segment 2 "
                                                 "(palier), la consigne rejoint 50 °C depuis")),
                             30000);
    // A ramp from the simulator's 20 °C, not the dwell's 50 °C at once.
    QTRY_VERIFY_WITH_TIMEOUT(server.model().writeCount() >= 1, 15000);
    // Going straight back to the dwell would show 50 here; the first steps of a ramp from 20 stay
    // well under 25.
    QVERIFY2(server.model().targetSetpoint() < 25.0,
             qPrintable(QString::number(server.model().targetSetpoint())));
    // On Unix this is SIGTERM, which the logger must take as an ordinary stop and answer with
    // status 0.
    logger.terminate();
    QVERIFY(logger.waitForFinished(15000));
    QCOMPARE(logger.exitCode(), 0);
}

// No GUI is needed, but the QCoreApplication is: the QTRY macros run its event loop while they
// wait.
QTEST_GUILESS_MAIN(TestLoggerProgramResume)
#include "tst_logger_programresume.moc"
