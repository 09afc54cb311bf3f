// The one-line settings files: what a first line is, what a save leaves on
// disk, and what a failed save must not destroy.
#include "settings/passwordfile.h"
#include "settings/settingsfile.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files beyond a byte fail to grow while it lives, even for root, whom
// permissions do not stop.
class FileSizeLimit
{
public:
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the code under test can handle. Only the
    // soft limit is lowered, so an ordinary user can raise it again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler: the other way round, a write between the two calls
    // could still kill the process. Both are process-wide, so the object should live no longer
    // than the save it is meant to disturb.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

// Puts at path what setup names: "file" (holding content), "link" (to a
// file holding content), "directory", "fifo", or "device" (a link to
// /dev/null).
void createAt(const QString &setup, const QString &path, const QByteArray &content)
{
    if (setup == "none")
        return;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (setup == "file")
        writeBytes(path, content);
    else if (setup == "link") {
        writeBytes("target.ini", content);
        // The target is given as an absolute path because a relative one would be looked up from
        // the link's own directory, not from the current one.
        QVERIFY(QFile::link(QFileInfo("target.ini").absoluteFilePath(), path));
    } else if (setup == "directory")
        QVERIFY(QDir().mkpath(path));
    else if (setup == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (setup == "device")
        QVERIFY(QFile::link("/dev/null", path));
    else
        QFAIL(qPrintable("unknown setup " + setup));
}

// A read that blocks fails the test after 5 s instead of hanging the suite;
// opening the FIFO's other end then releases the reader so it can finish.
std::optional<QString> readWithin5Seconds(const QString &path, bool *returned)
{
    // std::launch::async forces a thread of its own; a deferred task would never be reported ready
    // by wait_for(). The path is captured by value, so the task does not depend on the caller's
    // string.
    auto read
            = std::async(std::launch::async, [path] { return settingsfile::readFirstLine(path); });
    *returned = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!*returned) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, so this
        // cannot hang in turn. Opening wakes a reader stuck in open(), and closing gives it an end
        // of file.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // get() waits for the task, so it comes after the release above. The caller learns of a
    // blocked read through returned, not through the value.
    return read.get();
}

} // namespace

// Each row runs in a fresh scratch directory, so the relative config/ paths of the settings code
// never touch real settings.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readFirstLine_data();
    void readFirstLine();
    void readBounded_data();
    void readBounded();
    void saveLine_data();
    void saveLine();
    void failedSave_data();
    void failedSave();
    void measurementDelayFromText_data();
    void measurementDelayFromText();
    void readPasswordFile_data();
    void readPasswordFile();

private:
    TemporaryCurrentDir m_dir;
};

void TestSettingsFile::init()
{
    m_dir.enter();
}

void TestSettingsFile::cleanup()
{
    m_dir.leave();
}

// "missing" expects no value while "empty file" expects an empty string: callers can tell the two
// apart. ignored is true only where something exists at the path that is not a regular file, so a
// missing file is not ignored.
void TestSettingsFile::readFirstLine_data()
{
    // clang-format off
    QTest::addColumn<QString>("setup"); // see createAt
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expectValue");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ignored");

    QTest::newRow("missing") << "none" << QByteArray() << false << QString() << false;
    QTest::newRow("CR LF and more lines")
            << "file" << QByteArray("COM3\r\nCOM4\r\n") << true << "COM3" << false;
    QTest::newRow("LF and more lines") << "file" << QByteArray("COM5\nrest") << true << "COM5" << false;
    QTest::newRow("no line break") << "file" << QByteArray("/dev/ttyS1") << true << "/dev/ttyS1" << false;
    QTest::newRow("empty file") << "file" << QByteArray() << true << "" << false;
    QTest::newRow("empty first line") << "file" << QByteArray("\r\nCOM1") << true << "" << false;
    QTest::newRow("spaces kept") << "file" << QByteArray(" COM2 ") << true << " COM2 " << false;
    // A CR is dropped only just before the LF that ends the line; elsewhere it belongs to the
    // value.
    QTest::newRow("lone CR is no line end") << "file" << QByteArray("a\rb\nc") << true << "a\rb" << false;
    QTest::newRow("locale encoding")
            << "file" << locallyEncoded("Réglé à 60°\n") << true << "Réglé à 60°" << false;
    QTest::newRow("link to a file") << "link" << QByteArray("COM6\n") << true << "COM6" << false;
    QTest::newRow("directory") << "directory" << QByteArray() << false << QString() << true;
    QTest::newRow("FIFO") << "fifo" << QByteArray() << false << QString() << true;
    QTest::newRow("device") << "device" << QByteArray() << false << QString() << true;
    // clang-format on
}

// Reads through the helper with a time limit, since opening a FIFO that has no writer would block
// for good.
void TestSettingsFile::readFirstLine()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(bool, expectValue);
    QFETCH(QString, expected);
    QFETCH(bool, ignored);

    const QString path = settingsfile::rs232Path;
    createAt(setup, path, content);

    bool returned = false;
    const std::optional<QString> line = readWithin5Seconds(path, &returned);
    QVERIFY2(returned, "the read blocked");
    QCOMPARE(line.has_value(), expectValue);
    if (expectValue)
        QCOMPARE(*line, expected);
    QCOMPARE(settingsfile::isIgnored(path), ignored);
    // Checked in every row, even those with a good file or none: the message is built from the
    // path and does not depend on what is there.
    QCOMPARE(settingsfile::ignoredReport(path),
             QString("==> Fichier config/config_rs232.ini ignoré : ce n'est pas un fichier "
                     "ordinaire"));
}

// The bound is inclusive: with a limit of 16, sixteen bytes are Ok and seventeen are TooLarge. A
// link is judged by its target, so an oversized target counts as too large and a target that is
// gone counts as Missing.
void TestSettingsFile::readBounded_data()
{
    using Status = settingsfile::ReadResult::Status;
    QTest::addColumn<QString>("setup"); // see createAt, plus "dangling"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");

    const QByteArray atBound(16, 'x');
    QTest::newRow("at the bound") << "file" << atBound << int(Status::Ok);
    QTest::newRow("one byte over") << "file" << atBound + 'x' << int(Status::TooLarge);
    QTest::newRow("link over the bound") << "link" << atBound + 'x' << int(Status::TooLarge);
    QTest::newRow("FIFO") << "fifo" << QByteArray() << int(Status::NotRegular);
    QTest::newRow("directory") << "directory" << QByteArray() << int(Status::NotRegular);
    QTest::newRow("missing") << "none" << QByteArray() << int(Status::Missing);
    QTest::newRow("dangling link") << "dangling" << QByteArray() << int(Status::Missing);
}

void TestSettingsFile::readBounded()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(int, status);

    const QString path = QStringLiteral("config/any.ini");
    if (setup == "dangling") {
        // Made here because the "link" setup of createAt also writes the target, which must be
        // absent in this case.
        QVERIFY(QDir().mkpath("config"));
        QVERIFY(QFile::link(QDir::current().absoluteFilePath("gone.ini"), path));
    } else {
        createAt(setup, path, content);
    }
    auto read = std::async(std::launch::async,
                           [path] { return settingsfile::readBounded(path, 16); });
    QVERIFY2(read.wait_for(std::chrono::seconds(5)) == std::future_status::ready,
             "the read blocked");
    const settingsfile::ReadResult result = read.get();
    QCOMPARE(int(result.status), status);
    // On failure no partial content may be returned, not even the first 16 bytes of a file that is
    // too large.
    QCOMPARE(result.bytes, result.ok() ? content : QByteArray());
    // Missing is left out of this check, so it need not carry an error; the other failures must
    // name the path.
    if (!result.ok() && result.status != settingsfile::ReadResult::Status::Missing)
        QVERIFY2(result.error.contains(path), qPrintable(result.error));
}

// The expected bytes are the text alone: no line break is added and no space trimmed. "shorter
// than before" would show remains of the old content, its second line included, if the file were
// overwritten without being cut to the new length.
void TestSettingsFile::saveLine_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("previous"); // null: no config directory yet
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    const QString rs232 = settingsfile::rs232Path;
    const QString parametres = settingsfile::parametresPath;
    QTest::newRow("directory created") << rs232 << QByteArray() << "COM2" << QByteArray("COM2");
    QTest::newRow("spaces kept") << rs232 << QByteArray("COM1") << " COM2 " << QByteArray(" COM2 ");
    QTest::newRow("empty text, empty file") << rs232 << QByteArray("COM1") << "" << QByteArray("");
    QTest::newRow("shorter than before")
            << parametres << QByteArray("3600\r\nold second line") << "60" << QByteArray("60");
    QTest::newRow("letters unchanged")
            << parametres << QByteArray("60") << "abc" << QByteArray("abc");
    QTest::newRow("locale encoding")
            << rs232 << QByteArray("COM1") << "Réglé" << locallyEncoded("Réglé");
    // clang-format on
}

void TestSettingsFile::saveLine()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, previous);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    // isNull() tells "no file yet" from an existing empty one. In the null case saveLine has to
    // create config/ by itself.
    if (!previous.isNull())
        writeBytes(path, previous);

    QVERIFY(settingsfile::saveLine(path, text));
    QCOMPARE(readBytes(path), expected);
    // The saved file must be alone in config/, so a temporary file used on the way may not stay
    // behind.
    QCOMPARE(QDir("config").entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
}

void TestSettingsFile::failedSave_data()
{
    // clang-format off
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("config is a file") << "config file";
    QTest::newRow("target is a directory") << "target directory";
    QTest::newRow("write fails half-way") << "file size limit";
    // clang-format on
}

// Each obstacle must make saveLine return false and leave what was there before as it was.
void TestSettingsFile::failedSave()
{
    QFETCH(QString, obstacle);

    const QString path = settingsfile::rs232Path;
    // Starts as true, so that the final check passes only if a save really returned false.
    bool saved = true;
    if (obstacle == "config file") {
        writeBytes("config", "not a directory");
        saved = settingsfile::saveLine(path, "COM2");
        QCOMPARE(readBytes("config"), QByteArray("not a directory"));
    } else if (obstacle == "target directory") {
        QVERIFY(QDir().mkpath(path));
        saved = settingsfile::saveLine(path, "COM2");
        QVERIFY(QFileInfo(path).isDir());
    } else {
        writeBytes(path, "COM3");
        {
            // One byte fits and the twelve of the new port name do not, so the write fails after
            // it could have begun. An overwrite in place would already have cut the old value, so
            // the old bytes must survive until the new ones are complete.
            const FileSizeLimit limit(1);
            saved = settingsfile::saveLine(path, "/dev/ttyUSB0");
        }
        QCOMPARE(readBytes(path), QByteArray("COM3"));
        // QDir::Hidden is included so that a leftover temporary file with a leading dot would show
        // as well.
        QCOMPARE(QDir("config").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"config_rs232.ini"});
    }
    QVERIFY(!saved);
}

// Five is both the floor and the fallback: "1" is raised to it, while "abc", "7.5" and "0x10" are
// not whole decimal numbers and fall back to it. "6" is the first value kept as it is.
void TestSettingsFile::measurementDelayFromText_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");

    QTest::newRow("empty") << "" << 5;
    QTest::newRow("letters") << "abc" << 5;
    QTest::newRow("digits then letters") << "12abc" << 5;
    QTest::newRow("decimal point") << "7.5" << 5;
    QTest::newRow("zero") << "0" << 5;
    QTest::newRow("negative") << "-20" << 5;
    QTest::newRow("one") << "1" << 5;
    QTest::newRow("five") << "5" << 5;
    QTest::newRow("six") << "6" << 6;
    QTest::newRow("default") << "60" << 60;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("largest int") << "2147483647" << 2147483647;
    // One more than the largest 32-bit int: it falls back to 5 and neither wraps to a negative
    // number nor stops at the maximum.
    QTest::newRow("beyond int") << "2147483648" << 5;
    QTest::newRow("leading space") << " 30" << 30;
    QTest::newRow("trailing space") << "30 " << 30;
    QTest::newRow("hexadecimal") << "0x10" << 5;
    // clang-format on
}

void TestSettingsFile::measurementDelayFromText()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);

    QCOMPARE(settingsfile::measurementDelayFromText(text), seconds);
}

// A mode of 0 means that permissions are left alone. The problem column holds only the end of the
// message, the common start being added by the test, and an empty one means that the password is
// accepted.
void TestSettingsFile::readPasswordFile_data()
{
    QTest::addColumn<QString>("setup"); // see createAt
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem"); // after "le fichier de mot de passe config/mqtt.pw "

    const QString secret = QStringLiteral("s3cr3t-du-four");
    const QByteArray bytes = secret.toUtf8();
    const QString others = QStringLiteral("est lisible par d'autres utilisateurs ; un mot de passe "
                                          "ne doit être lisible que par son propriétaire "
                                          "(chmod 600)");
    // The line break counts towards the 4096 bytes, so the longest password that can be followed
    // by one has 4095 characters.
    const QByteArray atBound = QByteArray(4096 - 1, 'x') + '\n';
    // clang-format off
    QTest::newRow("private, more lines") << "file" << bytes + "\nreste\n" << 0600 << secret << "";
    QTest::newRow("CR LF") << "file" << bytes + "\r\n" << 0600 << secret << "";
    QTest::newRow("no line break") << "file" << bytes << 0600 << secret << "";
    QTest::newRow("spaces kept") << "file" << QByteArray(" a b \n") << 0600 << " a b " << "";
    QTest::newRow("locale encoding") << "file" << locallyEncoded("mötdepässe\n") << 0600 << "mötdepässe" << "";
    QTest::newRow("link to a private file") << "link" << bytes << 0600 << secret << "";
    QTest::newRow("at the bound") << "file" << atBound << 0600 << QString(4095, 'x') << "";
    QTest::newRow("one byte over") << "file" << atBound + 'x' << 0600 << "" << "dépasse 4096 octets";
    // Read permission for others (0604) or for the group (0640) is each enough for a refusal, and
    // the password column is then empty although the file could be read.
    QTest::newRow("others can read") << "file" << bytes << 0604 << "" << others;
    QTest::newRow("the group can read") << "file" << bytes << 0640 << "" << others;
    QTest::newRow("empty") << "file" << QByteArray() << 0600 << "" << "est vide";
    // Nothing but line breaks counts as empty. The next row has text after its blank first line
    // and gets a different message, which tells the user where the password has to go.
    QTest::newRow("line breaks only") << "file" << QByteArray("\r\n\n") << 0600 << "" << "est vide";
    QTest::newRow("empty first line") << "file" << "\n" + bytes << 0600 << ""
            << "commence par une ligne vide ; le mot de passe est sa première ligne";
    QTest::newRow("missing") << "none" << QByteArray() << 0 << "" << "n'existe pas";
    QTest::newRow("directory") << "directory" << QByteArray() << 0 << "" << "n'est pas un fichier ordinaire";
    QTest::newRow("FIFO") << "fifo" << QByteArray() << 0 << "" << "n'est pas un fichier ordinaire";
    QTest::newRow("device") << "device" << QByteArray() << 0 << "" << "n'est pas un fichier ordinaire";
    // clang-format on
}

void TestSettingsFile::readPasswordFile()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, password);
    QFETCH(QString, problem);

    const QString path = QStringLiteral("config/mqtt.pw");
    createAt(setup, path, content);
    // The mode is set explicitly because the umask decides what a new file gets. chmod follows
    // links: that is right for the "link" row, whose target is the file that matters, but in the
    // "device" row it would act on /dev/null, so that row has mode 0.
    if (mode != 0)
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    auto read = std::async(std::launch::async,
                           [path] { return settingsfile::readPasswordFile(path); });
    QVERIFY2(read.wait_for(std::chrono::seconds(5)) == std::future_status::ready,
             "the read blocked");
    const settingsfile::PasswordRead result = read.get();
    QCOMPARE(result.password, password);
    QCOMPARE(result.problem,
             problem.isEmpty() ? QString() : "le fichier de mot de passe " + path + ' ' + problem);
    QCOMPARE(result.ok(), problem.isEmpty());
    // Messages may end up on a screen or in a log, so none may quote the password, whatever the
    // reason for the refusal.
    QVERIFY(!result.problem.contains(QStringLiteral("s3cr3t")));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_core_settingsfile.moc"
