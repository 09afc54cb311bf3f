// The publisher against a real mosquitto on 127.0.0.1: the messages' exact
// bodies, the retained status and the last will, a broker restart in the
// middle of an acquisition, the queue bound, and TLS.
#include "mqtt/mqttmessages.h"
#include "mqtt/mqttpublisher.h"
#include "support/mqtt/mosquittobroker.h"
#include "support/mqtt/mqttsubscriber.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString prefix = QStringLiteral("kolvane/test");
const QByteArray readingTopic = "kolvane/test/reading";
const QByteArray eventTopic = "kolvane/test/event";
const QByteArray statusTopic = "kolvane/test/status";
// Just the start of the line: what follows the bracket is the cause, which differs from one
// failure to another.
const QString lostPrefix = QStringLiteral("==> Liaison perdue avec le serveur MQTT (");
const QString backText = QStringLiteral("==> Liaison rétablie avec le serveur MQTT");

MqttSettings settingsFor(quint16 port)
{
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.topicPrefix = prefix;
    // Back within a second of the broker, so the tests stay short.
    s.reconnectDelayMin = 1;
    s.reconnectDelayMax = 1;
    return s;
}

// The local time stays 14:03:07 and the offset alone changes, so at(7200) is written
// 14:03:07+02:00 and at(0) 14:03:07+00:00.
QDateTime at(int offsetSeconds)
{
    return QDateTime(QDate(2024, 5, 2), QTime(14, 3, 7), Qt::OffsetFromUTC, offsetSeconds);
}

// Two values are picked for their rounding: the first is 25.3 as a float widened to double, the
// last has seven significant digits. The bodies must show 25.3 and 0.000123457, that is six
// digits.
Reading allValid()
{
    Reading r;
    r.processValue = Value::valid(25.299999237060547);
    r.workingSetpoint = Value::valid(30);
    r.targetSetpoint = Value::valid(30);
    r.targetOutput = Value::valid(12.5);
    r.workingOutput = Value::valid(0.0001234567);
    r.mode = ModeValue::valid(OperatingMode::Automatic);
    return r;
}

// The process value repeats the cycle number, so a body that mixes two readings would show.
Reading cycleReading(int cycle)
{
    Reading r = allValid();
    r.processValue = Value::valid(cycle);
    return r;
}

// Gives -1 when the body is not JSON or has no cycle, a number the tests do not publish.
int cycleOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value("cycle").toInt(-1);
}

// Compares the start of the line, which lets a text with a variable end be counted.
int countOf(const QStringList &lines, const QString &start)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

// Takes the first argument of each recorded signal, which for message is the line of text.
QStringList texts(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        lines << args.at(0).toString();
    return lines;
}

// Every cycle from 0 to count - 1 arrived in order; a repeat (QoS 1 resends
// what was in flight when the link dropped) may only repeat an earlier one.
// Empty when so, else what went wrong; *repeats counts the repeats.
QString atLeastOnceInOrder(const QList<QByteArray> &payloads, int count, int *repeats)
{
    int next = 0;
    *repeats = 0;
    for (const QByteArray &p : payloads) {
        const int cycle = cycleOf(p);
        // next is the lowest cycle not yet seen. With count 4, the run 0 1 2 1 2 3 ends at next 4
        // with two repeats, while 0 2 stops at once with "cycle 2 came before 1".
        if (cycle == next)
            ++next;
        else if (cycle < next)
            ++*repeats;
        else
            return QStringLiteral("cycle %1 came before %2").arg(cycle).arg(next);
    }
    // A run that is in order but too short fails here: 0 1 2 with count 4 gives "3 of 4 cycles".
    return next == count ? QString() : QStringLiteral("%1 of %2 cycles").arg(next).arg(count);
}

// Runs in dir, so the relative file names in args land there. Errors are merged into the normal
// output, which puts openssl's own explanation in the log on failure.
bool runOpenssl(const QString &dir, const QStringList &args)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    // The wait comes first because the exit code means nothing until the process has ended. It
    // also returns false when openssl could not be started.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        qWarning() << openssl.readAll();
        return false;
    }
    return true;
}

// A CA and a server certificate for 127.0.0.1 signed by it, in dir.
bool makeCertificates(const QString &dir, const QString &name)
{
    // The CA's files carry their own name, so that two calls in the same dir with different names
    // do not overwrite each other's certificates or keys.
    const QString ca = name + QStringLiteral("-ca");
    QFile ext(dir + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // A client that connects by IP address checks it against this extension; the common name alone
    // would not be enough.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    // Closing writes out the buffered text before openssl, a separate process, opens the file.
    ext.close();
    // Three steps, each needing the files of the one before: a self-signed CA, a key and request
    // for the server, then the request signed by the CA. && stops at the first failure. -nodes
    // leaves the keys without a passphrase, so nothing waits for input.
    return runOpenssl(dir,
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout",
                       ca + ".key", "-out", ca + ".crt", "-subj", "/CN=" + ca})
            && runOpenssl(dir,
                          {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                           name + ".csr", "-subj", "/CN=127.0.0.1"})
            && runOpenssl(dir,
                          {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey",
                           ca + ".key", "-CAcreateserial", "-days", "1", "-extfile", "san.ext",
                           "-out", name + ".crt"});
}

} // namespace

// The data table carries readings and results in QVariants, which needs both types known to the
// meta-type system.
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(RequestResult)

class TestMqttPublisher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bodies_data();
    void bodies();
    void statusOnlineThenOfflineAtStop();
    void lastWillWhenThePublisherDies();
    void brokerRestartLosesNothing();
    void fullQueueDropsTheOldest();
    void lateSubscriberHasTheLinkAndTheLastReading();
    void discovery_data();
    void discovery();
    void discoveryOfTheParts();
    void noDiscoveryUnlessAsked();
    void tls_data();
    void tls();

private:
    // A fresh broker for each test and each row of a table, so retained messages do not leak from
    // one to the next.
    std::unique_ptr<MosquittoBroker> m_broker;
};

// The broker gets its port here but is not started. Each test starts it when it needs it, which
// lets fullQueueDropsTheOldest() publish to a port where nobody listens yet.
void TestMqttPublisher::init()
{
    m_broker = std::make_unique<MosquittoBroker>();
}

void TestMqttPublisher::cleanup()
{
    // The log has to be read before reset() destroys the broker. The tail is enough, as a failure
    // shows up near the end.
    if (QTest::currentTestFailed())
        qWarning().noquote() << m_broker->log().right(3000);
    m_broker.reset();
}

void TestMqttPublisher::bodies_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<Reading>("reading"); // published when request is empty
    QTest::addColumn<QVariant>("request");
    QTest::addColumn<int>("link"); // LinkStatus, with the reading
    QTest::addColumn<QByteArray>("json");

    // An invalid QVariant marks a row as a reading; bodies() tests it to choose the call and the
    // topic.
    const QVariant none;
    // Errors in some fields and valid values in others: null must replace just the fields in
    // error.
    Reading errors = allValid();
    errors.processValue = Value::error();
    errors.targetOutput = Value::error();
    errors.mode = ModeValue::error();
    // A Reading as constructed, with nothing set, has to come out as null in every field.
    Reading noPort;
    Reading manual = allValid();
    manual.mode = ModeValue::valid(OperatingMode::Manual);
    manual.targetOutput = Value::valid(-3.5);
    // These values are marked valid but are not finite. JSON has no way to write NaN or infinity,
    // so they must become null as errors do.
    Reading notFinite = allValid();
    notFinite.processValue = Value::valid(qQNaN());
    notFinite.workingSetpoint = Value::valid(qInf());

    // The reading's link state closes every reading body.
    const auto withLink = [](const char *body, const char *linkKeys) {
        // The body is passed without its closing brace, which is added after the link's keys.
        return QByteArray(body) + linkKeys + '}';
    };
    const char *connected = ",\"link\":\"connected\",\"link_text\":\"connecté\"";
    QTest::newRow("valid values")
            << at(7200) << allValid() << none << int(LinkStatus::Connected)
            << withLink("{\"time\":\"2024-05-02T14:03:07+02:00\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":25.3,\"wsp\":30,\"tsp\":30,\"top\":12.5,\"wop\":0.000123457,"
                        "\"mode\":\"auto\"",
                        connected);
    // An offset of zero is written +00:00, not Z.
    QTest::newRow("Error values, controller silent")
            << at(0) << errors << none << int(LinkStatus::ControllerSilent)
            << withLink("{\"time\":\"2024-05-02T14:03:07+00:00\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":null,\"wsp\":30,\"tsp\":30,\"top\":null,\"wop\":0.000123457,"
                        "\"mode\":null",
                        ",\"link\":\"silent\",\"link_text\":\"régulateur muet\"");
    // A negative offset with a half hour: -(5 * 3600 + 30 * 60) is -19800 seconds, to be written
    // -05:30.
    QTest::newRow("no port")
            << at(-(5 * 3600 + 30 * 60)) << noPort << none << int(LinkStatus::NotConnected)
            << withLink("{\"time\":\"2024-05-02T14:03:07-05:30\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":null,\"wsp\":null,\"tsp\":null,\"top\":null,\"wop\":null,"
                        "\"mode\":null",
                        ",\"link\":\"not_connected\",\"link_text\":\"non connecté\"");
    QTest::newRow("device gone")
            << at(3600) << noPort << none << int(LinkStatus::Lost)
            << withLink("{\"time\":\"2024-05-02T14:03:07+01:00\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":null,\"wsp\":null,\"tsp\":null,\"top\":null,\"wop\":null,"
                        "\"mode\":null",
                        ",\"link\":\"lost\",\"link_text\":\"liaison perdue\"");
    QTest::newRow("manual")
            << at(3600) << manual << none << int(LinkStatus::Connected)
            << withLink("{\"time\":\"2024-05-02T14:03:07+01:00\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":25.3,\"wsp\":30,\"tsp\":30,\"top\":-3.5,\"wop\":0.000123457,"
                        "\"mode\":\"manual\"",
                        connected);
    QTest::newRow("not finite")
            << at(3600) << notFinite << none << int(LinkStatus::Connected)
            << withLink("{\"time\":\"2024-05-02T14:03:07+01:00\",\"elapsed\":125,\"cycle\":42,"
                        "\"pv\":null,\"wsp\":null,\"tsp\":30,\"top\":12.5,\"wop\":0.000123457,"
                        "\"mode\":\"auto\"",
                        connected);

    // Mode requests go through forMode(), where 2 stands for manual and another number for
    // automatic. The other kinds hold the number as it is.
    const auto request = [](RequestKind kind, double value, WriteOutcome outcome) {
        if (kind == RequestKind::Mode)
            return QVariant::fromValue(RequestResult::forMode(
                    value == 2 ? OperatingMode::Manual : OperatingMode::Automatic, outcome));
        return QVariant::fromValue(RequestResult{kind, value, outcome});
    };
    // 45.2f widened to double is about 45.2000008; the body must still say 45.2. The link column
    // is unused in the request rows, hence the 0.
    QTest::newRow("setpoint done")
            << at(7200) << Reading() << request(RequestKind::Setpoint, 45.2f, WriteOutcome::Done)
            << 0
            << QByteArray("{\"time\":\"2024-05-02T14:03:07+02:00\",\"cycle\":42,"
                          "\"request\":\"setpoint\",\"value\":45.2,\"outcome\":\"done\"}");
    QTest::newRow("output rejected")
            << at(7200) << Reading() << request(RequestKind::Output, 100, WriteOutcome::Rejected)
            << 0
            << QByteArray("{\"time\":\"2024-05-02T14:03:07+02:00\",\"cycle\":42,"
                          "\"request\":\"output\",\"value\":100,\"outcome\":\"rejected\"}");
    // The mode goes out as a word, the same one the readings use, not as the number 2.
    QTest::newRow("mode manual, no port")
            << at(7200) << Reading() << request(RequestKind::Mode, 2, WriteOutcome::NoPort) << 0
            << QByteArray("{\"time\":\"2024-05-02T14:03:07+02:00\",\"cycle\":42,"
                          "\"request\":\"mode\",\"value\":\"manual\",\"outcome\":\"no port\"}");
    QTest::newRow("mode auto done")
            << at(7200) << Reading() << request(RequestKind::Mode, 1, WriteOutcome::Done) << 0
            << QByteArray("{\"time\":\"2024-05-02T14:03:07+02:00\",\"cycle\":42,"
                          "\"request\":\"mode\",\"value\":\"auto\",\"outcome\":\"done\"}");
}

void TestMqttPublisher::bodies()
{
    QFETCH(QDateTime, when);
    QFETCH(Reading, reading);
    QFETCH(QVariant, request);
    QFETCH(int, link);
    QFETCH(QByteArray, json);

    m_broker->start();
    MqttSubscriber subscriber(m_broker->port(), prefix + "/#");
    // The subscription must be in place before the publisher starts, or a message that is not
    // retained could be missed.
    QVERIFY(subscriber.connectAndSubscribe());
    MqttPublisher publisher(settingsFor(m_broker->port()));
    publisher.start();
    // Requests and readings go to different topics, and one row publishes one or the other.
    const QByteArray topic = request.isValid() ? eventTopic : readingTopic;
    if (request.isValid())
        publisher.publishRequest(when, 42, request.value<RequestResult>());
    else
        publisher.publishReading(when, 125, 42, reading, LinkStatus(link));

    QVERIFY(subscriber.waitForCount(topic, 1));
    // Compares bytes, so key order, spacing and number format count as well as the values.
    QCOMPARE(subscriber.payloadsOn(topic), QList<QByteArray>{json});
    // Guards the table itself: an expected text with a typing error would not be a JSON object.
    QVERIFY(QJsonDocument::fromJson(json).isObject());
    // Stopping first lets "offline" be counted. A request then gives 2, the event and "offline"; a
    // reading gives 3. The "online" status is not part of the count.
    QVERIFY(publisher.stop());
    // And "offline"; a reading also gives the link's state its first value.
    QCOMPARE(publisher.counters().delivered, request.isValid() ? 2 : 3);
}

void TestMqttPublisher::statusOnlineThenOfflineAtStop()
{
    m_broker->start();
    MqttPublisher publisher(settingsFor(m_broker->port()));
    QSignalSpy said(&publisher, &MqttPublisher::message);
    publisher.start();
    QVERIFY(QTest::qWaitFor([&] { return publisher.isConnected(); }, 5000));
    // The line may have come during the wait for the connection. wait() looks for a new signal and
    // would then time out, so the list is checked as well.
    QVERIFY(said.wait(1000) || !said.isEmpty());
    // The whole list is compared: a first connection says one line, with the address, and nothing
    // about a lost or restored link.
    QCOMPARE(texts(said),
             QStringList{QStringLiteral("==> Liaison établie avec le serveur MQTT 127.0.0.1:%1")
                                 .arg(m_broker->port())});

    // A subscriber that comes later gets the retained status.
    MqttSubscriber late(m_broker->port(), prefix + "/status");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount(statusTopic, 1));
    QCOMPARE(late.received().first().payload, QByteArray("online"));
    // A broker sets this flag on a message it hands out from its store to a new subscription,
    // which proves the status was kept and not just passed on live.
    QVERIFY(late.received().first().retained);

    QVERIFY(publisher.stop());
    // This subscriber sees "offline" arrive live. Whether it was also stored takes another one,
    // which subscribes after the stop.
    QVERIFY(late.waitForPayload(statusTopic, "offline"));
    MqttSubscriber after(m_broker->port(), prefix + "/status");
    QVERIFY(after.connectAndSubscribe());
    QVERIFY(after.waitForCount(statusTopic, 1));
    QCOMPARE(after.received().first().payload, QByteArray("offline"));
    QVERIFY(after.received().first().retained);
}

// The publisher runs in a process of its own, as it has to vanish without a chance to say goodbye.
// An object destroyed in this process might still close its connection properly.
void TestMqttPublisher::lastWillWhenThePublisherDies()
{
    m_broker->start();
    MqttSubscriber subscriber(m_broker->port(), prefix + "/status");
    QVERIFY(subscriber.connectAndSubscribe());
    QProcess helper;
    helper.start(QStringLiteral(KOLVANE_MQTT_WILLHELPER),
                 {QString::number(m_broker->port()), prefix});
    QVERIFY(helper.waitForStarted());
    // Waiting for "online" makes sure the broker has accepted the connection, and the will with
    // it, before the process is killed.
    QVERIFY(subscriber.waitForPayload(statusTopic, "online"));

    // A killed process sends no DISCONNECT. On a normal one the broker would discard the will and
    // say nothing.
    helper.kill();
    QVERIFY(helper.waitForFinished());
    QVERIFY(subscriber.waitForPayload(statusTopic, "offline", 5000));
    // The will must be retained too, or a client that comes later would still find the old
    // "online".
    MqttSubscriber after(m_broker->port(), prefix + "/status");
    QVERIFY(after.connectAndSubscribe());
    QVERIFY(after.waitForCount(statusTopic, 1));
    QCOMPARE(after.received().first().payload, QByteArray("offline"));
}

void TestMqttPublisher::brokerRestartLosesNothing()
{
    m_broker->start();
    // A persistent session: the broker keeps the subscriber's messages
    // while it is away, and on disk across its own restart.
    const QByteArray id = "tst-sub-" + QByteArray::number(m_broker->port());
    auto subscriber = std::make_unique<MqttSubscriber>(m_broker->port(), prefix + "/#", true, id);
    QVERIFY(subscriber->connectAndSubscribe());
    MqttPublisher publisher(settingsFor(m_broker->port()));
    QSignalSpy said(&publisher, &MqttPublisher::message);
    publisher.start();
    QVERIFY(QTest::qWaitFor([&] { return publisher.isConnected(); }, 5000));

    qint64 longestNs = 0;
    int cycle = 0;
    // cycle lives outside the lambda, so numbering runs on from one call to the next: 0 to 39, 40
    // to 539, 540 to 639, then 640 to 679, 680 readings in all.
    const auto publishSome = [&](int count, int pauseMs = 5) {
        for (int i = 0; i < count; ++i, ++cycle) {
            QElapsedTimer timer;
            timer.start();
            publisher.publishReading(QDateTime::currentDateTime(), cycle, cycle,
                                     cycleReading(cycle), LinkStatus::Connected);
            // The clock stops before the pause, so just the call to publishReading() is measured.
            longestNs = qMax(longestNs, timer.nsecsElapsed());
            // qWait() runs the event loop. With a pause of 0 the loop is not entered here, and the
            // readings of a burst pile up.
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
        }
    };
    publishSome(40);
    // A burst, so that messages are in flight when the broker goes.
    publishSome(500, 0);
    m_broker->stop();
    publishSome(100); // half a second without a broker
    // The publisher must have noticed the loss before the broker returns; otherwise the lines
    // about the lost and restored link might not both appear.
    QVERIFY(QTest::qWaitFor([&] { return !publisher.isConnected(); }, 5000));
    m_broker->start();
    publishSome(40);

    // Ample time, as it covers the wait before the next attempt, the return of both clients and
    // the backlog.
    QVERIFY2(subscriber->waitForCount(readingTopic, cycle, 20000),
             qPrintable(QString::number(subscriber->payloadsOn(readingTopic).size())));
    QTest::qWait(200); // any late repeat
    int repeats = 0;
    // Repeats are allowed, since QoS 1 promises delivery at least once. A gap or a change of order
    // is not.
    const QString problem
            = atLeastOnceInOrder(subscriber->payloadsOn(readingTopic), cycle, &repeats);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    qInfo("%d readings, %d repeated, longest publishReading %.3f ms", cycle, repeats,
          longestNs / 1e6);
    // The slowest call must stay under 100 ms, broker or no broker: the caller's acquisition may
    // not be held up by the network.
    QVERIFY2(longestNs < 100'000'000, qPrintable(QString::number(longestNs)));
    // The queue has to be empty before the counters are compared, since a message still waiting is
    // neither delivered nor dropped.
    QVERIFY(QTest::qWaitFor([&] { return publisher.counters().queued == 0; }, 5000));
    QCOMPARE(publisher.counters().dropped, 0);
    // 680 readings and the link's state make 681. A resend does not raise the count, whatever
    // repeats says.
    QCOMPARE(publisher.counters().delivered, cycle + 1); // and the link's state

    const QStringList lines = texts(said);
    // One outage gives one line, however many attempts fail during it.
    QCOMPARE(countOf(lines, lostPrefix), 1);
    QCOMPARE(countOf(lines, backText), 1);
    // The loss is looked up by its start because of the variable cause, the return by its full
    // text.
    const auto lost = std::find_if(lines.begin(), lines.end(),
                                   [](const QString &line) { return line.startsWith(lostPrefix); });
    QVERIFY(lost < lines.begin() + lines.indexOf(backText));
}

void TestMqttPublisher::fullQueueDropsTheOldest()
{
    // No broker yet: the first attempt fails and the queue fills.
    MqttSettings settings = settingsFor(m_broker->port());
    // Small enough to overflow within the loop below.
    settings.queueBound = 5;
    MqttPublisher publisher(settings);
    QSignalSpy said(&publisher, &MqttPublisher::message);
    publisher.start();
    for (int cycle = 0; cycle < 12; ++cycle)
        publisher.publishReading(QDateTime::currentDateTime(), cycle, cycle, cycleReading(cycle),
                                 LinkStatus::Connected);
    // The link's first state went first, with the oldest readings.
    QCOMPARE(publisher.counters().queued, 5);
    QCOMPARE(publisher.counters().dropped, 8);
    // Longer than the one second between attempts, so at least one retry falls within it. The line
    // count below shows that retries stay silent.
    QTest::qWait(1500); // retries, each refused

    m_broker->start();
    MqttSubscriber subscriber(m_broker->port(), prefix + "/reading");
    QVERIFY(subscriber.connectAndSubscribe());
    QVERIFY(subscriber.waitForCount(readingTopic, 5));
    // Leaves time for a message too many to arrive before the list is compared.
    QTest::qWait(100);
    QList<int> cycles;
    for (const QByteArray &p : subscriber.payloadsOn(readingTopic))
        cycles << cycleOf(p);
    QCOMPARE(cycles, (QList<int>{7, 8, 9, 10, 11}));

    const QStringList lines = texts(said);
    // Said once, when the queue first fills, and not for each of the 8 messages dropped.
    QCOMPARE(countOf(lines, QStringLiteral("==> File d'attente MQTT pleine (5 messages)")), 1);
    // A first attempt that fails counts as a lost link, and the later success as a restored one,
    // although there was no connection before.
    QCOMPARE(countOf(lines, lostPrefix), 1);
    QCOMPARE(countOf(lines, backText), 1);
    // The total is told after the return, and matches the dropped counter.
    QVERIFY(lines.contains(QStringLiteral("==> 8 messages MQTT abandonnés pendant la coupure")));
}

void TestMqttPublisher::lateSubscriberHasTheLinkAndTheLastReading()
{
    m_broker->start();
    // Subscribed before the publisher starts, this client sees the whole sequence live; the second
    // one, further down, sees what is left of it.
    MqttSubscriber early(m_broker->port(), prefix + "/#");
    QVERIFY(early.connectAndSubscribe());
    MqttPublisher publisher(settingsFor(m_broker->port()));
    publisher.start();
    // One state per cycle. Cycles 1 and 3 repeat the state before them, which must not publish it
    // again.
    const LinkStatus links[]
            = {LinkStatus::Connected, LinkStatus::Connected, LinkStatus::Lost,
               LinkStatus::Lost,      LinkStatus::Connected, LinkStatus::ControllerSilent};
    for (int cycle = 0; cycle < 6; ++cycle) {
        publisher.publishReading(at(3600), cycle * 5, cycle, cycleReading(cycle), links[cycle]);
    }
    // A change of link goes out before the reading that brought it, so once the sixth reading is
    // here the link messages are too.
    QVERIFY(early.waitForCount(readingTopic, 6));
    // Only the changes, in order with the readings.
    QCOMPARE(early.payloadsOn(prefix.toUtf8() + "/link"),
             (QList<QByteArray>{"connected", "lost", "connected", "silent"}));
    // Merges both topics into one list in order of arrival: a link message as its word, a reading
    // as its cycle number. The status is left out, as it does not depend on the readings.
    QList<QByteArray> order;
    for (const MqttSubscriber::Received &m : early.received()) {
        if (!m.topic.endsWith("/status"))
            order << (m.topic.endsWith("/link") ? m.payload
                                                : QByteArray::number(cycleOf(m.payload)));
    }
    // "lost" stands before 2, the first reading taken in that state, so a client knows the link's
    // state before it gets the reading.
    QCOMPARE(order,
             (QList<QByteArray>{"connected", "0", "1", "lost", "2", "3", "connected", "4", "silent",
                                "5"}));

    MqttSubscriber late(m_broker->port(), prefix + "/#");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount(readingTopic, 1));
    QVERIFY(late.waitForCount(prefix.toUtf8() + "/link", 1));
    QVERIFY(late.waitForCount(statusTopic, 1));
    // Gives an unexpected fourth message time to arrive, without which the size check below would
    // prove little.
    QTest::qWait(200);
    for (const MqttSubscriber::Received &m : late.received())
        QVERIFY2(m.retained, m.topic.constData());
    // The expected body comes from readingJson() itself, whose exact text bodies() checks. Cycle 5
    // was published with 5 * 5 = 25 seconds elapsed.
    QCOMPARE(late.payloadsOn(readingTopic),
             QList<QByteArray>{mqttmessages::readingJson(at(3600), 25, 5, cycleReading(5),
                                                         LinkStatus::ControllerSilent)});
    QCOMPARE(late.payloadsOn(prefix.toUtf8() + "/link"), QList<QByteArray>{"silent"});
    QCOMPARE(late.payloadsOn(statusTopic), QList<QByteArray>{"online"});
    // One message per topic: the reading, the link and the status. A retained message replaces the
    // one before it on the same topic.
    QCOMPARE(late.received().size(), 3);
    QVERIFY(publisher.stop());
}

void TestMqttPublisher::discovery_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("config"); // @V@ stands for the version

    // Keys are in alphabetical order, as QJsonObject writes them. The slash of the prefix becomes
    // an underscore in the identifier, kolvane_test, but stays in the name and the topics.
    const QByteArray common = "\"availability_topic\":\"kolvane/test/status\","
                              "\"device\":{\"identifiers\":[\"kolvane_test\"],\"model\":"
                              "\"kolvane\",\"name\":\"kolvane/test\",\"sw_version\":\"@V@\"},";
    // Kept apart from the first piece because device_class, name and options sort between the two.
    const QByteArray availability = "\"payload_available\":\"online\","
                                    "\"payload_not_available\":\"offline\",";
    QTest::newRow("process value") << QByteArray("pv")
                                   << "{" + common
                    + "\"device_class\":\"temperature\",\"name\":\"Température\"," + availability
                    + "\"state_class\":\"measurement\",\"state_topic\":\"kolvane/test/reading\","
                      "\"suggested_display_precision\":1,\"unique_id\":\"kolvane_test_pv\",\"unit_"
                      "of_measurement\":\"°C\","
                      "\"value_template\":\"{{ value_json.pv }}\"}";
    QTest::newRow("target setpoint") << QByteArray("tsp")
                                     << "{" + common
                    + "\"device_class\":\"temperature\",\"name\":\"Consigne visée\"," + availability
                    + "\"state_class\":\"measurement\",\"state_topic\":\"kolvane/test/reading\","
                      "\"suggested_display_precision\":1,\"unique_id\":\"kolvane_test_tsp\",\"unit_"
                      "of_measurement\":\"°C\","
                      "\"value_template\":\"{{ value_json.tsp }}\"}";
    // A percentage of output has a unit but no device_class, so that key must be absent, not
    // empty.
    QTest::newRow("output power, no device class")
            << QByteArray("wop")
            << "{" + common + "\"name\":\"Puissance de sortie\"," + availability
                    + "\"state_class\":\"measurement\",\"state_topic\":\"kolvane/test/reading\","
                      "\"suggested_display_precision\":1,\"unique_id\":\"kolvane_test_wop\",\"unit_"
                      "of_measurement\":\"%\","
                      "\"value_template\":\"{{ value_json.wop }}\"}";
    // A word is not a measurement: no state_class, unit or precision here. The options are the two
    // words that readings use for the mode.
    QTest::newRow("mode") << QByteArray("mode")
                          << "{" + common
                    + "\"device_class\":\"enum\",\"name\":\"Mode\","
                      "\"options\":[\"auto\",\"manual\"],"
                    + availability
                    + "\"state_topic\":\"kolvane/test/"
                      "reading\",\"unique_id\":\"kolvane_test_mode\","
                      "\"value_template\":\"{{ value_json.mode }}\"}";
    // The link's topic carries the bare word and not JSON, so there is no value_template to
    // extract it.
    QTest::newRow("link, on its own topic") << QByteArray("link")
                                            << "{" + common
                    + "\"device_class\":\"enum\",\"name\":\"Liaison\","
                      "\"options\":[\"not_connected\","
                      "\"connected\",\"silent\",\"lost\"],"
                    + availability
                    + "\"state_topic\":\"kolvane/test/link\",\"unique_id\":\"kolvane_test_link\"}";
}

void TestMqttPublisher::discovery()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, config);
    // The version comes from the build, so the expected text need not change with it.
    config.replace("@V@", KOLVANE_VERSION);

    m_broker->start();
    MqttSettings settings = settingsFor(m_broker->port());
    settings.homeAssistantDiscovery = true;
    MqttPublisher publisher(settings);
    publisher.start();
    publisher.publishReading(at(0), 0, 0, allValid(), LinkStatus::Connected);
    // The queue is emptied before the subscription below. What the late client receives then comes
    // from the broker's store, and the retained flag can be checked.
    QVERIFY(QTest::qWaitFor([&] { return publisher.counters().queued == 0; }, 5000));

    // A dashboard that comes later finds every sensor, retained.
    MqttSubscriber late(m_broker->port(), "homeassistant/#");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount("homeassistant/sensor/kolvane_test/link/config", 1));
    // The wait above is for one sensor; this leaves time for the others.
    QTest::qWait(200);
    QStringList topics;
    for (const MqttSubscriber::Received &m : late.received()) {
        topics << QString::fromUtf8(m.topic);
        QVERIFY2(m.retained, m.topic.constData());
    }
    // The order in which a broker hands out retained messages is not relied on. The keys below are
    // already in alphabetical order to match.
    topics.sort();
    QStringList expected;
    for (const char *k : {"link", "mode", "pv", "top", "tsp", "wop", "wsp"})
        expected << QStringLiteral("homeassistant/sensor/kolvane_test/%1/config").arg(k);
    QCOMPARE(topics, expected);
    const QByteArray topic = "homeassistant/sensor/kolvane_test/" + key + "/config";
    // One config on the topic, equal byte for byte to the row's text.
    QCOMPARE(late.payloadsOn(topic), QList<QByteArray>{config});
    QVERIFY(publisher.stop());
}

void TestMqttPublisher::discoveryOfTheParts()
{
    m_broker->start();
    MqttSettings settings = settingsFor(m_broker->port());
    settings.homeAssistantDiscovery = true;
    MqttPublisher publisher(settings);
    publisher.start();
    // This first body carries the alarm's name in "nom", which the announcement uses. The slash of
    // alarm/haute becomes an underscore in the config topic.
    publisher.publishUnder("alarm/haute",
                           R"({"state":"normal","priorite":"haute","nom":"Température haute"})",
                           true);
    // This body has no "nom". The config read at the end must still hold the name from the first
    // one.
    publisher.publishUnder("alarm/haute", R"({"state":"active_unacknowledged"})", true);
    publisher.publishUnder("alarm/basse", QByteArray(), true); // removed: nothing announced
    publisher.publishUnder("program", R"({"etat":"en cours"})", true);
    publisher.publishUnder("safety_cut", R"({"state":"off","text":null})", true);
    // A topic of no known kind is published but not announced, so it must be missing from the list
    // below.
    publisher.publishUnder("other", "x", true);
    QVERIFY(QTest::qWaitFor([&] { return publisher.counters().queued == 0; }, 5000));

    MqttSubscriber late(m_broker->port(), "homeassistant/#");
    QVERIFY(late.connectAndSubscribe());
    // The last part to be announced, so the others should be stored by then.
    QVERIFY(late.waitForCount("homeassistant/binary_sensor/kolvane_test/safety_cut/config", 1));
    QTest::qWait(200);
    QStringList topics;
    // The sensors of the reading share this prefix and are covered by discovery(). The program is
    // a plain sensor too, hence the exception for it.
    for (const MqttSubscriber::Received &m : late.received())
        if (!m.topic.startsWith("homeassistant/sensor/kolvane_test/")
            || m.topic.contains("program"))
            topics << QString::fromUtf8(m.topic);
    topics.sort();
    QCOMPARE(topics,
             (QStringList{"homeassistant/binary_sensor/kolvane_test/alarm_haute/config",
                          "homeassistant/binary_sensor/kolvane_test/safety_cut/config",
                          "homeassistant/sensor/kolvane_test/program/config"}));
    // value(0) gives an empty body when nothing came, so the comparisons fail instead of reading
    // past the end of the list.
    const QJsonObject alarm
            = QJsonDocument::fromJson(
                      late.payloadsOn("homeassistant/binary_sensor/kolvane_test/alarm_haute/config")
                              .value(0))
                      .object();
    QCOMPARE(alarm.value("name").toString(), QStringLiteral("Alarme Température haute"));
    QCOMPARE(alarm.value("device_class").toString(), QStringLiteral("problem"));
    QCOMPARE(alarm.value("state_topic").toString(), QStringLiteral("kolvane/test/alarm/haute"));
    QVERIFY(alarm.value("json_attributes_template").toString().contains("value_json.priorite"));
    const QJsonObject program
            = QJsonDocument::fromJson(late.payloadsOn("homeassistant/sensor/kolvane_test/"
                                                      "program/config")
                                              .value(0))
                      .object();
    QCOMPARE(program.value("value_template").toString(), QStringLiteral("{{ value_json.etat }}"));
    // The template names "restant" although the body published above does not have it: it is fixed
    // by the kind of part, not by the keys received.
    QVERIFY(program.value("json_attributes_template").toString().contains("value_json.restant"));
    QVERIFY(publisher.stop());
}

void TestMqttPublisher::noDiscoveryUnlessAsked()
{
    m_broker->start();
    // Listens to the whole broker, as a prefix would hide just the messages this test looks for.
    // The broker's own $SYS topics do not match "#".
    MqttSubscriber subscriber(m_broker->port(), "#");
    QVERIFY(subscriber.connectAndSubscribe());
    MqttPublisher publisher(settingsFor(m_broker->port()));
    publisher.start();
    publisher.publishReading(at(0), 0, 0, allValid(), LinkStatus::Connected);
    QVERIFY(publisher.stop());
    // "offline" is the last message sent, so once it is here the earlier ones have arrived and the
    // list is complete.
    QVERIFY(subscriber.waitForPayload(statusTopic, "offline"));
    for (const MqttSubscriber::Received &m : subscriber.received())
        QVERIFY2(m.topic.startsWith(prefix.toUtf8() + '/'), m.topic.constData());
}

void TestMqttPublisher::tls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("the server's CA") << true;
    QTest::newRow("another CA") << false;
}

void TestMqttPublisher::tls()
{
    QFETCH(bool, trusted);
    const QString dir = m_broker->dir();
    QVERIFY(makeCertificates(dir, "server"));
    // A second CA, just as well formed, that did not sign the server's certificate. The failing
    // row thus fails for lack of trust and not because of a broken file.
    QVERIFY(makeCertificates(dir, "stranger"));
    m_broker->startTls({dir + "/server-ca.crt", dir + "/server.crt", dir + "/server.key"});

    MqttSettings settings = settingsFor(m_broker->port());
    settings.tls = true;
    // The broker is the same in both rows; the CA the client is told to trust is the one
    // difference.
    settings.caFile = dir + (trusted ? "/server-ca.crt" : "/stranger-ca.crt");
    MqttPublisher publisher(settings);
    QSignalSpy said(&publisher, &MqttPublisher::message);
    publisher.start();
    publisher.publishReading(QDateTime::currentDateTime(), 0, 0, allValid(), LinkStatus::Connected);
    if (trusted) {
        // The link's first state and the reading make 2; "offline" comes later, with the stop.
        QVERIFY(QTest::qWaitFor([&] { return publisher.counters().delivered == 2; }, 5000));
        QVERIFY(publisher.stop());
    } else {
        QVERIFY(said.wait(5000));
        // A refused certificate is reported like a connection that fails, with the cause in the
        // brackets.
        QVERIFY2(texts(said).first().startsWith(lostPrefix), qPrintable(texts(said).first()));
        QCOMPARE(publisher.counters().delivered, 0);
        // The messages are still waiting with no connection to carry them, so stop() must give up
        // after its short limit and return false.
        QVERIFY(!publisher.stop(100));
    }
}

// The event loop of a console application is enough: sockets, signals and qWait() need no display.
QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqtt_publisher.moc"
