// A failed port's reason from its codes, whatever language the system speaks.
#include "link/controllerlink.h"
#include "link/serialtext.h"
#include "support/ptypeer.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <unistd.h>

using serialtext::Problem;
// Lets the enum be a table column and be fetched by its type. It has to stand at global scope,
// outside the class.
Q_DECLARE_METATYPE(serialtext::Problem)

class TestSerialText : public QObject
{
    Q_OBJECT

private slots:
    void problemOf_data();
    void problemOf();
    void eachReasonAdvises_data();
    void eachReasonAdvises();
    void unknownKeepsItsCodes();
    void realOpen_data();
    void realOpen();
    void heldPortIsBusy();
};

// The port's error kind is not enough by itself: a PermissionError may mean missing rights or a
// port in use, and an UnknownError may be a directory or a missing device. The system code decides
// between them, and 0 means that there is none.
void TestSerialText::problemOf_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("code");
    QTest::addColumn<Problem>("problem");

    // clang-format off
    QTest::newRow("ENOENT") << int(QSerialPort::DeviceNotFoundError) << ENOENT << Problem::NotFound;
    QTest::newRow("Windows, no COM") << int(QSerialPort::DeviceNotFoundError) << 0 << Problem::NotFound;
    QTest::newRow("EACCES") << int(QSerialPort::PermissionError) << EACCES << Problem::Permission;
    QTest::newRow("EPERM") << int(QSerialPort::PermissionError) << EPERM << Problem::Permission;
    QTest::newRow("EBUSY") << int(QSerialPort::PermissionError) << EBUSY << Problem::Busy;
    // The code here comes from the lock file and not from the device, and it still has to read as
    // a port in use, not as missing rights.
    QTest::newRow("lock held, errno of the lock file") << int(QSerialPort::PermissionError) << EEXIST << Problem::Busy;
    QTest::newRow("Windows, access denied") << int(QSerialPort::PermissionError) << 0 << Problem::Busy;
    QTest::newRow("ENOTTY") << int(QSerialPort::UnsupportedOperationError) << ENOTTY << Problem::NotSerial;
    QTest::newRow("EINVAL") << int(QSerialPort::UnsupportedOperationError) << EINVAL << Problem::Unsupported;
    QTest::newRow("EISDIR") << int(QSerialPort::UnknownError) << EISDIR << Problem::Directory;
    // The kind says nothing, so the code alone leads to the reason. With the same kind and code 0,
    // the last row ends as Unknown.
    QTest::newRow("ENXIO") << int(QSerialPort::UnknownError) << ENXIO << Problem::NotFound;
    QTest::newRow("ENODEV") << int(QSerialPort::UnknownError) << ENODEV << Problem::NotFound;
    QTest::newRow("EIO") << int(QSerialPort::ResourceError) << EIO << Problem::DeviceGone;
    QTest::newRow("resource, no code") << int(QSerialPort::ResourceError) << 0 << Problem::DeviceGone;
    QTest::newRow("already open") << int(QSerialPort::OpenError) << 0 << Problem::Busy;
    QTest::newRow("unknown") << int(QSerialPort::UnknownError) << 0 << Problem::Unknown;
    // clang-format on
}

void TestSerialText::problemOf()
{
    QFETCH(int, error);
    QFETCH(int, code);
    QFETCH(Problem, problem);
    // The table holds the kind as a plain int, so it is cast back to the enum for the call.
    QCOMPARE(serialtext::problemOf(QSerialPort::SerialPortError(error), code), problem);
}

// Unknown has no row, as its text depends on the codes and is tested on its own below.
void TestSerialText::eachReasonAdvises_data()
{
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<QString>("advice");

    // clang-format off
    QTest::newRow("no name") << Problem::NoName << "choisissez un port dans la liste";
    QTest::newRow("not found") << Problem::NotFound << "ce port n'existe pas : branchez l'adaptateur ou choisissez un port dans la liste";
    QTest::newRow("permission") << Problem::Permission << "sous Linux, ajoutez l'utilisateur au groupe dialout puis reconnectez-vous";
    QTest::newRow("busy") << Problem::Busy << "un autre programme utilise le port";
    QTest::newRow("not serial") << Problem::NotSerial << "n'est pas un port série";
    QTest::newRow("directory") << Problem::Directory << "répertoire, pas d'un port série";
    QTest::newRow("gone") << Problem::DeviceGone << "l'adaptateur est bien branché";
    QTest::newRow("unsupported") << Problem::Unsupported << "« Connexion RS232 »";
    // clang-format on
}

void TestSerialText::eachReasonAdvises()
{
    QFETCH(Problem, problem);
    QFETCH(QString, advice);
    // Looks for a part of the text, so the rest of a reason can be reworded as long as its advice
    // stays. On failure the whole reason is printed.
    QVERIFY2(serialtext::reasonOf(problem).contains(advice),
             qPrintable(serialtext::reasonOf(problem)));
}

void TestSerialText::unknownKeepsItsCodes()
{
    // The code is one that no rule maps to a known problem, so the text has to carry the number
    // for the user to report.
    const QString text = serialtext::openFailure(QSerialPort::UnknownError, 1234);
    QVERIFY2(text.startsWith("erreur inconnue du port") && text.contains("1234"), qPrintable(text));
    // A known kind needs no codes.
    QCOMPARE(serialtext::openFailure(QSerialPort::DeviceNotFoundError, ENOENT),
             serialtext::reasonOf(Problem::NotFound));
}

// Real opens under a French system: the system's words are French there, and
// the reason must not depend on them.
void TestSerialText::realOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Problem>("problem");

    QTest::newRow("missing adapter") << "/dev/ttyUSB97" << Problem::NotFound;
    QTest::newRow("relative, missing") << "COM1" << Problem::NotFound;
    // The names "file" and "dir" are not paths but marks: realOpen() makes the real thing in a
    // scratch directory and puts its path in their place.
    QTest::newRow("regular file") << "file" << Problem::NotSerial;
    QTest::newRow("directory") << "dir" << Problem::Directory;
    QTest::newRow("no name") << "" << Problem::NoName;
}

void TestSerialText::realOpen()
{
    QFETCH(QString, name);
    QFETCH(Problem, problem);
    TemporaryCurrentDir scratch;
    scratch.enter();
    if (name == "file") {
        QFile f("notes.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // The absolute path names this file whatever directory a bare name would be looked up in.
        name = QDir::current().absoluteFilePath("notes.txt");
    } else if (name == "dir") {
        QVERIFY(QDir().mkdir("sub"));
        name = QDir::current().absoluteFilePath("sub");
    }
    // The same open is tried under both languages and compared with the same text, so a reason
    // that took over the system's own message would fail in at least one of them.
    for (const char *locale : {"C.UTF-8", "fr_FR.UTF-8"}) {
        // Both must exist here: the suite runs under each of them.
        QVERIFY2(std::setlocale(LC_ALL, locale), locale);
        ControllerLink link;
        QString reason;
        QVERIFY(!link.open(name, &reason));
        QCOMPARE(reason, serialtext::reasonOf(problem));
    }
    // The locale belongs to the whole process, so it is set back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C.UTF-8");
    scratch.leave();
}

// Opens one pseudo-terminal through two links in the same process. The first open has to succeed,
// otherwise the refusal of the second would say nothing about a port being held.
void TestSerialText::heldPortIsBusy()
{
    RawPty pty = openRawPty();
    QVERIFY(pty.master >= 0);
    ControllerLink first;
    QString reason;
    QVERIFY2(first.open(pty.slavePath, &reason), qPrintable(reason));
    ControllerLink second;
    QVERIFY(!second.open(pty.slavePath, &reason));
    QCOMPARE(reason, serialtext::reasonOf(Problem::Busy));
    // The link lets go of the port first, then the test closes the two descriptors of the
    // pseudo-terminal that it holds itself.
    first.close();
    ::close(pty.heldSlave);
    ::close(pty.master);
}

// Makes a QCoreApplication, which gives the real ports an event dispatcher, and needs no display.
QTEST_GUILESS_MAIN(TestSerialText)
#include "tst_core_serialtext.moc"
