// config/config_liaison.ini: what each line gives, what a refused value
// costs (its own key only), and a file that is not one.
#include "settings/linesettingsfile.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// QTest carries table columns as QVariant, so the type is declared as a metatype before addColumn
// and QFETCH use it for the LineSettings columns.
Q_DECLARE_METATYPE(LineSettings)

namespace {

// Sets all five fields, so a row also pins down the keys its file leaves out. The rows below spell
// the defaults as address 1, 9600 baud, no parity, one stop bit and no block read.
LineSettings settings(int address, qint32 baud, QSerialPort::Parity parity,
                      QSerialPort::StopBits stopBits, bool blockRead)
{
    LineSettings s;
    s.address = address;
    s.baud = baud;
    s.parity = parity;
    s.stopBits = stopBits;
    s.blockRead = blockRead;
    return s;
}

} // namespace

class TestLineSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void savedFileReadsBack_data();
    void savedFileReadsBack();
    void notAFile();
    void setpointLimits_data();
    void setpointLimits();
};

// Each row gives a file's bytes, the complete settings they must yield and one word per expected
// message, in the order of the messages.
void TestLineSettingsFile::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<LineSettings>("expected");
    QTest::addColumn<QStringList>("errorsNaming"); // one entry per message, a word it must hold

    const auto N = QSerialPort::NoParity;
    const auto E = QSerialPort::EvenParity;
    const auto O = QSerialPort::OddParity;
    const auto one = QSerialPort::OneStop;
    const auto two = QSerialPort::TwoStop;
    // clang-format off
    QTest::newRow("empty: the defaults") << QByteArray() << LineSettings{} << QStringList{};
    QTest::newRow("every key")
            << QByteArray("adresse = 17\nvitesse = 19200\nparite = paire\nbits_stop = 2\nlecture_groupee = oui\n")
            << settings(17, 19200, E, two, true) << QStringList{};
    // Both comment signs, the blank line, the padding around keys and values and the \r before
    // each \n must pass without a message. The file has no bits_stop, so one stop bit is expected.
    QTest::newRow("CR LF, blanks, comments, upper case words")
            << QByteArray("# liaison\r\n  adresse=247 \r\n\r\n; vitesse\r\nvitesse =1200\r\nparite = IMPAIRE\r\nlecture_groupee = Non\r\n")
            << settings(247, 1200, O, one, false) << QStringList{};
    QTest::newRow("some keys: the others keep their defaults")
            << QByteArray("vitesse = 38400\n") << settings(1, 38400, N, one, false) << QStringList{};
    QTest::newRow("address 0 refused, the rest applies")
            << QByteArray("adresse = 0\nvitesse = 4800\n") << settings(1, 4800, N, one, false) << QStringList{"adresse"};
    // With 247 accepted above and 0 refused, this row fixes the upper end: 247 is the last address
    // taken.
    QTest::newRow("address 248")
            << QByteArray("adresse = 248\n") << LineSettings{} << QStringList{"adresse"};
    QTest::newRow("address not a number")
            << QByteArray("adresse = un\nparite = paire\n") << settings(1, 9600, E, one, false) << QStringList{"adresse"};
    // Messages are counted per refused line, not per key: the same key refused twice gives two,
    // and the default speed stays.
    QTest::newRow("speed below 1200 and above 115200")
            << QByteArray("vitesse = 600\nvitesse = 230400\n") << LineSettings{} << QStringList{"vitesse", "vitesse"};
    QTest::newRow("speed with a unit")
            << QByteArray("vitesse = 9600 bauds\n") << LineSettings{} << QStringList{"vitesse"};
    QTest::newRow("parity in English")
            << QByteArray("parite = even\nbits_stop = 2\n") << settings(1, 9600, N, two, false) << QStringList{"parite"};
    QTest::newRow("stop bits 1.5")
            << QByteArray("bits_stop = 1.5\n") << LineSettings{} << QStringList{"bits_stop"};
    QTest::newRow("block read yes")
            << QByteArray("lecture_groupee = yes\n") << LineSettings{} << QStringList{"lecture_groupee"};
    // A line without = has no key to name, so its message gives the line number, counted from 1.
    // The good line after the two bad ones still applies, hence address 5.
    QTest::newRow("unknown key and a line without =")
            << QByteArray("baud = 19200\nadresse 5\nadresse = 5\n") << settings(5, 9600, N, one, false)
            << QStringList{"baud", "ligne 2"};
    // The ellipsis is the mark of a shortened quote; parse() also holds each message under 300
    // characters, which 5000 digits would break.
    QTest::newRow("a long value is quoted cut")
            << QByteArray("vitesse = ") + QByteArray(5000, '9') + "\n" << LineSettings{} << QStringList{"…"};
    // clang-format on
}

void TestLineSettingsFile::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(LineSettings, expected);
    QFETCH(QStringList, errorsNaming);
    const linesettingsfile::Result result = linesettingsfile::parse(content);
    QCOMPARE(result.settings, expected);
    // Must come before the loop: a failed QCOMPARE leaves the function, so result.errors[i] below
    // cannot run past the end of a shorter list.
    QCOMPARE(result.errors.size(), errorsNaming.size());
    // Message i is checked against word i, so the order of the messages counts as well as their
    // content.
    for (qsizetype i = 0; i < errorsNaming.size(); ++i) {
        const QString &error = result.errors[i];
        QVERIFY2(error.startsWith(linesettingsfile::path + QStringLiteral(" : ")),
                 qPrintable(error));
        QVERIFY2(error.contains(errorsNaming[i]), qPrintable(error));
        QVERIFY2(error.size() < 300, qPrintable(error));
    }
}

void TestLineSettingsFile::savedFileReadsBack_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::newRow("defaults") << LineSettings{};
    // Each of the five values differs from its default. A key that save left out would read back
    // as the default, which the row above cannot show.
    QTest::newRow("everything else")
            << settings(200, 57600, QSerialPort::OddParity, QSerialPort::TwoStop, true);
}

void TestLineSettingsFile::savedFileReadsBack()
{
    QFETCH(LineSettings, settings);
    QTemporaryDir dir;
    // The temporary folder starts empty, so config does not exist yet and save has to create it
    // for the file to be written.
    const QString path = dir.filePath(QStringLiteral("config/config_liaison.ini"));
    QVERIFY(linesettingsfile::save(settings, path));
    const linesettingsfile::Result result = linesettingsfile::read(path);
    // No line that save writes may be refused by read, even where the refused value would have
    // equalled the default.
    QCOMPARE(result.errors, QStringList{});
    QCOMPARE(result.settings, settings);
}

// Missing: the defaults and no word. A FIFO or a directory: the defaults,
// said, and no wait.
void TestLineSettingsFile::notAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config_liaison.ini"));
    linesettingsfile::Result result = linesettingsfile::read(path);
    QCOMPARE(result.settings, LineSettings{});
    QVERIFY(result.errors.isEmpty());

    // A plain open of a FIFO for reading blocks until something opens it for writing. Nothing does
    // here, so a read that simply opened the path would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    result = linesettingsfile::read(path);
    QCOMPARE(result.settings, LineSettings{});
    QCOMPARE(result.errors.size(), 1);
    QVERIFY2(result.errors[0].contains(QStringLiteral("config_liaison.ini")),
             qPrintable(result.errors[0]));
    // The FIFO has to go first: mkpath cannot create a directory under a name that is already
    // taken.
    QVERIFY(QFile::remove(path));

    QVERIFY(QDir().mkpath(path));
    result = linesettingsfile::read(path);
    QCOMPARE(result.settings, LineSettings{});
    QCOMPARE(result.errors.size(), 1);
}

void TestLineSettingsFile::setpointLimits_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("error"); // empty: none

    QTest::newRow("none: 0 to 500") << QByteArray("adresse = 2\n") << 0.0 << 500.0 << QString();
    QTest::newRow("a furnace to 1200")
            << QByteArray("consigne_max = 1200\n") << 0.0 << 1200.0 << QString();
    // A negative, fractional minimum is valid, so the lower limit is not tied to 0.
    QTest::newRow("both") << QByteArray("consigne_min = -50.5\nconsigne_max = 1600\n") << -50.5
                          << 1600.0 << QString();
    QTest::newRow("not a number")
            << QByteArray("consigne_max = chaud\n") << 0.0 << 500.0
            << "consigne_max = « chaud » refusé, une température de -200 à 3000 °C attendu";
    // The text is a readable number, so this is refused for its range, unlike the row before it.
    // The limit goes back to 500.
    QTest::newRow("beyond any furnace")
            << QByteArray("consigne_max = 1e9\n") << 0.0 << 500.0 << "consigne_max = « 1e9 »";
    // 600 alone is an acceptable temperature, but the file gives no maximum, so it is compared
    // with the default 500. The pair is refused and 0 to 500 applies.
    QTest::newRow("min above max")
            << QByteArray("consigne_min = 600\n") << 0.0 << 500.0
            << "consigne_min (600) doit être plus petite que consigne_max (500)";
}

void TestLineSettingsFile::setpointLimits()
{
    QFETCH(QByteArray, content);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QString, error);

    const linesettingsfile::Result result = linesettingsfile::parse(content, "f.ini");
    QCOMPARE(result.limits.minimum, minimum);
    QCOMPARE(result.limits.maximum, maximum);
    QCOMPARE(result.errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty())
        QVERIFY2(result.errors.first().contains(error), qPrintable(result.errors.first()));
    // The dialog's save keeps them.
    QTemporaryDir folder;
    // save receives only LineSettings, which carry no limits here, so it must take them from the
    // file already at this path. The content is therefore written before save is called. Where a
    // limit was refused, both sides of the last comparison hold the defaults.
    const QString path = folder.filePath("config_liaison.ini");
    writeBytes(path, content);
    QVERIFY(linesettingsfile::save(LineSettings{}, path));
    QCOMPARE(linesettingsfile::read(path).limits, result.limits);
}

QTEST_GUILESS_MAIN(TestLineSettingsFile)
#include "tst_core_linesettingsfile.moc"
