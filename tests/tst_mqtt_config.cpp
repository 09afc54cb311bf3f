// The MQTT settings: the config file and the logger's URL, the default
// topic prefix, and the password kept out of every text.
#include "mqtt/mqttsettings.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Distinctive enough that a plain search for it in an error or debug text proves a leak.
const QString secret = QStringLiteral("s3cret-Pw");
// Password files must be readable by their owner alone: 0600 is accepted, while 0644 is refused as
// soon as the file holds a password.
constexpr int privateMode = 0600;
constexpr int sharedMode = 0644;

// Translates octal mode bits into Qt's flags. 0640, for instance, gives read and write for the
// owner and read for the group. Execute bits and write access for group or others are dropped, as
// no row needs them.
QFileDevice::Permissions permissionsOf(int mode)
{
    QFileDevice::Permissions p;
    if (mode & 0400)
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0040)
        p |= QFileDevice::ReadGroup;
    if (mode & 0004)
        p |= QFileDevice::ReadOther;
    return p;
}

// The mode is set after writing, so the result does not depend on the umask. A failed check here
// returns from this helper only: the failure is recorded but the caller runs on.
void writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    writeBytes(path, bytes);
    QVERIFY(QFile::setPermissions(path, permissionsOf(mode)));
}

// What one accepted row should yield. The rows fill it by position, so a new field belongs at the
// end, and fields left out keep the defaults of a plain connection on port 1883. Rows that expect
// an error pass an empty one, which is not looked at.
struct Expected
{
    QString host{};
    int port = 1883;
    bool tls = false;
    QString caFile{};
    QString prefix{}; // "default": kolvane/<host name>-<port name>
    QString user{};
    QString password{};
    bool discovery = false;
};

// Shared by the config file and URL tests, so both sources are held to the same defaults. portName
// must be the one given to the parser, because the default prefix is built from it.
void compareSettings(const MqttConfigResult &result, const Expected &e, const QString &portName)
{
    QVERIFY2(result.ok(), qPrintable(result.error));
    // Checked apart from ok(), because an absent config file is also ok but carries no settings;
    // the dereference below needs a value.
    QVERIFY(result.settings.has_value());
    const MqttSettings &s = *result.settings;
    QCOMPARE(s.host, e.host);
    QCOMPARE(int(s.port), e.port);
    QCOMPARE(s.tls, e.tls);
    QCOMPARE(s.caFile, e.caFile);
    QCOMPARE(s.user, e.user);
    QCOMPARE(s.password, e.password);
    QCOMPARE(s.homeAssistantDiscovery, e.discovery);
    // The default prefix contains this machine's host name, so it is worked out here instead of
    // being written in the table.
    if (e.prefix == QLatin1String("default")) {
        QCOMPARE(s.topicPrefix,
                 QStringLiteral("kolvane/")
                         + mqttconfig::defaultDeviceName(QSysInfo::machineHostName(), portName));
        // One slash means that neither the host nor the port name added a topic level of its own.
        QCOMPARE(s.topicPrefix.count(QLatin1Char('/')), 1);
    } else {
        QCOMPARE(s.topicPrefix, e.prefix);
    }
}

} // namespace

// Lets QtTest store an Expected in a data column and QFETCH take it out again. It has to stand
// outside any namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(Expected)

class TestMqttConfig : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each data row, not just once per test function, so the rows that
    // read these files find them in place.
    void init()
    {
        m_dir.enter();
        // The body is no complete certificate, yet the rows naming this file must pass: the
        // settings need the PEM framing, not a certificate that decodes.
        writeBytes(QStringLiteral("ca.pem"),
                   "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        // Holds the config file, and also serves as the folder wrongly given as cafile in one URL
        // row.
        QDir().mkpath(QStringLiteral("config"));
    }
    void cleanup() { m_dir.leave(); }

    void defaultDeviceName_data();
    void defaultDeviceName();
    void readFile_data();
    void readFile();
    void absentFileIsNoSettings();
    void parseUrl_data();
    void parseUrl();
    void passwordNeverShown();
    void fifoNeverBlocks_data();
    void fifoNeverBlocks();

private:
    TemporaryCurrentDir m_dir;
};

void TestMqttConfig::defaultDeviceName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");

    QTest::newRow("linux port") << "labo-pc"
                                << "/dev/ttyUSB0"
                                << "labo-pc-ttyUSB0";
    QTest::newRow("windows port") << "LABO-PC"
                                  << "COM3"
                                  << "LABO-PC-COM3";
    // Unescaped, this is \\.\COM12, of which the device prefix is dropped.
    QTest::newRow("win32 device path") << "pc"
                                       << "\\\\.\\COM12"
                                       << "pc-COM12";
    // Wildcards and slashes become underscores one for one. The port x/y keeps its first part, so
    // it is the /dev/ prefix that goes in the first row, not whatever stands before the last
    // slash.
    QTest::newRow("wildcards and separators") << "a+b#c/d"
                                              << "x/y"
                                              << "a_b_c_d-x_y";
    // The NUL is added as a QChar because it would end a string literal. An empty port leaves no
    // trailing hyphen.
    QTest::newRow("spaces and nul") << QString("four 1") + QChar(0) + "b"
                                    << ""
                                    << "four_1_b";
    QTest::newRow("no port") << "pc.lab"
                             << ""
                             << "pc.lab";
    QTest::newRow("no host name") << ""
                                  << "COM1"
                                  << "kolvane-COM1";
    // Replacing characters would leave nothing but underscores, so both parts count as empty and
    // the fallback name stands alone.
    QTest::newRow("nothing usable") << "///"
                                    << "+#"
                                    << "kolvane";
    // The cut to 64 characters comes after joining: 100 letters fill it all and the port name is
    // lost.
    QTest::newRow("long name cut") << QString(100, 'h') << "COM1" << QString(64, 'h');
}

void TestMqttConfig::defaultDeviceName()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, device);
    const QString name = mqttconfig::defaultDeviceName(host, port);
    QCOMPARE(name, device);
    // The prefix is the device name below one fixed level, so even the fallback gives
    // kolvane/kolvane.
    QCOMPARE(mqttconfig::defaultTopicPrefix(host, port), "kolvane/" + device);
}

// Each row holds a config file, its mode and perhaps a password file, then either a part of the
// error or the settings expected. An error row should be wrong in a single way, or another check
// could answer first.
void TestMqttConfig::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("passwordFile"); // config/pw.txt when not empty
    QTest::addColumn<int>("passwordFileMode");
    QTest::addColumn<QString>("error"); // a part of the expected message, or empty
    QTest::addColumn<Expected>("expected");

    const QByteArray pw = secret.toUtf8();
    // The line ending must not become part of the password: these rows expect the bare secret
    // back.
    const QByteArray pwFile = pw + "\r\n";
    const int p = privateMode;
    const int s = sharedMode;

    QTest::newRow("host only") << QByteArray("host=broker.lab\n") << s << QByteArray() << 0 << ""
                               << Expected{"broker.lab", 1883, false, "", "default"};
    QTest::newRow("comments, blanks, CRLF, spaces")
            << QByteArray("# broker of the lab\r\n\r\n  host = broker.lab \r\nport=1884\r\n"
                          "prefix=labo/four1\r\nuser=op\r\n")
            << s << QByteArray() << 0 << ""
            << Expected{"broker.lab", 1884, false, "", "labo/four1", "op"};
    // The device name is cleaned like the default one, space and slash to underscores, and still
    // gets kolvane/ in front.
    QTest::newRow("device name") << QByteArray("host=h\ndevice=four 2/b\n") << s << QByteArray()
                                 << 0 << "" << Expected{"h", 1883, false, "", "kolvane/four_2_b"};
    // Naming an authority file turns TLS on by itself and moves the default port from 1883 to
    // 8883. In the next row an explicit port wins over that default.
    QTest::newRow("cafile means tls on 8883")
            << QByteArray("host=h\ncafile=ca.pem\n") << s << QByteArray() << 0 << ""
            << Expected{"h", 8883, true, "ca.pem", "default"};
    QTest::newRow("tls with the system store")
            << QByteArray("host=h\ntls=yes\nport=9000\n") << s << QByteArray() << 0 << ""
            << Expected{"h", 9000, true, "", "default"};
    QTest::newRow("password in a private file")
            << QByteArray("host=h\nuser=op\npassword=" + pw + "\n") << p << QByteArray() << 0 << ""
            << Expected{"h", 1883, false, "", "default", "op", secret};
    // pw.txt is looked up beside the config file, in config/, not in the current folder. The
    // config may be shared here, since it holds no password itself.
    QTest::newRow("private password file, relative to the config")
            << QByteArray("host=h\nuser=op\npassword_file=pw.txt\n") << s << pwFile << p << ""
            << Expected{"h", 1883, false, "", "default", "op", secret};

    QTest::newRow("unknown key") << QByteArray("host=h\n# c\nhots=x\n") << s << QByteArray() << 0
                                 << "ligne 3 : clé inconnue « hots »" << Expected{};
    QTest::newRow("no equals sign") << QByteArray("host h\n") << s << QByteArray() << 0
                                    << "ligne 1 : « clé=valeur » attendu" << Expected{};
    QTest::newRow("port too big") << QByteArray("host=h\nport=70000\n") << s << QByteArray() << 0
                                  << "ligne 2 : port invalide « 70000 »" << Expected{};
    QTest::newRow("port zero") << QByteArray("host=h\nport=0\n") << s << QByteArray() << 0
                               << "ligne 2 : port invalide" << Expected{};
    QTest::newRow("port not a number") << QByteArray("port=mqtt\nhost=h\n") << s << QByteArray()
                                       << 0 << "ligne 1 : port invalide" << Expected{};
    QTest::newRow("bad tls switch") << QByteArray("host=h\ntls=maybe\n") << s << QByteArray() << 0
                                    << "ligne 2 : « tls »" << Expected{};
    // A missing key belongs to no line, so unlike its neighbours this message carries no line
    // number.
    QTest::newRow("missing host") << QByteArray("port=1883\n") << s << QByteArray() << 0
                                  << "« host » manque" << Expected{};
    QTest::newRow("empty host") << QByteArray("host=\n") << s << QByteArray() << 0
                                << "ligne 1 : nom de serveur invalide" << Expected{};
    QTest::newRow("duplicate key") << QByteArray("host=a\nhost=b\n") << s << QByteArray() << 0
                                   << "ligne 2 : clé « host » déjà donnée" << Expected{};
    QTest::newRow("wildcard in prefix")
            << QByteArray("host=h\nprefix=labo/#\n") << s << QByteArray() << 0
            << "ligne 2 : le préfixe" << Expected{};
    QTest::newRow("empty level in prefix")
            << QByteArray("host=h\nprefix=labo//four\n") << s << QByteArray() << 0
            << "ligne 2 : le préfixe" << Expected{};
    QTest::newRow("missing cafile")
            << QByteArray("host=h\ncafile=absent.pem\n") << s << QByteArray() << 0
            << "config/config_mqtt.ini : le fichier d'autorité « cafile » "
               "absent.pem n'existe pas."
            << Expected{};
    // The file is private, so the missing user is what gets refused and not the permissions.
    QTest::newRow("password without user") << QByteArray("host=h\npassword=" + pw + "\n") << p
                                           << QByteArray() << 0 << "sans « user »" << Expected{};
    QTest::newRow("password in a file others can read")
            << QByteArray("host=h\nuser=op\npassword=" + pw + "\n") << s << QByteArray() << 0
            << "lisible par d'autres utilisateurs" << Expected{};
    // Group access alone is enough for a refusal, and the message tells the user the command that
    // cures it.
    QTest::newRow("password in a file the group can read")
            << QByteArray("host=h\nuser=op\npassword=" + pw + "\n") << 0640 << QByteArray() << 0
            << "chmod 600" << Expected{};
    // The config is private and the password file is not: the mode of each file that holds a
    // password counts by itself.
    QTest::newRow("password file others can read")
            << QByteArray("host=h\nuser=op\npassword_file=pw.txt\n") << p << pwFile << s
            << "pw.txt est lisible par d'autres utilisateurs" << Expected{};
    QTest::newRow("missing password file")
            << QByteArray("host=h\nuser=op\npassword_file=none.txt\n") << p << QByteArray() << 0
            << "none.txt n'existe pas" << Expected{};
    // A single newline, because an empty value in this column would mean that no file is written
    // at all.
    QTest::newRow("empty password file")
            << QByteArray("host=h\nuser=op\npassword_file=pw.txt\n") << p << QByteArray("\n") << p
            << "pw.txt est vide" << Expected{};
    // The password on the second line is not taken up: only the first line counts, and an empty
    // one is an error.
    QTest::newRow("password file starting with an empty line")
            << QByteArray("host=h\nuser=op\npassword_file=pw.txt\n") << p << "\n" + pwFile << p
            << "Le fichier de mot de passe config/pw.txt commence par une ligne vide" << Expected{};
    // 9 characters of password, CR, LF and 4096 filler bytes make 4107. The first line would be
    // valid, so it is the size that is refused.
    QTest::newRow("password file over 4096 bytes")
            << QByteArray("host=h\nuser=op\npassword_file=pw.txt\n") << p
            << pwFile + QByteArray(4096, '#') << p
            << "Le fichier de mot de passe config/pw.txt dépasse 4096 octets." << Expected{};
    QTest::newRow("password and password file")
            << QByteArray("host=h\nuser=op\npassword=" + pw + "\npassword_file=pw.txt\n") << p
            << pwFile << p << "gardez-en un" << Expected{};
}

void TestMqttConfig::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, passwordFile);
    QFETCH(int, passwordFileMode);
    QFETCH(QString, error);
    QFETCH(Expected, expected);

    // This call creates the config file in the scratch folder, and pw.txt is added only for rows
    // that give it content.
    writeFile(mqttconfig::path, content, mode);
    if (!passwordFile.isEmpty())
        writeFile(QStringLiteral("config/pw.txt"), passwordFile, passwordFileMode);

    const MqttConfigResult result = readMqttConfig(mqttconfig::path, "/dev/ttyUSB0");
    if (error.isEmpty()) {
        compareSettings(result, expected, "/dev/ttyUSB0");
    } else {
        QVERIFY(!result.settings.has_value());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        // The message has to name the file at fault, which may be the config itself or the
        // password file it points to.
        QVERIFY2(result.error.startsWith(mqttconfig::path) || result.error.contains("pw.txt")
                         || result.error.contains("none.txt"),
                 qPrintable(result.error));
        QVERIFY(!result.error.contains(secret));
    }
}

void TestMqttConfig::absentFileIsNoSettings()
{
    // init() made the folder but no file. That is neither an error nor a set of settings, and
    // callers have to tell the three outcomes apart.
    const MqttConfigResult result = readMqttConfig(mqttconfig::path, "COM1");
    QVERIFY(result.ok());
    QVERIFY(!result.settings.has_value());
}

void TestMqttConfig::parseUrl_data()
{
    QTest::addColumn<QString>("url"); // PW stands for the path of a password file
    QTest::addColumn<int>("passwordFileMode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<Expected>("expected");

    QTest::newRow("host only") << "mqtt://broker.lab" << 0 << ""
                               << Expected{"broker.lab", 1883, false, "", "default"};
    QTest::newRow("address and slash")
            << "mqtt://127.0.0.1/" << 0 << "" << Expected{"127.0.0.1", 1883, false, "", "default"};
    // The URL's path becomes the topic prefix without its leading slash.
    QTest::newRow("user, port, prefix")
            << "mqtt://op@broker.lab:1884/labo/four1" << 0 << ""
            << Expected{"broker.lab", 1884, false, "", "labo/four1", "op"};
    QTest::newRow("tls default port")
            << "mqtts://broker.lab" << 0 << "" << Expected{"broker.lab", 8883, true, "", "default"};
    QTest::newRow("tls with cafile") << "mqtts://h:8884?cafile=ca.pem" << 0 << ""
                                     << Expected{"h", 8884, true, "ca.pem", "default"};
    QTest::newRow("missing cafile") << "mqtts://h?cafile=absent.pem" << 0
                                    << "« cafile » absent.pem n'existe pas" << Expected{};
    QTest::newRow("cafile a folder")
            << "mqtts://h?cafile=config" << 0 << "« cafile » config n'est pas un fichier ordinaire"
            << Expected{};
    // The non-zero mode makes parseUrl() write pw.txt, which then stands in for an authority file
    // without PEM framing. The lower-case name is left alone by the PW replacement.
    QTest::newRow("cafile without a certificate")
            << "mqtts://h?cafile=pw.txt" << privateMode
            << "« cafile » pw.txt ne contient aucun certificat" << Expected{};
    QTest::newRow("private password file")
            << "mqtts://op@h?password_file=PW" << privateMode << ""
            << Expected{"h", 8883, true, "", "default", "op", secret};
    QTest::newRow("discovery") << "mqtt://h/labo/four1?discovery=homeassistant" << 0 << ""
                               << Expected{"h", 1883, false, "", "labo/four1", "", "", true};

    // A password in the URL is refused outright, and the message must not quote the URL back, as
    // parseUrl() searches it for the secret.
    QTest::newRow("password in the URL") << "mqtt://op:" + secret + "@h" << 0
                                         << "mettez-le dans config/config_mqtt.ini" << Expected{};
    QTest::newRow("password as a parameter")
            << "mqtt://op@h?password=" + secret << 0 << "password_file" << Expected{};
    QTest::newRow("password file others can read")
            << "mqtt://op@h?password_file=PW" << sharedMode << "lisible par d'autres" << Expected{};
    QTest::newRow("other scheme") << "http://h" << 0 << "mqtt:// ou mqtts://" << Expected{};
    QTest::newRow("no host") << "mqtt://:1883" << 0 << "serveur" << Expected{};
    QTest::newRow("not a URL") << "broker.lab" << 0 << "mqtt://" << Expected{};
    // 99999 is above 65535, the largest TCP port.
    QTest::newRow("bad port") << "mqtt://h:99999" << 0 << "Adresse MQTT" << Expected{};
    QTest::newRow("wildcard prefix") << "mqtt://h/labo/+" << 0 << "le préfixe" << Expected{};
    QTest::newRow("cafile without tls")
            << "mqtt://h?cafile=/etc/ca.pem" << 0 << "mqtts://" << Expected{};
    QTest::newRow("unknown parameter")
            << "mqtt://h?qos=2" << 0 << "paramètre inconnu « qos »" << Expected{};
    QTest::newRow("unknown discovery")
            << "mqtt://h?discovery=yes" << 0 << "homeassistant ou none" << Expected{};
}

void TestMqttConfig::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(int, passwordFileMode);
    QFETCH(QString, error);
    QFETCH(Expected, expected);

    if (passwordFileMode != 0) {
        writeFile(QStringLiteral("pw.txt"), secret.toUtf8() + "\n", passwordFileMode);
        // The absolute path is known only at run time, hence the placeholder. The replacement is
        // case-sensitive and happens only when a password file was written.
        url.replace("PW", QDir::current().filePath("pw.txt"));
    }
    const MqttConfigResult result = parseMqttUrl(url, "COM3");
    if (error.isEmpty()) {
        compareSettings(result, expected, "COM3");
    } else {
        QVERIFY(!result.settings.has_value());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        QVERIFY2(!result.error.contains(secret), qPrintable(result.error));
    }
}

void TestMqttConfig::passwordNeverShown()
{
    MqttSettings s;
    s.host = "broker.lab";
    s.user = "op";
    s.password = secret;
    s.topicPrefix = "kolvane/pc-COM3";
    QString debugText;
    // The temporary QDebug ends with this statement and flushes into the string, so debugText is
    // complete on the next line.
    QDebug(&debugText) << s;
    // Both ways of turning settings into text must hide the password yet say that one is set. The
    // port shown, 1883, is the default, as the test sets none.
    for (const QString &text : {s.toString(), debugText}) {
        QVERIFY2(!text.contains(secret), qPrintable(text));
        QVERIFY2(text.contains("op@broker.lab:1883"), qPrintable(text));
        QVERIFY2(text.contains("mot de passe défini"), qPrintable(text));
    }
}

void TestMqttConfig::fifoNeverBlocks_data()
{
    QTest::addColumn<QString>("fifo");
    QTest::addColumn<QString>("url"); // empty: the config file is read
    QTest::addColumn<QString>("error");

    QTest::newRow("config file") << mqttconfig::path << ""
                                 << "config/config_mqtt.ini n'est pas un fichier ordinaire.";
    QTest::newRow("password file of the config")
            << "config/pw.txt"
            << ""
            << "Le fichier de mot de passe config/pw.txt n'est pas un fichier ordinaire.";
    QTest::newRow("password file of the URL")
            << "pw.txt"
            << "mqtt://op@h?password_file=pw.txt"
            << "Le fichier de mot de passe pw.txt n'est pas un fichier ordinaire.";
    QTest::newRow("cafile") << "ca.fifo"
                            << "mqtts://h?cafile=ca.fifo"
                            << "« cafile » ca.fifo n'est pas un fichier ordinaire";
}

// A FIFO at any of the paths the settings name is refused at once: opened
// as a file, it would block the start until a writer came.
void TestMqttConfig::fifoNeverBlocks()
{
    QFETCH(QString, fifo);
    QFETCH(QString, url);
    QFETCH(QString, error);
    // For the other rows a valid config must exist, so that reading gets as far as pw.txt. When
    // the config path itself is to be the FIFO, nothing is written there.
    if (fifo != mqttconfig::path)
        writeFile(mqttconfig::path, "host=h\nuser=op\npassword_file=pw.txt\n", privateMode);
    // mkfifo fails if the name already exists. The FIFO is made with mode 0600, so that
    // permissions give no other ground for refusal.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A blocked read ends the test here rather than at the suite's timeout.
    ::alarm(20);
    const MqttConfigResult result
            = url.isEmpty() ? readMqttConfig(mqttconfig::path, "COM1") : parseMqttUrl(url, "COM1");
    ::alarm(0);
    QVERIFY(!result.settings.has_value());
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
}

QTEST_GUILESS_MAIN(TestMqttConfig)
#include "tst_mqtt_config.moc"
