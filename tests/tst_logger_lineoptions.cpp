// The logger's line options over config/config_liaison.ini, in-process.
#include "logger/loggeroptions.h"
#include "settings/linesettingsfile.h"
#include "support/scratchfiles.h"

#include <QCoreApplication>
#include <QTest>

using Action = ParsedCommandLine::Action;
Q_DECLARE_METATYPE(LineSettings)

class TestLoggerLineOptions : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_scratch.enter(); }
    void cleanup() { m_scratch.leave(); }
    void fileAndOverrides_data();
    void fileAndOverrides();
    void badValues_data();
    void badValues();

private:
    TemporaryCurrentDir m_scratch;
};

void TestLoggerLineOptions::fileAndOverrides_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<LineSettings>("expected");
    QTest::addColumn<int>("fileErrors");

    LineSettings fromFile;
    fromFile.address = 12;
    fromFile.baud = 19200;
    fromFile.parity = QSerialPort::EvenParity;
    LineSettings overridden = fromFile;
    overridden.address = 3;
    overridden.baud = 4800;
    overridden.parity = QSerialPort::OddParity;
    overridden.stopBits = QSerialPort::TwoStop;
    overridden.blockRead = true;
    LineSettings half;
    half.baud = 38400;
    half.blockRead = true;
    // clang-format off
    QTest::newRow("no file, no option") << QByteArray() << QStringList{} << LineSettings{} << 0;
    QTest::newRow("the file") << QByteArray("adresse = 12\nvitesse = 19200\nparite = paire\n")
                              << QStringList{} << fromFile << 0;
    QTest::newRow("every option over the file")
            << QByteArray("adresse = 12\nvitesse = 19200\nparite = paire\n")
            << QStringList{"--address", "3", "--baud", "4800", "--parity", "impaire", "--stop-bits", "2", "--block-read"}
            << overridden << 0;
    QTest::newRow("an option over a refused value")
            << QByteArray("vitesse = vite\nlecture_groupee = oui\n") << QStringList{"--baud", "38400"} << half << 1;
    // clang-format on
}

void TestLoggerLineOptions::fileAndOverrides()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(LineSettings, expected);
    QFETCH(int, fileErrors);
    if (!file.isEmpty())
        writeBytes(linesettingsfile::path, file);
    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{QStringLiteral("kolvane-logger")} + arguments);
    QCOMPARE(parsed.action, Action::Run);
    QCOMPARE(parsed.options.line, expected);
    QCOMPARE(parsed.options.lineErrors.size(), fileErrors);
}

void TestLoggerLineOptions::badValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("address 0") << QStringList{"--address", "0"} << "--address";
    QTest::newRow("address 248") << QStringList{"--address", "248"} << "--address";
    QTest::newRow("baud 300") << QStringList{"--baud", "300"} << "--baud";
    QTest::newRow("baud text") << QStringList{"--baud", "rapide"} << "--baud";
    QTest::newRow("parity in English") << QStringList{"--parity", "even"} << "--parity";
    QTest::newRow("stop bits 3") << QStringList{"--stop-bits", "3"} << "--stop-bits";
}

void TestLoggerLineOptions::badValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{QStringLiteral("kolvane-logger")} + arguments);
    QCOMPARE(parsed.action, Action::BadUsage);
    QVERIFY2(parsed.text.contains(named + QStringLiteral(" attend")), qPrintable(parsed.text));
}

QTEST_GUILESS_MAIN(TestLoggerLineOptions)
#include "tst_logger_lineoptions.moc"
