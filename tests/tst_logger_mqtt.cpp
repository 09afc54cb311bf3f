// The logger as a process, publishing to a real mosquitto broker on
// 127.0.0.1 while it reads the simulated controller on a pseudo-terminal.
#include "acquisition/datafiles.h"
#include "sim/ptyserver.h"
#include "support/mqtt/mosquittobroker.h"
#include "support/mqtt/mqttsubscriber.h"
#include "support/scratchfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>

namespace {

// One second of --delay is 200 ms there: "--delay 5" cycles once a second.
const QString loggerPath = QStringLiteral(KOLVANE_QUICK_LOGGER);
const QByteArray prefix = "kolvane/four";
const QByteArray readingTopic = prefix + "/reading";
const QByteArray statusTopic = prefix + "/status";
const QByteArray linkTopic = prefix + "/link";

QStringList dataLines(const QString &log)
{
    QStringList lines = QString::fromLocal8Bit(readBytes(log)).split('\n').mid(10);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString onlyLog()
{
    const QStringList logs = acquisitionLogs(QStringLiteral("data"));
    return logs.size() == 1 ? "data/" + logs.first() : QString();
}

int cycleOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value("cycle").toInt(-1);
}

QString linkOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value("link").toString();
}

// Waits until a reading with that link state came, and gives it.
QByteArray waitForLink(const MqttSubscriber &subscriber, const QString &link, int timeoutMs)
{
    QByteArray found;
    const bool came = QTest::qWaitFor(
            [&] {
                for (const QByteArray &json : subscriber.payloadsOn(readingTopic)) {
                    if (linkOf(json) == link)
                        found = json;
                }
                return !found.isEmpty();
            },
            timeoutMs);
    return came ? found : QByteArray();
}

} // namespace

class TestLoggerMqtt : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readingsArriveAsTheLogHasThem();
    void brokerRestartLosesNothingAndSlowsNothing();
    void killedLoggerGoesOfflineByItsWill();
    void unpluggedControllerIsToldApartFromTheBroker();
    void badPublishingSettings_data();
    void badPublishingSettings();
    void fifoSettingsAreRefusedAtOnce_data();
    void fifoSettingsAreRefusedAtOnce();
    void failedStartExitsAtOnce_data();
    void failedStartExitsAtOnce();
    void programIsPublished();

private:
    void startLogger(QProcess &logger, const QStringList &extra = {});
    QString url() const
    {
        return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(m_broker->port()).arg(prefix);
    }

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<PtyServer> m_server;
    std::unique_ptr<MosquittoBroker> m_broker;
    QString m_tty;
};

void TestLoggerMqtt::init()
{
    m_scratch.enter();
    m_tty = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = m_tty;
    m_server = std::make_unique<PtyServer>(options);
    m_server->setSpeedUp(0.0);
    QVERIFY(m_server->start());
    m_broker = std::make_unique<MosquittoBroker>();
    m_broker->start();
}

void TestLoggerMqtt::cleanup()
{
    m_broker.reset();
    m_server.reset();
    m_scratch.leave();
}

void TestLoggerMqtt::startLogger(QProcess &logger, const QStringList &extra)
{
    logger.start(loggerPath,
                 QStringList{"--port", m_tty, "--delay", "5", "--mqtt", url(), "--quiet"} + extra);
    QVERIFY(logger.waitForStarted());
}

void TestLoggerMqtt::readingsArriveAsTheLogHasThem()
{
    MqttSubscriber subscriber(m_broker->port(), prefix + "/#");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess logger;
    startLogger(logger);
    QVERIFY2(subscriber.waitForCount(readingTopic, 3, 20000),
             qPrintable(logger.readAllStandardError()));
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(5000));
    QCOMPARE(logger.exitCode(), 0);
    QVERIFY(subscriber.waitForPayload(statusTopic, "offline"));
    QCOMPARE(subscriber.payloadsOn(statusTopic).first(), QByteArray("online"));

    const QStringList lines = dataLines(onlyLog());
    const QList<QByteArray> readings = subscriber.payloadsOn(readingTopic);
    QVERIFY(readings.size() >= 3);
    QCOMPARE(readings.size(), lines.size());
    const QRegularExpression iso(R"re(^"time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)",)re");
    for (int i = 0; i < readings.size(); ++i) {
        const QStringList fields = lines[i].split('\t');
        const QByteArray json = readings[i];
        QVERIFY2(json.startsWith('{') && json.endsWith('}'), json.constData());
        const QRegularExpressionMatch time = iso.match(QString::fromUtf8(json.mid(1)));
        QVERIFY2(time.hasMatch(), json.constData());
        QCOMPARE(QDateTime::fromString(time.captured(1), Qt::ISODate),
                 QDateTime::fromString(fields[0], datafiles::lineStampPattern));
        // Every other byte as the log has the reading.
        const QString rest = QStringLiteral(R"("elapsed":%1,"cycle":%2,"pv":%3,"wsp":%4,"tsp":%5,)"
                                            R"("top":%6,"wop":%7,"mode":"auto",)"
                                            R"("link":"connected","link_text":"connecté"})")
                                     .arg(fields[1])
                                     .arg(i)
                                     .arg(fields[2], fields[3], fields[4], fields[5], fields[6]);
        QCOMPARE(QString::fromUtf8(json.mid(1 + time.capturedLength())), rest);
    }
}

void TestLoggerMqtt::brokerRestartLosesNothingAndSlowsNothing()
{
    MqttSubscriber subscriber(m_broker->port(), prefix + "/#", true, "soak-subscriber");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess logger;
    startLogger(logger);
    QVERIFY(subscriber.waitForCount(readingTopic, 1, 10000));
    m_broker->stop();
    // Three cycles while the broker is away, one more once it is back.
    const auto linesNow = [] {
        const QString log = onlyLog();
        return log.isEmpty() ? 0 : int(dataLines(log).size());
    };
    const int before = linesNow();
    QTRY_VERIFY_WITH_TIMEOUT(linesNow() >= before + 3, 20000);
    m_broker->start();
    QVERIFY(subscriber.connectAndSubscribe());
    // The publisher's own reconnection, then two cycles published again.
    QString messages;
    QTRY_VERIFY_WITH_TIMEOUT(
            (messages += QString::fromUtf8(logger.readAllStandardError()))
                    .contains("==> Liaison rétablie avec le serveur MQTT"),
            30000);
    const int back = linesNow();
    QTRY_VERIFY_WITH_TIMEOUT(linesNow() >= back + 2, 20000);
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(5000));
    QCOMPARE(logger.exitCode(), 0);
    messages += QString::fromUtf8(logger.readAllStandardError());
    QCOMPARE(messages.count("==> Liaison perdue avec le serveur MQTT"), 1);
    QCOMPARE(messages.count("==> Liaison rétablie avec le serveur MQTT"), 1);

    // The cycles kept their pace, a second apart, while the broker was gone:
    // a publish waiting on it (its bound is 3 s) would stretch one.
    const QStringList lines = dataLines(onlyLog());
    QVERIFY(lines.size() >= 6);
    for (int i = 1; i < lines.size(); ++i) {
        const int step
                = lines[i].section('\t', 1, 1).toInt() - lines[i - 1].section('\t', 1, 1).toInt();
        QVERIFY2(step >= 0 && step <= 2, qPrintable(lines[i]));
    }
    // Every reading arrived, in order; a repeat only repeats one already seen.
    QVERIFY(subscriber.waitForCount(readingTopic, lines.size(), 10000));
    int next = 0;
    for (const QByteArray &json : subscriber.payloadsOn(readingTopic)) {
        const int cycle = cycleOf(json);
        QVERIFY2(cycle <= next, json.constData());
        if (cycle == next)
            ++next;
    }
    QCOMPARE(next, int(lines.size()));
    qInfo("%d readings, %lld messages received with %lld repeats; cycles %s s apart",
          int(lines.size()), qint64(subscriber.payloadsOn(readingTopic).size()),
          qint64(subscriber.payloadsOn(readingTopic).size() - lines.size()), qPrintable([&lines] {
              QStringList steps;
              for (int i = 1; i < lines.size(); ++i)
                  steps << QString::number(lines[i].section('\t', 1, 1).toInt()
                                           - lines[i - 1].section('\t', 1, 1).toInt());
              return steps.join(' ');
          }()));
}

void TestLoggerMqtt::killedLoggerGoesOfflineByItsWill()
{
    MqttSubscriber subscriber(m_broker->port(), prefix + "/status");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess logger;
    startLogger(logger);
    QVERIFY(subscriber.waitForPayload(statusTopic, "online"));
    logger.kill();
    QVERIFY(logger.waitForFinished(5000));
    // The broker speaks for the dead client once its keep-alive runs out.
    QVERIFY(subscriber.waitForPayload(statusTopic, "offline", 60000));
    QProcess again;
    startLogger(again);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloadsOn(statusTopic).last(), QByteArray("online"),
                              10000);
    ::kill(pid_t(again.processId()), SIGTERM);
    QVERIFY(again.waitForFinished(5000));
}

void TestLoggerMqtt::unpluggedControllerIsToldApartFromTheBroker()
{
    MqttSubscriber subscriber(m_broker->port(), prefix + "/#");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess logger;
    startLogger(logger);
    QVERIFY2(!waitForLink(subscriber, "connected", 10000).isEmpty(),
             qPrintable(logger.readAllStandardError()));

    m_server->hangUp();
    const QByteArray lost = waitForLink(subscriber, "lost", 15000);
    QVERIFY2(!lost.isEmpty(), qPrintable(logger.readAllStandardError()));
    const QJsonObject reading = QJsonDocument::fromJson(lost).object();
    QVERIFY(reading.value("pv").isNull());
    QCOMPARE(reading.value("link_text").toString(), QStringLiteral("liaison perdue"));
    // The publisher itself is still fine.
    QCOMPARE(subscriber.payloadsOn(statusTopic), QList<QByteArray>{"online"});
    QCOMPARE(subscriber.payloadsOn(linkTopic), (QList<QByteArray>{"connected", "lost"}));

    // A dashboard that starts now sees the lost link and the last reading at once.
    MqttSubscriber late(m_broker->port(), prefix + "/#");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount(linkTopic, 1, 2000));
    QVERIFY(late.waitForCount(readingTopic, 1, 2000));
    QCOMPARE(late.payloadsOn(linkTopic), QList<QByteArray>{"lost"});
    QCOMPARE(late.payloadsOn(readingTopic).first(), subscriber.payloadsOn(readingTopic).last());
    QCOMPARE(linkOf(late.payloadsOn(readingTopic).first()), QStringLiteral("lost"));
    for (const MqttSubscriber::Received &m : late.received())
        QVERIFY2(m.retained, m.topic.constData());

    // Plugged back in: the state follows.
    QVERIFY(m_server->recreate());
    QVERIFY(subscriber.waitForCount(linkTopic, 3, 20000));
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(5000));
    QCOMPARE(logger.exitCode(), 0);
    // And the clean stop leaves it not connected.
    QTRY_COMPARE_WITH_TIMEOUT(
            subscriber.payloadsOn(linkTopic),
            (QList<QByteArray>{"connected", "lost", "connected", "not_connected"}), 5000);
}

void TestLoggerMqtt::badPublishingSettings_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("file"); // config/config_mqtt.ini, when not empty
    QTest::addColumn<QString>("url"); // --mqtt, when not empty
    QTest::newRow("port not a number") << QByteArray("host=127.0.0.1\nport=abc\n") << QString();
    QTest::newRow("unknown key") << QByteArray("host=127.0.0.1\ncolour=blue\n") << QString();
    QTest::newRow("password on the command line") << QByteArray() << "mqtt://u:secret@127.0.0.1/x";
    QTest::newRow("missing cafile in the file") << QByteArray("host=127.0.0.1\ncafile=absent.pem\n") << QString();
    QTest::newRow("missing cafile in the URL") << QByteArray() << "mqtts://127.0.0.1/x?cafile=absent.pem";
    // clang-format on
}

void TestLoggerMqtt::badPublishingSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, url);
    if (!file.isEmpty())
        writeBytes(QStringLiteral("config/config_mqtt.ini"), file);
    QProcess logger;
    QStringList args{"--port", m_tty, "--delay", "5"};
    if (!url.isEmpty())
        args << "--mqtt" << url;
    logger.start(loggerPath, args);
    QVERIFY(logger.waitForFinished(10000));
    QCOMPARE(logger.exitCode(), 2);
    const QString message = QString::fromUtf8(logger.readAllStandardError());
    QVERIFY2(message.startsWith("kolvane-logger : "), qPrintable(message));
    QVERIFY(!message.contains("secret"));
    QVERIFY(!QDir(QStringLiteral("data")).exists());
    QCOMPARE(m_server->counters().frames, quint64(0));
}

void TestLoggerMqtt::fifoSettingsAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("fifo");
    QTest::newRow("config file") << "config/config_mqtt.ini";
    QTest::newRow("its password file") << "config/pw.fifo";
}

// Read as files, either would hang the logger before its first line, deaf
// to SIGTERM.
void TestLoggerMqtt::fifoSettingsAreRefusedAtOnce()
{
    QFETCH(QString, fifo);
    writeBytes(QStringLiteral("config/config_mqtt.ini"),
               "host=127.0.0.1\nuser=op\npassword_file=pw.fifo\n");
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess logger;
    logger.start(loggerPath, {"--port", m_tty, "--delay", "5"});
    const bool ended = logger.waitForFinished(10000);
    if (!ended) {
        ::kill(pid_t(logger.processId()), SIGTERM);
        QVERIFY2(logger.waitForFinished(5000), "blocked, and deaf to SIGTERM");
    }
    QVERIFY(ended);
    QCOMPARE(logger.exitCode(), 2);
    const QString message = QString::fromUtf8(logger.readAllStandardError());
    QVERIFY2(message.contains(fifo + " n'est pas un fichier ordinaire"), qPrintable(message));
    QCOMPARE(m_server->counters().frames, quint64(0));
}

void TestLoggerMqtt::failedStartExitsAtOnce_data()
{
    QTest::addColumn<bool>("brokerUp");
    QTest::newRow("broker up") << true;
    QTest::newRow("broker unreachable") << false;
}

// Nothing was published but the status: there is nothing to wait for.
void TestLoggerMqtt::failedStartExitsAtOnce()
{
    QFETCH(bool, brokerUp);
    if (!brokerUp)
        m_broker->stop();
    QProcess logger;
    QElapsedTimer clock;
    clock.start();
    logger.start(
            loggerPath,
            {"--port", QStringLiteral("no-such-tty"), "--delay", "5", "--mqtt", url(), "--quiet"});
    QVERIFY(logger.waitForFinished(10000));
    const qint64 ms = clock.elapsed();
    qInfo("failed start with --mqtt to exit: %lld ms", ms);
    QCOMPARE(logger.exitCode(), 3);
    // Against the 3 s bound for messages still to deliver, on a shared machine.
    QVERIFY2(ms < 2000, qPrintable(QString::number(ms)));
}

// A setpoint program's state is retained on <prefix>/program, and its
// events go out on <prefix>/event with the kind "programme".
void TestLoggerMqtt::programIsPublished()
{
    writeBytes("p.json", R"({"format": 1, "nom": "Palier", "segments": [
        {"type": "palier", "duree": "00:10:00"}]})");
    MqttSubscriber subscriber(m_broker->port(), prefix + "/#");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess logger;
    startLogger(logger, {"--program", "p.json"});
    const QByteArray programTopic = prefix + "/program";
    QVERIFY2(subscriber.waitForCount(programTopic, 1, 20000),
             qPrintable(logger.readAllStandardError()));
    const QJsonObject state
            = QJsonDocument::fromJson(subscriber.payloadsOn(programTopic).first()).object();
    QCOMPARE(state.value("nom").toString(), QStringLiteral("Palier"));
    QCOMPARE(state.value("segment").toInt(), 1);
    QCOMPARE(state.value("etat").toString(), QStringLiteral("en cours"));
    QCOMPARE(state.value("restant").toString(), QStringLiteral("00:10:00"));
    QCOMPARE(state.value("restant_s").toInt(), 600);
    QStringList texts;
    for (const QByteArray &json : subscriber.payloadsOn(prefix + "/event")) {
        const QJsonObject event = QJsonDocument::fromJson(json).object();
        if (event.value("kind").toString() == QLatin1String("programme"))
            texts << event.value("text").toString();
    }
    QVERIFY2(texts.filter(QStringLiteral("Programme « Palier » démarré depuis")).size() == 1,
             qPrintable(texts.join('\n')));

    // Retained: a late subscriber hears where the program stands.
    MqttSubscriber late(m_broker->port(), prefix + "/program");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount(programTopic, 1));
    QVERIFY(late.received().first().retained);
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(5000));
    QCOMPARE(logger.exitCode(), 0);

    // A clean stop leaves the broker true: nothing connected, the program
    // not running.
    MqttSubscriber after(m_broker->port(), prefix + "/#");
    QVERIFY(after.connectAndSubscribe());
    QVERIFY(after.waitForCount(programTopic, 1, 5000));
    QVERIFY(after.waitForCount(linkTopic, 1, 5000));
    QCOMPARE(after.payloadsOn(linkTopic), QList<QByteArray>{"not_connected"});
    QCOMPARE(QJsonDocument::fromJson(after.payloadsOn(programTopic).first())
                     .object()
                     .value("etat")
                     .toString(),
             QStringLiteral("arrêté"));
}

QTEST_GUILESS_MAIN(TestLoggerMqtt)
#include "tst_logger_mqtt.moc"
