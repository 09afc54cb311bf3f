// A bus publishes each controller under <prefix>/<name>/ on a real broker:
// its readings, its link, its status, its requests and its own Home
// Assistant device; one switched off shows as silent under its own topics
// only.
#include "link/controllerlink.h"
#include "session/buscore.h"
#include "sim/ptyserver.h"
#include "support/mqtt/mosquittobroker.h"
#include "support/mqtt/mqttsubscriber.h"
#include "support/scratchfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString prefix = QStringLiteral("labo/bus");

// The name becomes the topic level and the number is the address the simulator answers on, so the
// numbers must match slaveIds below. Requests name a controller by its position in this list:
// index 0 is four1.
const QList<BusController> twoControllers{
        {QStringLiteral("four1"), 1, QStringLiteral("Four de trempe")},
        {QStringLiteral("four2"), 2, QStringLiteral("Four de revenu")},
};

// A payload that is not a JSON object gives an empty object, whose missing fields read as 0 or an
// empty string, so the comparisons below fail instead of crashing.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

// Plays one bus run from start to stop and compares what a subscriber to the whole broker
// received. The bus starts on a simulator answering at two addresses, runs a round with a request
// for the first controller, then a round with the second one dead. The checks go topic by topic,
// and the last ones need the subscriber still connected when the bus stops.
class TestMqttBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void topicsPerController();

private:
    TemporaryCurrentDir m_scratch;
};

void TestMqttBus::init()
{
    m_scratch.enter();
}

void TestMqttBus::cleanup()
{
    m_scratch.leave();
}

void TestMqttBus::topicsPerController()
{
    MosquittoBroker broker;
    broker.start();
    // Subscribed before the bus starts, so the payload lists hold the messages from the first one
    // on, and first() and last() mean the start and the end of the run.
    MqttSubscriber everything(broker.port(), QStringLiteral("#"));
    QVERIFY(everything.connectAndSubscribe());

    ServerOptions options;
    options.slaveIds = {1, 2};
    options.speedUp = 0.0;
    PtyServer server(options);
    QVERIFY(server.start());
    // The write goes straight into the model and not through the bus, so it counts as no request
    // of four2. 0x43160000 is the 32-bit float 150.0, hence two registers; four1 keeps 20, which
    // tells the two apart.
    server.withModel(2, [](ControllerModel &m) {
        m.processRequest(modbus::writeRequest(0x8004, 0x43160000, 2)); // tSP 150 on 2 only
    });

    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.topicPrefix = prefix;
    settings.reconnectDelayMin = settings.reconnectDelayMax = 1;
    settings.homeAssistantDiscovery = true;

    ControllerLink link;
    BusCore bus(link, twoControllers, {});
    // The bus reads this variable through the lambda's reference, so assigning 5000 later moves
    // its time on without any waiting.
    qint64 nowMs = 0;
    bus.setClock([&nowMs] { return nowMs; });
    QVERIFY(bus.start(server.slavePath(), settings));
    PendingRequests requests;
    requests.output = 25.0;
    bus.runRound({{0, requests}});
    // Dead only from the second round on: the first readings of four2 still carry values and its
    // last one must say silent.
    server.setDead(2, true);
    nowMs = 5000;
    bus.runRound({});

    const QByteArray four1 = (prefix + QStringLiteral("/four1")).toUtf8();
    const QByteArray four2 = (prefix + QStringLiteral("/four2")).toUtf8();
    // start() and the two rounds together must yield three readings for each controller, the
    // silent one included.
    QVERIFY(everything.waitForCount(four1 + "/reading", 3));
    QVERIFY(everything.waitForCount(four2 + "/reading", 3));
    QVERIFY(everything.waitForCount(four1 + "/event", 1));
    QVERIFY(everything.waitForPayload(four2 + "/link", "silent"));

    // Each controller's own values under its own prefix.
    const QList<QByteArray> first = everything.payloadsOn(four1 + "/reading");
    const QList<QByteArray> second = everything.payloadsOn(four2 + "/reading");
    QCOMPARE(json(first.first()).value(QStringLiteral("tsp")).toDouble(), 20.0);
    QCOMPARE(json(second.first()).value(QStringLiteral("tsp")).toDouble(), 150.0);
    QCOMPARE(json(second.last()).value(QStringLiteral("link")).toString(),
             QStringLiteral("silent"));
    // The field has to be present with a JSON null: a missing key reads as undefined, for which
    // isNull() is false.
    QVERIFY(json(second.last()).value(QStringLiteral("pv")).isNull());
    QCOMPARE(json(first.last()).value(QStringLiteral("link")).toString(),
             QStringLiteral("connected"));
    QCOMPARE(everything.payloadsOn(four1 + "/link").last(), QByteArray("connected"));
    // The request went to four1 and is told under its topics only.
    QCOMPARE(json(everything.payloadsOn(four1 + "/event").first())
                     .value(QStringLiteral("request"))
                     .toString(),
             QStringLiteral("output"));
    QVERIFY(everything.payloadsOn(four2 + "/event").isEmpty());
    QVERIFY(everything.payloadsOn((prefix + QStringLiteral("/reading")).toUtf8()).isEmpty());
    // Each its retained history by the minute, for a page opened mid-run.
    QVERIFY(everything.waitForCount(four1 + "/history", 1));
    QVERIFY(everything.waitForCount(four2 + "/history", 1));
    QCOMPARE(json(everything.payloadsOn(four2 + "/history").first())
                     .value(QStringLiteral("step_s"))
                     .toInt(),
             60);
    QVERIFY(everything.payloadsOn((prefix + QStringLiteral("/history")).toUtf8()).isEmpty());
    QVERIFY(everything.waitForPayload(four1 + "/status", "online"));
    QVERIFY(everything.waitForPayload(four2 + "/status", "online"));

    // A Home Assistant device each, told apart by its prefix.
    const QList<QByteArray> pv1
            = everything.payloadsOn("homeassistant/sensor/labo_bus_four1/pv/config");
    const QList<QByteArray> pv2
            = everything.payloadsOn("homeassistant/sensor/labo_bus_four2/pv/config");
    // Guards the first() below, which must not be called on an empty list.
    QVERIFY2(!pv1.isEmpty() && !pv2.isEmpty(), "no discovery config per controller");
    QCOMPARE(json(pv2.first()).value(QStringLiteral("state_topic")).toString(),
             QString::fromUtf8(four2 + "/reading"));

    bus.stop();
    QVERIFY(everything.waitForPayload(four1 + "/status", "offline"));
    QVERIFY(everything.waitForPayload(four2 + "/status", "offline"));
}

QTEST_GUILESS_MAIN(TestMqttBus)
#include "tst_mqtt_bus.moc"
