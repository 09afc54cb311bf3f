// The alarms inside a real acquisition session against the simulator, with
// a real broker: a setpoint far above the high limit rings after its delay
// and the safe reaction's writes reach the controller; a silent controller
// rings "no reading" and clears once it answers again.
#include "acquisition/journal.h"
#include "alarms/alarmpart.h"
#include "session/acquisitionsession.h"
#include "sim/ptyserver.h"
#include "support/mqtt/mosquittobroker.h"
#include "support/mqtt/mqttsubscriber.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace alarms;

namespace {

const QByteArray prefix = "kolvane/alarmes";

QByteArray lastOn(const MqttSubscriber &subscriber, const QByteArray &topic)
{
    const QList<QByteArray> payloads = subscriber.payloadsOn(topic);
    return payloads.isEmpty() ? QByteArray() : payloads.last();
}

} // namespace

class TestSessionAlarms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void highLimitCutsTheHeating();
    void silentControllerRingsNoReading_data();
    void silentControllerRingsNoReading();

private:
    void startSession(const QByteArray &settings);
    void runCycle(const PendingRequests &requests = {});
    // Runs cycles until done() or the bound; false when it never was.
    bool cycleUntil(const std::function<bool()> &done, int timeoutMs = 20000);
    QList<journal::Event> journalEvents() const;

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<PtyServer> m_server;
    std::unique_ptr<AcquisitionSession> m_session;
    AlarmPart *m_part = nullptr; // on the session's thread: heard only by its signals
    std::array<AlarmStatus, kindCount> m_heard{};
    PendingRequests m_next;
    QString m_portName;
};

void TestSessionAlarms::init()
{
    m_scratch.enter();
    m_heard = {};
    m_broker = std::make_unique<MosquittoBroker>();
    m_broker->start();
    m_portName = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = m_portName;
    m_server = std::make_unique<PtyServer>(options);
    // A furnace a hundred times faster than life: the limit is passed
    // within a second or two of real time.
    m_server->setSpeedUp(100.0);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestSessionAlarms::cleanup()
{
    if (m_session) {
        m_session->stop();
        waitForIdle(*m_session);
    }
    m_session.reset();
    m_server.reset();
    m_broker.reset();
    m_scratch.leave();
}

void TestSessionAlarms::startSession(const QByteArray &settings)
{
    writeBytes(settingsPath, settings);
    const ReadResult read = load();
    QVERIFY2(read.errors.isEmpty(), qPrintable(read.errors.join('\n')));
    m_session = std::make_unique<AcquisitionSession>();
    // The test ticks itself; the pacing never fires within an hour.
    m_session->setDelaySource([] { return 3600; });
    m_session->setRequestSource([this] { return std::exchange(m_next, PendingRequests{}); });
    m_part = new AlarmPart(read.config);
    connect(m_part, &AlarmPart::alarmChanged, this,
            [this](const AlarmStatus &status) { m_heard[size_t(status.kind)] = status; });
    m_session->addPart(m_part);

    MqttSettings publishing;
    publishing.host = QStringLiteral("127.0.0.1");
    publishing.port = m_broker->port();
    publishing.topicPrefix = QString::fromLatin1(prefix);
    m_session->start({m_portName, publishing});
    QVERIFY(waitForStart(*m_session));
    QCOMPARE(m_session->state(), AcquisitionSession::State::Running);
}

void TestSessionAlarms::runCycle(const PendingRequests &requests)
{
    m_next = requests;
    QVERIFY(runAndWaitForCycle(*m_session, [this] { m_session->runMeasurementCycle(); }));
}

bool TestSessionAlarms::cycleUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        runCycle();
        QTest::qWait(200);
    }
    return true;
}

QList<journal::Event> TestSessionAlarms::journalEvents() const
{
    return journal::parse(readBytes(journal::pathFor(m_session->logFileName())));
}

void TestSessionAlarms::highLimitCutsTheHeating()
{
    startSession("[haute]\nseuil = 60\nhysteresis = 2\ndelai = 2\nsecurite = oui\n");
    // Heard on this thread, queued: a spy would record on the session's.
    // The listener goes with this function, and its connections with it.
    QObject listener;
    QList<AlarmStatus> changes;
    connect(m_part, &AlarmPart::alarmChanged, &listener,
            [&](const AlarmStatus &status) { changes << status; });
    int cuts = 0;
    connect(m_part, &AlarmPart::safeReactionDone, &listener, [&] { ++cuts; });

    PendingRequests far;
    far.setpoint = 400.0;
    runCycle(far);
    QCOMPARE(m_server->model().targetSetpoint(), 400.0);

    // Past the limit, then the delay: the alarm rises, and not before.
    QElapsedTimer sinceAbove;
    QVERIFY(cycleUntil([&] {
        if (!sinceAbove.isValid() && m_server->model().processValue() > 60)
            sinceAbove.start();
        return !changes.isEmpty();
    }));
    QVERIFY2(sinceAbove.isValid() && sinceAbove.elapsed() >= 1500,
             qPrintable(QString::number(sinceAbove.elapsed())));
    const AlarmStatus risen = changes.first();
    QCOMPARE(risen.kind, Kind::High);
    QCOMPARE(risen.state, State::ActiveUnacknowledged);
    QVERIFY(risen.value > 60);

    // The writes reached the controller: "Manuel", 0 %.
    QTRY_COMPARE(cuts, 1);
    const ControllerModel model = m_server->model();
    QCOMPARE(model.mode(), ControllerModel::Mode::Manual);
    QCOMPARE(model.targetOutput(), 0.0);
    QCOMPARE(model.workingOutput(), 0.0);
    // Once per activation: more cycles write nothing more.
    const quint64 writes = model.writeCount();
    runCycle();
    runCycle();
    QCOMPARE(m_server->model().writeCount(), writes);

    // The journal tells it, in order.
    QStringList texts;
    QStringList kinds;
    for (const journal::Event &event : journalEvents()) {
        texts << event.text;
        kinds << event.kind;
    }
    const qsizetype rise = texts.indexOf(
            QRegularExpression(QStringLiteral("^Alarme « Température haute » active, non "
                                              "acquittée : .* °C, seuil 60 °C, .*")));
    QVERIFY2(rise >= 0, qPrintable(texts.join('\n')));
    QCOMPARE(kinds[rise], QStringLiteral("alarme"));
    const qsizetype reaction
            = texts.indexOf(QRegularExpression(QStringLiteral("^Mise en sécurité sur .*")));
    QVERIFY2(reaction > rise, qPrintable(texts.join('\n')));
    QVERIFY(kinds.mid(rise, reaction - rise).contains(journal::kind::mode));
    QVERIFY(kinds.mid(rise, reaction - rise).contains(journal::kind::output));

    // The broker keeps the alarm's state for whoever subscribes later.
    MqttSubscriber late(m_broker->port(), QString::fromLatin1(prefix) + "/alarm/#");
    QVERIFY(late.connectAndSubscribe());
    QVERIFY(late.waitForCount(prefix + "/alarm/haute", 1));
    const QList<MqttSubscriber::Received> received = late.received();
    const auto retained = std::find_if(received.begin(), received.end(), [](const auto &message) {
        return message.topic == prefix + "/alarm/haute";
    });
    QVERIFY(retained->retained);
    QVERIFY2(retained->payload.startsWith("{\"state\":\"active_unacknowledged\",\"value\":"),
             retained->payload.constData());
    QVERIFY(retained->payload.contains(",\"threshold\":60,\"since\":\""));
}

void TestSessionAlarms::silentControllerRingsNoReading_data()
{
    QTest::addColumn<bool>("safety");
    QTest::newRow("told only") << false;
    QTest::newRow("heating cut once it answers") << true;
}

void TestSessionAlarms::silentControllerRingsNoReading()
{
    QFETCH(bool, safety);
    startSession(safety ? "[sans_mesure]\ndelai = 2\nsecurite = oui\n"
                        : "[sans_mesure]\ndelai = 2\n");
    QObject listener; // its connections go with this function
    int cuts = 0;
    connect(m_part, &AlarmPart::safeReactionDone, &listener, [&] { ++cuts; });
    MqttSubscriber subscriber(m_broker->port(), QString::fromLatin1(prefix) + "/#");
    QVERIFY(subscriber.connectAndSubscribe());
    runCycle();
    QCOMPARE(m_heard[size_t(Kind::NoReading)].state, State::Normal);

    m_server->queueFault(Fault::silent());
    QElapsedTimer silent;
    silent.start();
    QVERIFY(cycleUntil(
            [&] { return m_heard[size_t(Kind::NoReading)].state == State::ActiveUnacknowledged; }));
    QVERIFY(silent.elapsed() >= 2000);
    QVERIFY(subscriber.waitForCount(prefix + "/alarm/sans_mesure", 2));
    QVERIFY(lastOn(subscriber, prefix + "/alarm/sans_mesure")
                    .startsWith("{\"state\":\"active_unacknowledged\""));
    // And an event for a dashboard or a phone.
    QVERIFY(QTest::qWaitFor([&] {
        const QList<QByteArray> events = subscriber.payloadsOn(prefix + "/event");
        return std::any_of(events.begin(), events.end(), [](const QByteArray &event) {
            return event.contains(
                    QStringLiteral("\"kind\":\"alarme\",\"text\":\"Alarme « Sans mesure » "
                                   "active, non acquittée")
                            .toUtf8());
        });
    }));

    // It answers again: the alarm returns, and stays shown, for nobody
    // acknowledges here.
    m_server->clearFaults();
    QVERIFY(cycleUntil([&] {
        return m_heard[size_t(Kind::NoReading)].state == State::ReturnedUnacknowledged;
    }));
    QVERIFY(subscriber.waitForPayload(prefix + "/alarm/sans_mesure",
                                      AlarmPart::statusJson(m_heard[size_t(Kind::NoReading)])));
    QStringList texts;
    for (const journal::Event &event : journalEvents())
        texts << event.text;
    QVERIFY2(texts.filter(QStringLiteral("Alarme « Sans mesure » retombée, non acquittée")).size()
                     == 1,
             qPrintable(texts.join('\n')));
    if (!safety) {
        // Nothing was written to the controller: no safe reaction was asked for.
        QCOMPARE(m_server->model().writeCount(), quint64(0));
        QCOMPARE(cuts, 0);
        return;
    }
    // Nothing could be written while it was silent; once it answers, the
    // heating is cut, once.
    QTRY_COMPARE(cuts, 1);
    const ControllerModel model = m_server->model();
    QCOMPARE(model.writeCount(), quint64(2));
    QCOMPARE(model.mode(), ControllerModel::Mode::Manual);
    QCOMPARE(model.targetOutput(), 0.0);
    runCycle();
    QCOMPARE(m_server->model().writeCount(), quint64(2));
}

QTEST_GUILESS_MAIN(TestSessionAlarms)
#include "tst_mqtt_alarms.moc"
