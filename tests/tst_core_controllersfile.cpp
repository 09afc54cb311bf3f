// config/config_regulateurs.ini: the controllers of a bus, what refuses the
// file (each message naming the section and the key), and where each
// controller's files and topics go.
#include "settings/controllerpaths.h"
#include "settings/controllersfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Feeds small files, names and paths to controllersfile and controllerpaths and compares the
// results exactly. Each slot ending in _data fills a table, and Qt Test runs the slot of the same
// name once per row; QFETCH finds a column by its name and type, so both slots must change
// together. Most rows are parsed from memory; read() is tried only on a missing path and on a
// FIFO, inside temporary folders that vanish with their slot. The class holds no fields, so no
// slot depends on another having run.
Q_DECLARE_METATYPE(BusController)

class TestControllersFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void tooMany_data();
    void tooMany();
    void names_data();
    void names();
    void noFileIsNoBus();
    void notAFile();
    void paths_data();
    void paths();
    void alarmsOfItsOwnElseCommon();
};

// Files that must be accepted. names, addresses and captions run in parallel, one entry per
// section in file order, so the three lists of a row need the same length: parse() indexes all of
// them with one counter.
void TestControllersFile::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QStringList>("captions");
    // True takes more than one controller: the rows with no section and with one expect false,
    // those with two expect true.
    QTest::addColumn<bool>("bus");

    // The content is wrapped in QByteArray because streaming a bare literal into a test row stores
    // a QString, which would not match the column's type.
    QTest::newRow("empty") << QByteArray() << QStringList{} << QList<int>{} << QStringList{}
                           << false;
    QTest::newRow("one section: no bus")
            << QByteArray("[four1]\nadresse = 5\nnom = Four de trempe\n") << QStringList{"four1"}
            << QList<int>{5} << QStringList{"Four de trempe"} << false;
    QTest::newRow("two, as the documentation shows")
            << QByteArray("[four1]\nadresse = 1\nnom = Four de trempe\n[four2]\nadresse = 2\n"
                          "nom = Four de revenu\n")
            << QStringList{"four1", "four2"} << QList<int>{1, 2}
            << QStringList{"Four de trempe", "Four de revenu"} << true;
    // Both ; and # open a comment, and the CR and the blanks around a value are dropped: "
    // adresse=247 " gives 247. Without nom the caption falls back to the section's name. 247 is
    // listed before 1, which shows that controllers keep the file's order and are not sorted by
    // address.
    QTest::newRow("CR LF, comments, blanks, no caption, band edges")
            << QByteArray("; le bus du labo\r\n# deux fours\r\n[A-1_b]\r\n  adresse=247 \r\n\r\n"
                          "[z]\r\nadresse = 1\r\n")
            << QStringList{"A-1_b", "z"} << QList<int>{247, 1} << QStringList{"A-1_b", "z"} << true;
    QTest::newRow("UTF-8 caption")
            << QByteArray("[f1]\nadresse = 3\nnom = Étuve à 200 °C\n[f2]\nadresse=4\n")
            << QStringList{"f1", "f2"} << QList<int>{3, 4} << QStringList{"Étuve à 200 °C", "f2"}
            << true;
    // The byte C9 followed by a plain t is not valid UTF-8, so this caption reads as É only if the
    // parser falls back to Latin-1. The escape ends at the t because t is not a hexadecimal digit.
    QTest::newRow("Latin-1 caption, as a Windows editor saves it")
            << QByteArray("[f1]\nadresse = 3\nnom = \xC9tuve\n[f2]\nadresse=4\n")
            << QStringList{"f1", "f2"} << QList<int>{3, 4} << QStringList{"Étuve", "f2"} << true;
}

void TestControllersFile::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, addresses);
    QFETCH(QStringList, captions);
    QFETCH(bool, bus);

    const controllersfile::Result result = controllersfile::parse(content);
    QVERIFY2(result.ok(), qPrintable(result.errors.join(QLatin1Char('\n'))));
    // The sizes are compared first because QCOMPARE leaves the slot on a mismatch; the loop below
    // can then index controllers without running past its end.
    QCOMPARE(result.controllers.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(result.controllers[i].name, names[i]);
        QCOMPARE(result.controllers[i].address, addresses[i]);
        QCOMPARE(result.controllers[i].caption, captions[i]);
    }
    QCOMPARE(result.isBus(), bus);
}

// Each row spoils one thing in an otherwise well-formed file of two controllers, so the refusal
// can be traced to that defect.
void TestControllersFile::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    // Each message must hold every one of these words.
    QTest::addColumn<QStringList>("naming");

    const QByteArray two("[four1]\nadresse = 1\n[four2]\nadresse = 2\n");
    QTest::newRow("same address twice")
            << QByteArray("[four1]\nadresse = 7\n[four2]\nadresse = 7\n")
            << QStringList{"[four2] adresse", "7", "[four1]", "ligne 3"};
    // With the row for 248, this tests just outside both ends of the range 1 to 247; the accepted
    // table holds the two ends themselves.
    QTest::newRow("address 0") << QByteArray("[four1]\nadresse = 0\n[four2]\nadresse = 2\n")
                               << QStringList{"[four1] adresse", "« 0 »", "1 à 247"};
    QTest::newRow("address 248") << QByteArray("[four1]\nadresse = 1\n[four2]\nadresse = 248\n")
                                 << QStringList{"[four2] adresse", "« 248 »", "1 à 247"};
    QTest::newRow("address not a number")
            << QByteArray("[four1]\nadresse = un\n[four2]\nadresse = 2\n")
            << QStringList{"[four1] adresse", "« un »"};
    QTest::newRow("no address") << QByteArray("[four1]\nnom = Four\n[four2]\nadresse = 2\n")
                                << QStringList{"[four1] adresse", "manquante"};
    // A name becomes a folder, as in data/four1, and a level of an MQTT prefix, as in labo/four2.
    // A slash would add a level to both.
    QTest::newRow("a slash in the name")
            << QByteArray("[four/1]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{"[four/1]", "nom de régulateur valide"};
    QTest::newRow("two dots: a folder above")
            << QByteArray("[..]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{"[..]", "nom de régulateur valide"};
    QTest::newRow("a space in the name")
            << QByteArray("[four 1]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{"[four 1]", "valide"};
    QTest::newRow("an accent in the name")
            << QByteArray("[étuve]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{"[étuve]", "valide"};
    QTest::newRow("a Windows device name")
            << QByteArray("[com1]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{"[com1]", "réservé"};
    QTest::newRow("empty name") << QByteArray("[]\nadresse = 1\n[four2]\nadresse = 2\n")
                                << QStringList{"[]", "valide"};
    QTest::newRow("33 characters")
            << QByteArray("[" + QByteArray(33, 'a') + "]\nadresse = 1\n[four2]\nadresse = 2\n")
            << QStringList{QString(33, QLatin1Char('a')), "valide"};
    QTest::newRow("same name in another case: one folder on Windows")
            << QByteArray("[four1]\nadresse = 1\n[FOUR1]\nadresse = 2\n")
            << QStringList{"[FOUR1]", "ligne 1"};
    QTest::newRow("unknown key") << two + "vitesse = 19200\n"
                                 << QStringList{"[four2]", "« vitesse »", "inconnue"};
    QTest::newRow("key twice") << QByteArray(
            "[four1]\nadresse = 1\nadresse = 3\n[four2]\nadresse = 2\n")
                               << QStringList{"[four1] adresse", "deux fois"};
    QTest::newRow("outside any section")
            << "adresse = 1\n" + two << QStringList{"ligne 1", "hors de toute section"};
    QTest::newRow("no equals sign") << two + "nom Four\n" << QStringList{"ligne 5", "« nom Four »"};
    QTest::newRow("unclosed header") << QByteArray("[four1\nadresse = 1\n[four2]\nadresse = 2\n")
                                     << QStringList{"ligne 1", "« ] »"};
    // The byte 1b is the escape character, and with [2J after it a terminal would clear its
    // screen. The bracket here sits inside a value, so it opens no section.
    QTest::newRow("control character in the caption")
            << QByteArray("[four1]\nadresse = 1\nnom = a\x1b[2Jb\n[four2]\nadresse = 2\n")
            << QStringList{"[four1] nom", "contrôle"};
}

void TestControllersFile::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, naming);

    // The second argument is the file name the messages must quote; the content itself is passed
    // in memory.
    const controllersfile::Result result
            = controllersfile::parse(content, QStringLiteral("config/config_regulateurs.ini"));
    QVERIFY(!result.ok());
    QVERIFY(!result.isBus());
    // Refused whole: nothing starts on a bus half understood.
    QVERIFY(result.controllers.isEmpty());
    // The messages are searched as one text, so a row's words may come from several errors and in
    // any order.
    const QString all = result.errors.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QLatin1String("config/config_regulateurs.ini")), qPrintable(all));
    for (const QString &word : naming)
        QVERIFY2(all.contains(word), qPrintable(word + QStringLiteral(" not in: ") + all));
}

// The limit itself and one past it.
void TestControllersFile::tooMany_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("32") << 32 << true;
    QTest::newRow("33") << 33 << false;
}

void TestControllersFile::tooMany()
{
    QFETCH(int, count);
    QFETCH(bool, accepted);
    QByteArray content;
    // arg() replaces both %1 with the same number, giving [four3] with address 3. Names and
    // addresses are thus all different, and 33 is still a valid address, so only the count can
    // cause a refusal.
    for (int i = 1; i <= count; ++i)
        content += QStringLiteral("[four%1]\nadresse = %1\n").arg(i).toUtf8();
    const controllersfile::Result result = controllersfile::parse(content);
    QCOMPARE(result.ok(), accepted);
    // One controller too many empties the list; the first 32 are not kept.
    QCOMPARE(result.controllers.size(), accepted ? count : 0);
    if (!accepted)
        QVERIFY(result.errors.join(QLatin1Char('\n')).contains(QLatin1String("32 au plus")));
}

// The name rule on its own, without a file around it. It is the same on every system: Windows
// device names are refused on Linux too, whatever their case.
void TestControllersFile::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letters and digits") << "four12" << true;
    // No letter or digit is required.
    QTest::newRow("dash and underscore") << "-_" << true;
    QTest::newRow("32 characters") << QString(32, QLatin1Char('x')) << true;
    QTest::newRow("33 characters") << QString(33, QLatin1Char('x')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "four.1" << false;
    QTest::newRow("plus: an MQTT wildcard") << "four+" << false;
    QTest::newRow("hash: an MQTT wildcard") << "four#" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("NUL device") << "Nul" << false;
    QTest::newRow("LPT9 device") << "lpt9" << false;
    // It begins with con, a device name, but only a whole match is reserved.
    QTest::newRow("a device name's prefix is fine") << "console" << true;
}

void TestControllersFile::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(controllersfile::isValidName(name), valid);
}

// A missing file is a normal setup, not an error: ok() holds, with no controllers and no bus. The
// new temporary folder is empty, so the path cannot exist.
void TestControllersFile::noFileIsNoBus()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const controllersfile::Result result
            = controllersfile::read(dir.filePath(QStringLiteral("config_regulateurs.ini")));
    QVERIFY(result.ok());
    QVERIFY(result.controllers.isEmpty());
    QVERIFY(!result.isBus());
}

void TestControllersFile::notAFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("config_regulateurs.ini"));
    // Mode 0600 lets the test's own user open the FIFO, so the refusal comes from the kind of file
    // and not from its permissions.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO there would hang a plain open; the bounded read refuses it.
    const controllersfile::Result result = controllersfile::read(fifo);
    QVERIFY(!result.ok());
    QVERIFY(result.errors.join(QLatin1Char('\n')).contains(QLatin1String("fichier ordinaire")));
}

// The controller's name goes in as a folder just before the file name, whatever precedes it; an
// empty name leaves the path as it was.
void TestControllersFile::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lock, no bus") << "data/kolvane.lock"
                                  << ""
                                  << "data/kolvane.lock";
    QTest::newRow("lock") << "data/kolvane.lock"
                          << "four1"
                          << "data/four1/kolvane.lock";
    QTest::newRow("snapshot") << "data/data_2704_current.txt"
                              << "four2"
                              << "data/four2/data_2704_current.txt";
    QTest::newRow("saved run") << "data/programme_en_cours.json"
                               << "f"
                               << "data/f/programme_en_cours.json";
    QTest::newRow("alarms") << "config/config_alarmes.ini"
                            << "four1"
                            << "config/four1/config_alarmes.ini";
    QTest::newRow("absolute") << "/srv/labo/config/config_alarmes.ini"
                              << "f"
                              << "/srv/labo/config/f/config_alarmes.ini";
}

void TestControllersFile::paths()
{
    QFETCH(QString, path);
    QFETCH(QString, controller);
    QFETCH(QString, expected);
    QCOMPARE(controllerpaths::own(path, controller), expected);
    // dataFolder() depends on the controller alone, so the rows about config files and absolute
    // paths expect data/ plus the name as well.
    QCOMPARE(controllerpaths::dataFolder(controller),
             controller.isEmpty() ? QStringLiteral("data") : QStringLiteral("data/") + controller);
}

void TestControllersFile::alarmsOfItsOwnElseCommon()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString common = dir.filePath(QStringLiteral("config/config_alarmes.ini"));
    // Asked before the controller's own file exists, so the common path comes back. That common
    // file is never created in this test: its path is returned without it being there.
    QCOMPARE(controllerpaths::alarmSettingsPath(QStringLiteral("four1"), common), common);
    QCOMPARE(controllerpaths::alarmSettingsPath(QString(), common), common);
    // Opening a file for writing creates the file but not its folders, so config/four1 has to be
    // made first.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/four1")));
    const QString mine = controllerpaths::own(common, QStringLiteral("four1"));
    QFile file(mine);
    // Opening is enough to create the file. It stays empty, so its presence and not its content
    // makes the answer change from common to mine.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(controllerpaths::alarmSettingsPath(QStringLiteral("four1"), common), mine);
    // The file made for four1 changes nothing for four2.
    QCOMPARE(controllerpaths::alarmSettingsPath(QStringLiteral("four2"), common), common);

    // Without a controller the MQTT prefix stays as configured; with one, the name is added as a
    // further level.
    QCOMPARE(controllerpaths::mqttPrefix(QStringLiteral("labo"), QString()),
             QStringLiteral("labo"));
    QCOMPARE(controllerpaths::mqttPrefix(QStringLiteral("labo"), QStringLiteral("four2")),
             QStringLiteral("labo/four2"));
}

QTEST_APPLESS_MAIN(TestControllersFile)
#include "tst_core_controllersfile.moc"
