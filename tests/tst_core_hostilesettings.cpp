// Hostile settings and program files, one table for every reader: each says
// what it refused, naming the file and the line, and never takes a default
// in silence.
#include "alarms/alarmsettings.h"
#include "mqtt/mqttsettings.h"
#include "program/program.h"
#include "settings/linesettingsfile.h"
#include "settings/settingsfile.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Puts a bad file, or a path that cannot be opened, before one of four readers and checks what
// they answer. The table in refusedAndNamed_data() gives the reader, the kind of fixture, the
// bytes and the expected text; refusedAndNamed() builds the fixture and calls messagesOf(), which
// turns four result types into one list. The remaining tests work on text in memory: a key given
// twice in the link settings, and the search for repeated JSON members.
const QByteArray programHead = R"({"format": 1, "nom": "Recuit",)";

QByteArray programWith(const QByteArray &segments)
{
    return programHead + "\n\"segments\": [" + segments + "]}\n";
}

// What the reader named by which said of the file at path.
QStringList messagesOf(const QString &which, const QString &path)
{
    if (which == QLatin1String("liaison"))
        return linesettingsfile::read(path).errors;
    if (which == QLatin1String("alarmes"))
        return alarms::load(path).errors;
    if (which == QLatin1String("mqtt")) {
        const MqttConfigResult result = readMqttConfig(path, QStringLiteral("/dev/ttyUSB0"));
        // This reader and the program's give a single error text. It is wrapped even when empty,
        // so that a failure without a text still reaches the checks as a message.
        return result.ok() ? QStringList{} : QStringList{result.error};
    }
    const program::ParseResult result = program::load(path);
    return result.program ? QStringList{} : QStringList{result.error};
}

} // namespace

class TestHostileSettings : public QObject
{
    Q_OBJECT

private slots:
    // init() and cleanup() run around each row, not once for the table. The loop rows need this:
    // creating config/a.ini again in the same folder would fail.
    void init() { m_scratch.enter(); }
    void cleanup() { m_scratch.leave(); }

    void refusedAndNamed_data();
    void refusedAndNamed();
    void duplicateKeyTakesNeitherValue();
    void jsonDuplicateMembers_data();
    void jsonDuplicateMembers();

private:
    TemporaryCurrentDir m_scratch;
};

void TestHostileSettings::refusedAndNamed_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("fixture"); // "content", "loop", "through a file"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said"); // what the one message holds

    const QByteArray none;
    const QString loop = QStringLiteral("boucle de liens symboliques");
    const QString notADir = QStringLiteral("un élément du chemin n'est pas un dossier");
    // Two rows for each reader, eight in all. Their content stays empty because the path itself is
    // what fails.
    for (const char *reader : {"liaison", "alarmes", "mqtt", "programme"}) {
        QTest::addRow("%s: a loop of links", reader) << reader << "loop" << none << loop;
        QTest::addRow("%s: a path through a file", reader)
                << reader << "through a file" << none << notADir;
    }
    // clang-format off
    QTest::newRow("liaison: address twice") << "liaison" << "content"
            << QByteArray("adresse = 5\nvitesse = 19200\nadresse = 7\n")
            << "ligne 3, clé « adresse » donnée deux fois (déjà ligne 1)";
    QTest::newRow("liaison: NUL byte") << "liaison" << "content"
            << QByteArray("adresse = 5\nparite = pa\0ire\n", 28)
            << "ligne 2, caractère de contrôle 0x00 refusé";
    QTest::newRow("liaison: escape sequence") << "liaison" << "content"
            << QByteArray("adresse = 5\x1b[2J\n") << "ligne 1, caractère de contrôle 0x1b refusé";
    QTest::newRow("liaison: invalid UTF-8") << "liaison" << "content"
            << QByteArray("\nparite = pa\xffire\n") << "ligne 2, texte illisible (UTF-8 invalide)";
    QTest::newRow("alarmes: section twice") << "alarmes" << "content"
            << QByteArray("[haute]\nseuil = 400\n[haute]\nactive = oui\n")
            << "ligne 3 : section « [haute] » donnée deux fois (déjà ligne 1)";
    // The literal is in two pieces because "\000" would be read as one octal escape. The NUL is
    // byte 18 of the 19 kept; a reader that stopped there would see a plausible threshold of 4.
    QTest::newRow("alarmes: NUL in a value") << "alarmes" << "content"
            << QByteArray("[haute]\nseuil = 4\0" "00\n", 19)
            << "ligne 2, caractère de contrôle 0x00 refusé";
    // DEL lies outside the range 0x00 to 0x1f, so a test for codes below 0x20 alone would miss it.
    QTest::newRow("alarmes: DEL") << "alarmes" << "content"
            << QByteArray("[basse]\nseuil = 4\x7f\n") << "ligne 2, caractère de contrôle 0x7f refusé";
    // 0xc3 opens a two-byte character, and 0x28, a plain "(", cannot continue it.
    QTest::newRow("mqtt: prefix not UTF-8") << "mqtt" << "content"
            << QByteArray("host = localhost\nprefix = labo\xc3\x28/four\n")
            << "ligne 2, texte illisible";
    // In MQTT "+" and "#" are wildcards for subscriptions and may not stand in a topic that is
    // published to.
    QTest::newRow("mqtt: prefix with a wildcard") << "mqtt" << "content"
            << QByteArray("host = localhost\nprefix = labo/+\n") << "ni « + » ni « # »";
    // These two bytes are valid UTF-8 for U+0085, so decoding succeeds and the refusal has to come
    // from a check on the decoded character.
    QTest::newRow("mqtt: prefix with a C1 control") << "mqtt" << "content"
            << QByteArray("host = localhost\nprefix = labo\xc2\x85\n")
            << "ligne 2, caractère de contrôle U+0085 refusé";
    QTest::newRow("mqtt: key twice") << "mqtt" << "content"
            << QByteArray("host = a\nhost = b\n") << "ligne 2 : clé « host » déjà donnée";
    QTest::newRow("programme: segments twice") << "programme" << "content"
            << QByteArray(programHead + "\n\"segments\": [{\"type\": \"saut\", \"cible\": 30}],\n"
                          "\"segments\": [{\"type\": \"saut\", \"cible\": 50}]}\n")
            << "ligne 3 : le champ « segments » est donné deux fois (déjà ligne 2)";
    // 1e-320 is above zero, so a test for a positive rate would accept it. A double that small
    // keeps few digits, which is why the message shows 9.99989e-321.
    QTest::newRow("programme: a ramp of 1e-320 °C/min") << "programme" << "content"
            << programWith(R"({"type": "rampe", "cible": 50, "vitesse": 1e-320})")
            << "le champ « vitesse » doit valoir au moins 0.001 °C/min (il vaut 9.99989e-321)";
    QTest::newRow("programme: a ramp of 0.0009 °C/min") << "programme" << "content"
            << programWith(R"({"type": "rampe", "cible": 50, "vitesse": 0.0009})")
            << "doit valoir au moins 0.001 °C/min (il vaut 0.0009)";
    QTest::newRow("programme: a dwell of 10000 h") << "programme" << "content"
            << programWith(R"({"type": "palier", "duree": "10000:00:00"})") << "le champ « duree »";
    QTest::newRow("programme: a name with NUL") << "programme" << "content"
            << QByteArray(R"({"format": 1, "nom": "Re\u0000cuit", "segments": [{"type": "saut", "cible": 30}]})")
            << "le champ « nom » contient un caractère de contrôle (U+0000)";
    // clang-format on
}

void TestHostileSettings::refusedAndNamed()
{
    QFETCH(QString, reader);
    QFETCH(QString, fixture);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QString path = QStringLiteral("config/") + reader + QStringLiteral(".ini");
    QVERIFY(QDir().mkpath(QStringLiteral("config")));
    if (fixture == QLatin1String("loop")) {
        // The two links point at each other. Their targets leave out "config/" because a relative
        // link is resolved from the folder that holds it.
        QVERIFY(QFile::link(QStringLiteral("b.ini"), QStringLiteral("config/a.ini")));
        QVERIFY(QFile::link(QStringLiteral("a.ini"), QStringLiteral("config/b.ini")));
        path = QStringLiteral("config/a.ini");
    } else if (fixture == QLatin1String("through a file")) {
        // A plain file stands where the path needs a folder.
        writeBytes(QStringLiteral("config/plain"), "not a folder");
        path = QStringLiteral("config/plain/") + reader + QStringLiteral(".ini");
    } else {
        writeBytes(path, content);
    }
    const QStringList messages = messagesOf(reader, path);
    QVERIFY2(!messages.isEmpty(), "no message");
    bool found = false;
    // A program is named by its file's name, the settings by their path.
    const QString named = reader == QLatin1String("programme") ? QFileInfo(path).fileName() : path;
    // Every message must name the file and hold no control character, line breaks included; the
    // expected text need only be in one of them.
    for (const QString &message : messages) {
        QVERIFY2(message.contains(named), qPrintable(message));
        // Nothing of the file's raw bytes reaches a message.
        for (const QChar c : message)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(message));
        found = found || message.contains(said);
    }
    QVERIFY2(found, qPrintable(messages.join(QStringLiteral(" | "))));
}

// "adresse" given twice: the link keeps the default address, not the last.
void TestHostileSettings::duplicateKeyTakesNeitherValue()
{
    const linesettingsfile::Result result = linesettingsfile::parse(
            "adresse = 5\nvitesse = 19200\nadresse = 7\n", QStringLiteral("l.ini"));
    // Neither 5 nor 7 is taken, while the speed written between them is kept. The pair costs one
    // error, not two.
    QCOMPARE(result.settings.address, LineSettings{}.address);
    QCOMPARE(result.settings.baud, 19200);
    QCOMPARE(result.errors.size(), 1);
    QVERIFY(result.errors[0].endsWith(QStringLiteral("sa valeur par défaut est gardée")));
}

void TestHostileSettings::jsonDuplicateMembers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("said"); // empty: none

    // Names are compared within one object only: "a" may return in a nested object and in each
    // object of a list.
    QTest::newRow("none") << QByteArray(R"({"a": 1, "b": {"a": 2}, "c": [{"a": 3}, {"a": 4}]})")
                          << "";
    QTest::newRow("top level") << QByteArray("{\"a\": 1,\n\"a\": 2}")
                               << "ligne 2 : le champ « a » est donné deux fois (déjà ligne 1)";
    QTest::newRow("in an object of a list")
            << QByteArray("{\"s\": [{\"type\": 1,\n \"type\": 2}]}")
            << "ligne 2 : le champ « type » est donné deux fois (déjà ligne 1)";
    QTest::newRow("one name escaped")
            << QByteArray(R"({"type": 1, "\u0074ype": 2})")
            << "ligne 1 : le champ « type » est donné deux fois (déjà ligne 1)";
    // The last value holds a quoted name and a colon, which a plain search for that pattern would
    // take for a member.
    QTest::newRow("a value that looks like a name")
            << QByteArray(R"({"a": "b", "b": "a", "c": "a,\"a\":"})") << "";
    // Broken JSON gives an empty answer here, the same as a text without duplicates.
    QTest::newRow("not JSON") << QByteArray("{\"a\": ") << "";
}

void TestHostileSettings::jsonDuplicateMembers()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, said);
    QCOMPARE(settingsfile::duplicateJsonMember(json), said);
}

QTEST_GUILESS_MAIN(TestHostileSettings)
#include "tst_core_hostilesettings.moc"
