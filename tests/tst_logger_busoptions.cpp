// The logger's command line on a bus: config/config_regulateurs.ini read
// with the other files, --controleur NAME, --program NAME=FILE, and what
// refuses them.
#include "logger/loggeroptions.h"
#include "support/scratchfiles.h"

#include <QCoreApplication>
#include <QTest>

using Action = ParsedCommandLine::Action;
Q_DECLARE_METATYPE(Action)

namespace {

// Only four1 has a nom. The accepted rows still expect "four1", so a controller is known by its
// section's title and "Four de trempe" must not end up in its name.
const QByteArray threeControllers("[four1]\nadresse = 1\nnom = Four de trempe\n"
                                  "[four2]\nadresse = 2\n[four3]\nadresse = 3\n");

} // namespace

class TestLoggerBusOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void badFileStartsNothing();

private:
    TemporaryCurrentDir m_scratch;
};

void TestLoggerBusOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-logger"));
}

// Qt Test calls this before every data row. The configuration's path is relative, so the directory
// has to be entered before a row writes its file or parses, and rows without a file count on
// finding none left by an earlier row.
void TestLoggerBusOptions::init()
{
    m_scratch.enter();
}

// Runs after a failed row too, so a failure doesn't leave the next one in the wrong directory.
void TestLoggerBusOptions::cleanup()
{
    m_scratch.leave();
}

void TestLoggerBusOptions::accepted_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("controllers");
    // Kept apart from the list of controllers because its size doesn't decide it: --controleur
    // leaves one name and the bus is still a bus.
    QTest::addColumn<bool>("bus");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("programs"); // NAME=FILE, sorted by name

    // Without a bus the "=" has no meaning: "a=b.json" is kept whole as the file's name and the
    // map by controller stays empty.
    QTest::newRow("no file: as always")
            << QByteArray() << QStringList{"--program", "a=b.json"} << QStringList{} << false << 1
            << "a=b.json" << QStringList{};
    // A single section makes no bus: the list of controllers stays empty and its adresse, 9,
    // becomes the line's address.
    QTest::newRow("one section: as always, at its address")
            << QByteArray("[four1]\nadresse = 9\n") << QStringList{} << QStringList{} << false << 9
            << "" << QStringList{};
    QTest::newRow("one section, --address wins")
            << QByteArray("[four1]\nadresse = 9\n") << QStringList{"--address", "4"}
            << QStringList{} << false << 4 << "" << QStringList{};
    QTest::newRow("a bus") << threeControllers << QStringList{}
                           << QStringList{"four1", "four2", "four3"} << true << 1 << ""
                           << QStringList{};
    // The name ends at the first "=": "four3=x=y.json" gives four3 the file "x=y.json". Cut at the
    // last one, the name would be "four3=x", which is not on the bus.
    QTest::newRow("a program per controller")
            << threeControllers
            << QStringList{"--program", "four2=recuit.json", "--program", "four3=x=y.json"}
            << QStringList{"four1", "four2", "four3"} << true << 1 << ""
            << QStringList{"four2=recuit.json", "four3=x=y.json"};
    // four2's adresse is 2, yet the line's address is expected to stay 1: the option narrows the
    // list and leaves the line's settings alone.
    QTest::newRow("--controleur: that one alone")
            << threeControllers << QStringList{"--controleur", "four2"} << QStringList{"four2"}
            << true << 1 << "" << QStringList{};
    // With one controller kept, a bare file can only be meant for it. It is filed under four2 in
    // the map, and the single program's file stays empty.
    QTest::newRow("--controleur takes a bare program")
            << threeControllers << QStringList{"--controleur", "four2", "--program", "p.json"}
            << QStringList{"four2"} << true << 1 << "" << QStringList{"four2=p.json"};
}

void TestLoggerBusOptions::accepted()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, controllers);
    QFETCH(bool, bus);
    QFETCH(int, address);
    QFETCH(QString, program);
    QFETCH(QStringList, programs);
    if (!file.isEmpty())
        writeBytes(QStringLiteral("config/config_regulateurs.ini"), file);

    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{"kolvane-logger"} + arguments);
    QVERIFY2(parsed.action == Action::Run, qPrintable(parsed.text));
    QStringList names;
    for (const BusController &c : parsed.options.controllers)
        names << c.name;
    // Compared as lists, so the order of the sections in the file counts too.
    QCOMPARE(names, controllers);
    QCOMPARE(parsed.options.isBus(), bus);
    QCOMPARE(parsed.options.line.address, address);
    QCOMPARE(parsed.options.program.file, program);
    QStringList given;
    // Puts each entry back into the NAME=FILE form of the rows; the map has to yield its keys in
    // the order the rows list them.
    for (auto it = parsed.options.program.files.cbegin(); it != parsed.options.program.files.cend();
         ++it)
        given << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(given, programs);
}

void TestLoggerBusOptions::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    QTest::newRow("--controleur without a bus")
            << QByteArray() << QStringList{"--controleur", "four1"} << "config_regulateurs.ini";
    QTest::newRow("--controleur not on the bus")
            << threeControllers << QStringList{"--controleur", "four9"} << "« four9 »";
    QTest::newRow("a bare program on a bus")
            << threeControllers << QStringList{"--program", "p.json"} << "NOM=FICHIER";
    QTest::newRow("a program for an unknown controller")
            << threeControllers << QStringList{"--program", "four9=p.json"}
            << "four1, four2, four3";
    QTest::newRow("two programs for one controller")
            << threeControllers
            << QStringList{"--program", "four1=a.json", "--program", "four1=b.json"}
            << "deux fois pour le régulateur four1";
    QTest::newRow("NAME= without a file")
            << threeControllers << QStringList{"--program", "four1="} << "four1=";
    // four1 is on the bus but left out by --controleur: its program is refused, not silently
    // dropped.
    QTest::newRow("a program for another than --controleur")
            << threeControllers << QStringList{"--controleur", "four2", "--program", "four1=a.json"}
            << "ne relève que four2";
    // The second file doesn't replace the first. Repeating the option is accepted only on a bus,
    // for different controllers.
    QTest::newRow("two bare programs without a bus")
            << QByteArray() << QStringList{"--program", "a.json", "--program", "b.json"}
            << "deux fois";
}

void TestLoggerBusOptions::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    if (!file.isEmpty())
        writeBytes(QStringLiteral("config/config_regulateurs.ini"), file);
    const ParsedCommandLine parsed
            = parseLoggerCommandLine(QStringList{"kolvane-logger"} + arguments);
    QCOMPARE(parsed.action, Action::BadUsage);
    // Only the first line is searched, so the error itself must hold the expected words; finding
    // them further down, in a usage text for instance, would not do.
    const QString firstLine = parsed.text.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(firstLine.contains(named), qPrintable(firstLine));
}

// Two sections share address 1. The fault lies in the file and not in the command line, hence a
// different action from the refused rows, a message naming the second section and its key, and no
// usage text.
void TestLoggerBusOptions::badFileStartsNothing()
{
    writeBytes(QStringLiteral("config/config_regulateurs.ini"),
               "[four1]\nadresse = 1\n[four2]\nadresse = 1\n");
    const ParsedCommandLine parsed = parseLoggerCommandLine({"kolvane-logger"});
    QCOMPARE(parsed.action, Action::BadSettings);
    QVERIFY2(parsed.text.contains(QStringLiteral("[four2] adresse")), qPrintable(parsed.text));
    QVERIFY(!parsed.text.contains(QStringLiteral("Usage: ")));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLoggerBusOptions)
#include "tst_logger_busoptions.moc"
