// Kills that must never lock the operator out: the logger killed at random
// instants of its start and its run, and the lock's holder killed at each of
// its system calls on the folder in turn; after every kill the next logger
// starts in the same folder. Labelled "soak"; KOLVANE_SOAK_KILLS sets the
// number of kills (200 by default), half of each kind.
#include "sim/ptyserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <random>

#include <signal.h>

namespace {

const QStringList lockSteps{"mkdir#1", "openat#1", "newfstatat#1", "newfstatat#2",
                            "flock#1", "unlink#1", "close#1"};

} // namespace

class TestSoakFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void everyStartAfterAKillWorks();

private:
    // A logger on the simulator in folder, killed after delayMs.
    bool killLoggerAfter(const QString &folder, const QString &port, int delayMs);
    // The holder killed at the entry of the given call on the folder or lock.
    bool killHolderAt(const QString &folder, const QString &strace, const QString &step);
    // A logger that starts, takes its first reading and stops on SIGTERM.
    bool nextStartWorks(const QString &folder, const QString &port, QString *said);
};

bool TestSoakFolderLock::killLoggerAfter(const QString &folder, const QString &port, int delayMs)
{
    QProcess logger;
    logger.setWorkingDirectory(folder);
    logger.start(QStringLiteral(KOLVANE_LOGGER), {"--port", port, "--delay", "5", "--quiet"});
    if (!logger.waitForStarted(5000))
        return false;
    QTest::qWait(delayMs);
    if (logger.state() == QProcess::NotRunning) {
        // It may only end by the kill: anything else is a start that failed.
        qWarning("logger ended by itself: %s", logger.readAllStandardError().constData());
        return false;
    }
    logger.kill();
    return logger.waitForFinished(5000);
}

bool TestSoakFolderLock::killHolderAt(const QString &folder, const QString &strace,
                                      const QString &step)
{
    const QString dataFolder = folder + QStringLiteral("/data");
    QProcess traced;
    traced.setWorkingDirectory(folder);
    traced.start(strace,
                 {"-f", "-qq", "-o", "/dev/null", "-P", "./data", "-P", "data", "-P", dataFolder,
                  "-P", "data/kolvane.lock", "-P", dataFolder + QStringLiteral("/kolvane.lock"),
                  "-e",
                  QStringLiteral("inject=%1:signal=KILL:when=%2")
                          .arg(step.section(QLatin1Char('#'), 0, 0),
                               step.section(QLatin1Char('#'), 1, 1)),
                  QStringLiteral(KOLVANE_LOCKHOLDER), "--release"});
    return traced.waitForFinished(10000) && traced.exitStatus() == QProcess::CrashExit
            && traced.exitCode() == SIGKILL;
}

bool TestSoakFolderLock::nextStartWorks(const QString &folder, const QString &port, QString *said)
{
    QProcess logger;
    logger.setWorkingDirectory(folder);
    logger.start(QStringLiteral(KOLVANE_LOGGER), {"--port", port, "--delay", "5", "--quiet"});
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("Mode de fonctionnement") && logger.state() != QProcess::NotRunning
           && waited.elapsed() < 10000) {
        logger.waitForReadyRead(100);
        err += logger.readAllStandardError();
    }
    ::kill(pid_t(logger.processId()), SIGTERM);
    const bool ended = logger.waitForFinished(10000);
    err += logger.readAllStandardError();
    *said = QString::fromUtf8(err);
    return ended && logger.exitStatus() == QProcess::NormalExit && logger.exitCode() == 0
            && err.contains("Mode de fonctionnement") && !err.contains("déjà utilisé");
}

void TestSoakFolderLock::everyStartAfterAKillWorks()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const int kills = qEnvironmentVariableIsSet("KOLVANE_SOAK_KILLS")
            ? qEnvironmentVariableIntValue("KOLVANE_SOAK_KILLS")
            : 200;
    PtyServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    std::mt19937 random(20261231);
    std::uniform_int_distribution<int> instant(0, 800);
    int randomKills = 0;
    int stepKills = 0;
    int startsWorked = 0;
    for (int i = 0; i < kills; ++i) {
        if (i % 2 == 0) {
            QVERIFY(killLoggerAfter(folder.path(), server.slavePath(), instant(random)));
            ++randomKills;
        } else {
            const QString step = lockSteps[(i / 2) % lockSteps.size()];
            // The folder made again each time, so that its creation is a step too.
            if (step.startsWith(QLatin1String("mkdir")))
                QVERIFY(QDir(folder.filePath(QStringLiteral("data"))).removeRecursively());
            QVERIFY2(killHolderAt(folder.path(), strace, step), qPrintable(step));
            ++stepKills;
        }
        QString said;
        QVERIFY2(nextStartWorks(folder.path(), server.slavePath(), &said),
                 qPrintable(QStringLiteral("after kill %1: %2").arg(i).arg(said)));
        ++startsWorked;
    }
    qInfo("%d kills (%d at random instants of the logger, %d at each step of taking the lock): "
          "%d of %d next starts worked",
          kills, randomKills, stepKills, startsWorked, kills);
}

QTEST_GUILESS_MAIN(TestSoakFolderLock)
#include "tst_soak_folderlock.moc"
