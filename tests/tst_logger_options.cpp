// The logger's command line over the settings files, and its reading line,
// in-process.
#include "logger/loggerapp.h"
#include "logger/loggeroptions.h"
#include "settings/settingsfile.h"
#include "support/scratchfiles.h"

#include <QCoreApplication>
#include <QTest>

#include <optional>

using Action = ParsedCommandLine::Action;
using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(OptionalText)

class TestLoggerOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsAndOverrides_data();
    void settingsAndOverrides();
    void badUsage_data();
    void badUsage();
    void helpAndVersion();
    void readingLine_data();
    void readingLine();

private:
    TemporaryCurrentDir m_scratch;
};

void TestLoggerOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-logger"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
}

void TestLoggerOptions::init()
{
    m_scratch.enter();
}

void TestLoggerOptions::cleanup()
{
    m_scratch.leave();
}

void TestLoggerOptions::settingsAndOverrides_data()
{
    QTest::addColumn<OptionalText>("rs232File");
    QTest::addColumn<OptionalText>("parametresFile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("mqtt");

    const OptionalText none;
    QTest::newRow("no files, no options: the window's defaults")
            << none << none << QStringList{} << "COM1" << 60 << false << "";
    QTest::newRow("the files as the window reads them")
            << OptionalText("/dev/ttyUSB0") << OptionalText("7\r\nignored") << QStringList{}
            << "/dev/ttyUSB0" << 7 << false << "";
    QTest::newRow("leading zeros")
            << none << OptionalText("007") << QStringList{} << "COM1" << 7 << false << "";
    QTest::newRow("a file delay below the minimum")
            << none << OptionalText("3") << QStringList{} << "COM1" << 5 << false << "";
    QTest::newRow("a file delay that is no number counts as 0")
            << none << OptionalText("abc") << QStringList{} << "COM1" << 5 << false << "";
    QTest::newRow("an empty port file gives an empty name, as in the window")
            << OptionalText("") << none << QStringList{} << "" << 60 << false << "";
    QTest::newRow("options override both files")
            << OptionalText("/dev/ttyUSB0") << OptionalText("7")
            << QStringList{"--port", "/dev/ttyS3", "--delay", "12"} << "/dev/ttyS3" << 12 << false
            << "";
    QTest::newRow("--delay below the minimum")
            << none << none << QStringList{"--delay", "3"} << "COM1" << 5 << false << "";
    QTest::newRow("--delay negative")
            << none << none << QStringList{"--delay=-20"} << "COM1" << 5 << false << "";
    QTest::newRow("--delay at the minimum")
            << none << none << QStringList{"--delay", "5"} << "COM1" << 5 << false << "";
    QTest::newRow("--delay alone keeps the port file")
            << OptionalText("/dev/ttyACM0") << OptionalText("30") << QStringList{"--delay", "6"}
            << "/dev/ttyACM0" << 6 << false << "";
    QTest::newRow("--quiet and --mqtt")
            << none << none << QStringList{"--quiet", "--mqtt", "mqtt://broker.local:1883"}
            << "COM1" << 60 << true << "mqtt://broker.local:1883";
}

void TestLoggerOptions::settingsAndOverrides()
{
    QFETCH(OptionalText, rs232File);
    QFETCH(OptionalText, parametresFile);
    QFETCH(QStringList, arguments);
    if (rs232File)
        writeBytes(settingsfile::rs232Path, rs232File->toUtf8());
    if (parametresFile)
        writeBytes(settingsfile::parametresPath, parametresFile->toUtf8());

    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{"kolvane-logger"} + arguments);
    QVERIFY2(parsed.action == Action::Run, qPrintable(parsed.text));
    QTEST(parsed.options.portName, "port");
    QTEST(int(parsed.options.delaySeconds), "delay");
    QTEST(parsed.options.quiet, "quiet");
    QTEST(parsed.options.mqttUrl, "mqtt");
}

void TestLoggerOptions::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // what the message must name

    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("--delay abc") << QStringList{"--delay", "abc"} << "abc";
    QTest::newRow("--delay not whole") << QStringList{"--delay", "7.5"} << "7.5";
    QTest::newRow("--delay empty") << QStringList{"--delay="} << "--delay";
    QTest::newRow("--delay without its value") << QStringList{"--delay"} << "delay";
    QTest::newRow("--delay past an int") << QStringList{"--delay", "99999999999"} << "99999999999";
    QTest::newRow("--port empty") << QStringList{"--port="} << "--port";
    QTest::newRow("--mqtt empty") << QStringList{"--mqtt="} << "--mqtt";
    QTest::newRow("a positional argument") << QStringList{"/dev/ttyUSB0"} << "/dev/ttyUSB0";
}

void TestLoggerOptions::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    // A valid delay file must not hide a bad --delay.
    writeBytes(settingsfile::parametresPath, "10");

    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{"kolvane-logger"} + arguments);
    QCOMPARE(parsed.action, Action::BadUsage);
    const QString firstLine = parsed.text.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(firstLine.startsWith(QStringLiteral("kolvane-logger : ")), qPrintable(firstLine));
    QVERIFY2(firstLine.contains(named), qPrintable(firstLine));
    QVERIFY(parsed.text.contains(QStringLiteral("Usage: ")));
    QVERIFY(parsed.text.contains(QStringLiteral("--delay <SECONDES>")));
}

void TestLoggerOptions::helpAndVersion()
{
    const ParsedCommandLine help = parseLoggerCommandLine({"kolvane-logger", "--help"});
    QCOMPARE(help.action, Action::Help);
    for (const char *option :
         {"--port <NOM>", "--delay <SECONDES>", "--quiet", "--verbose", "--mqtt <URL>"})
        QVERIFY2(help.text.contains(QLatin1String(option)), option);

    // The version wins over the rest of the line, as the help does.
    const ParsedCommandLine version
            = parseLoggerCommandLine({"kolvane-logger", "--delay", "abc", "-v"});
    QCOMPARE(version.action, Action::Version);
    QCOMPARE(version.text, QStringLiteral("kolvane-logger 9.8.7\n"));
}

void TestLoggerOptions::readingLine_data()
{
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QString>("linkState");
    QTest::addColumn<QString>("line");

    Reading valid;
    valid.processValue = Value::valid(25.3);
    valid.workingSetpoint = Value::valid(25.3);
    valid.targetSetpoint = Value::valid(30);
    valid.targetOutput = Value::valid(0);
    valid.workingOutput = Value::valid(12.5);
    valid.mode = ModeValue::valid(OperatingMode::Automatic);
    QTest::newRow("valid, in read order")
            << valid << "connecté"
            << "31/12/2026 09:15:05  cycle 3  PV 25.3  wSP 25.3  tSP 30  T_OP 0  wOP 12.5  "
               "Automatique  connecté";

    Reading mixed = valid;
    mixed.processValue = Value::error();
    mixed.workingSetpoint = Value::valid(1234.5678);
    mixed.targetOutput = Value::valid(-0.25);
    mixed.mode = ModeValue::valid(OperatingMode::Manual);
    QTest::newRow("error, six digits, negative, manual")
            << mixed << "liaison perdue"
            << "31/12/2026 09:15:05  cycle 3  PV Error  wSP 1234.57  tSP 30  T_OP -0.25  wOP 12.5  "
               "Manuel  liaison perdue";

    QTest::newRow("no port") << Reading{} << "non connecté"
                             << "31/12/2026 09:15:05  cycle 3  PV -1  wSP -1  tSP -1  T_OP -1  "
                                "wOP -1  -1  non connecté";
}

void TestLoggerOptions::readingLine()
{
    QFETCH(Reading, reading);
    QFETCH(QString, linkState);
    const QDateTime when(QDate(2026, 12, 31), QTime(9, 15, 5));
    QTEST(LoggerApp::readingLine(when, 3, reading, linkState), "line");
}

QTEST_GUILESS_MAIN(TestLoggerOptions)
#include "tst_logger_options.moc"
