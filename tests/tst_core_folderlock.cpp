// The data folder's lock on its own: taken and released by processes that
// are killed at each step of taking it, a live holder that is never robbed,
// and the folders where it cannot be held at all.
#include "acquisition/datafiles.h"
#include "acquisition/folderlock.h"
#include "support/scratchfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The holder helper in the current directory.
struct Holder
{
    QProcess process;
    QString program = QStringLiteral(KOLVANE_LOCKHOLDER);

    void start(const QStringList &arguments = {}) { process.start(program, arguments); }
    QString firstLine()
    {
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && process.state() != QProcess::NotRunning
               && waited.elapsed() < 10000)
            process.waitForReadyRead(500);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(5000);
    }
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// What a fresh holder says, left at once.
QString takeAndLeave()
{
    Holder holder;
    holder.start({QStringLiteral("--release")});
    const QString said = holder.firstLine();
    holder.finish();
    return said;
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_scratch.enter(); }
    void cleanup() { m_scratch.leave(); }

    void leftoverLockIsFree_data();
    void leftoverLockIsFree();
    void killAtEachStepOfTakingTheLock();
    void killedHolderLeavesTheFolderFree();
    void liveLockIsNeverStolen();
    void oneHolderAtATimeWithinAProcess();
    void cannotBeHeld_data();
    void cannotBeHeld();

private:
    TemporaryCurrentDir m_scratch;
};

void TestFolderLock::leftoverLockIsFree_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("old");

    QTest::newRow("empty, as a kill after its creation leaves it") << QByteArray() << false;
    QTest::newRow("random bytes") << QByteArray("\x93\x00\xffz\x01garbage", 12) << false;
    QTest::newRow("another host's pid, two days old")
            << QByteArray("4242\nkolvane\nlab-pc\n") << true;
}

// Only the operating system's lock counts: whatever a dead program left in
// the file, the next start takes it.
void TestFolderLock::leftoverLockIsFree()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, old);
    writeBytes(datafiles::lockPath, content);
    if (old) {
        QFile file(datafiles::lockPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                 QFileDevice::FileModificationTime));
    }
    QCOMPARE(takeAndLeave(), QStringLiteral("held"));
    QVERIFY(!QFileInfo::exists(datafiles::lockPath));
}

// The holder is stopped by SIGKILL at the entry of each of its system calls
// on the folder or the lock in turn (making the folder, opening, checking,
// locking, checking again, unlinking, closing); after each kill a fresh
// holder takes the folder.
void TestFolderLock::killAtEachStepOfTakingTheLock()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const QString folder = QDir::current().absoluteFilePath(datafiles::dataDirectory);
    const QString lock = QDir::current().absoluteFilePath(datafiles::lockPath);
    QStringList killedAt;
    for (const char *call : {"mkdir", "openat", "newfstatat", "flock", "unlink", "close"}) {
        for (int nth = 1;; ++nth) {
            QVERIFY(QDir(datafiles::dataDirectory).removeRecursively());
            QProcess traced;
            // A leak check at exit stops the world with ptrace, which a traced
            // process cannot: under AddressSanitizer it would abort the holder.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS"))
                                       + QStringLiteral(":detect_leaks=0"));
            traced.setProcessEnvironment(environment);
            traced.start(strace,
                         {"-f", "-qq", "-o", "/dev/null", "-P", "./data", "-P",
                          datafiles::dataDirectory, "-P", folder, "-P", datafiles::lockPath, "-P",
                          lock, "-e",
                          QStringLiteral("inject=%1:signal=KILL:when=%2")
                                  .arg(QLatin1String(call))
                                  .arg(nth),
                          QStringLiteral(KOLVANE_LOCKHOLDER), "--release"});
            QVERIFY(traced.waitForFinished(10000));
            const QString said = QString::fromUtf8(traced.readAllStandardOutput()).trimmed();
            if (traced.exitStatus() == QProcess::NormalExit && traced.exitCode() != 0
                && traced.readAllStandardError().contains("ptrace"))
                QSKIP("tracing is not permitted here");
            // strace dies of the signal that killed its child.
            if (traced.exitStatus() == QProcess::NormalExit) {
                QCOMPARE(traced.exitCode(), 0);
                QCOMPARE(said, QStringLiteral("held"));
                break;
            }
            QCOMPARE(traced.exitCode(), int(SIGKILL));
            killedAt << QStringLiteral("%1#%2").arg(QLatin1String(call)).arg(nth);
            QCOMPARE(takeAndLeave(), QStringLiteral("held"));
            QCOMPARE(takeAndLeave(), QStringLiteral("held"));
        }
    }
    qInfo("killed at %s, each time followed by starts that took the folder",
          qPrintable(killedAt.join(QLatin1Char(' '))));
    // Every step was reached at least once; how many checks the C library
    // makes of the descriptor depends on the build (a sanitizer's fstat).
    for (const char *call :
         {"mkdir#1", "openat#1", "newfstatat#1", "flock#1", "unlink#1", "close#1"})
        QVERIFY2(killedAt.contains(QLatin1String(call)), call);
}

void TestFolderLock::killedHolderLeavesTheFolderFree()
{
    Holder holder;
    holder.start();
    QCOMPARE(holder.firstLine(), QStringLiteral("held"));
    QCOMPARE(takeAndLeave(), QStringLiteral("busy"));
    holder.process.kill();
    QVERIFY(holder.process.waitForFinished(5000));
    // Its file stays behind, unlocked.
    QVERIFY(QFileInfo::exists(datafiles::lockPath));
    QCOMPARE(takeAndLeave(), QStringLiteral("held"));
}

// However old and whatever its content, a lock a live acquisition holds is
// neither taken nor removed nor replaced.
void TestFolderLock::liveLockIsNeverStolen()
{
    Holder holder;
    holder.start();
    QCOMPARE(holder.firstLine(), QStringLiteral("held"));
    const ino_t held = inodeOf(datafiles::lockPath);
    QVERIFY(held != 0);
    {
        QFile file(datafiles::lockPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("not a pid"), 9);
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addYears(-1),
                                 QFileDevice::FileModificationTime));
    }
    for (int i = 0; i < 3; ++i) {
        DataFolderLock other(datafiles::lockPath);
        QCOMPARE(other.acquire(), DataFolderLock::Result::Busy);
        QCOMPARE(takeAndLeave(), QStringLiteral("busy"));
    }
    QCOMPARE(inodeOf(datafiles::lockPath), held);

    QVERIFY(holder.finish());
    QCOMPARE(holder.process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(datafiles::lockPath));
    DataFolderLock next(datafiles::lockPath);
    QCOMPARE(next.acquire(), DataFolderLock::Result::Held);
}

// Two engines of one process (the window restarted, the tests) exclude each
// other as two processes do.
void TestFolderLock::oneHolderAtATimeWithinAProcess()
{
    auto first = std::make_unique<DataFolderLock>(datafiles::lockPath);
    DataFolderLock second(datafiles::lockPath);
    QCOMPARE(first->acquire(), DataFolderLock::Result::Held);
    QCOMPARE(first->acquire(), DataFolderLock::Result::Held);
    QCOMPARE(second.acquire(), DataFolderLock::Result::Busy);
    QCOMPARE(takeAndLeave(), QStringLiteral("busy"));
    first.reset();
    QCOMPARE(second.acquire(), DataFolderLock::Result::Held);
    QCOMPARE(takeAndLeave(), QStringLiteral("busy"));
    second.release();
    QCOMPARE(takeAndLeave(), QStringLiteral("held"));
}

void TestFolderLock::cannotBeHeld_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("reason");

    QTest::newRow("data is a plain file") << "file"
                                          << "« data » n'est pas un dossier";
    QTest::newRow("lock is a directory") << "dir"
                                         << "« data/kolvane.lock » est un dossier";
    QTest::newRow("lock is a dangling link") << "link"
                                             << "« data/kolvane.lock » est un lien symbolique";
    QTest::newRow("lock is a FIFO") << "fifo"
                                    << "« data/kolvane.lock » n'est pas un fichier ordinaire";
    QTest::newRow("read-only data") << "readonly"
                                    << "écriture interdite dans le dossier « data »";
}

void TestFolderLock::cannotBeHeld()
{
    QFETCH(QString, fixture);
    QFETCH(QString, reason);
    if (fixture == QLatin1String("file")) {
        writeBytes(datafiles::dataDirectory, "not a folder");
    } else {
        QVERIFY(QDir().mkpath(datafiles::dataDirectory));
        if (fixture == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(datafiles::lockPath));
        if (fixture == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("nowhere/kolvane.lock"), datafiles::lockPath));
        if (fixture == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(datafiles::lockPath).constData(), 0644), 0);
        if (fixture == QLatin1String("readonly"))
            QVERIFY(QFile::setPermissions(datafiles::dataDirectory,
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    }
    Holder holder;
    QStringList arguments{"--release"};
    if (fixture == QLatin1String("readonly") && ::geteuid() == 0) {
        // The permissions bind the operator, not root: the holder runs as nobody.
        QVERIFY(QFile::setPermissions(QStringLiteral("."),
                                      QFile::permissions(QStringLiteral("."))
                                              | QFileDevice::ExeOther | QFileDevice::ReadOther));
        // A copy beside the folder: the build tree may sit where nobody
        // cannot reach (a private temporary folder).
        const QString copy = QDir::current().absoluteFilePath(QStringLiteral("lockholder"));
        QVERIFY(QFile::copy(holder.program, copy));
        QVERIFY(QFile::setPermissions(
                copy, QFile::permissions(copy) | QFileDevice::ExeOther | QFileDevice::ReadOther));
        holder.program = copy;
        holder.process.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    }
    holder.start(arguments);
    QCOMPARE(holder.firstLine(), QStringLiteral("unprotected: ") + reason);
    QVERIFY(holder.finish());
    QCOMPARE(holder.process.exitCode(), 2);
    // Nothing the operator put there was touched.
    QCOMPARE(QFileInfo(datafiles::lockPath).isDir(), fixture == QLatin1String("dir"));
    QCOMPARE(QFileInfo(datafiles::lockPath).isSymLink(), fixture == QLatin1String("link"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("data/nowhere")));
}

QTEST_GUILESS_MAIN(TestFolderLock)
#include "tst_core_folderlock.moc"
