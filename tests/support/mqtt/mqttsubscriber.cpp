/*
 * Records the MQTT messages of a local broker for tests. libmosquitto runs its network loop on a
 * thread of its own, whose static callbacks get the object back from the user pointer and fill
 * m_subscribed and m_received under m_mutex. The test's thread polls that state under the same
 * mutex through QTest::qWaitFor, which keeps Qt's events running meanwhile.
 */
#include "support/mqtt/mqttsubscriber.h"

#include <QTest>

#include <mosquitto.h>

MqttSubscriber::MqttSubscriber(quint16 port, const QString &topicFilter, bool persistentSession,
                               const QByteArray &clientId)
    : m_port(port), m_filter(topicFilter.toUtf8())
{
    mosquitto_lib_init();
    // libmosquitto refuses a null id for a session that is to be kept, so persistentSession needs
    // a non-empty clientId. The last argument comes back as self in the callbacks.
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), !persistentSession,
                           this);
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
}

MqttSubscriber::~MqttSubscriber()
{
    mosquitto_disconnect(m_mosq);
    // Without force this joins the network thread, which ends because of the disconnect just
    // before; the handle may be destroyed only after that.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::connectAndSubscribe(int timeoutMs)
{
    if (mosquitto_connect(m_mosq, "127.0.0.1", m_port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    mosquitto_loop_start(m_mosq);
    return QTest::qWaitFor(
            [this] {
                std::lock_guard lock(m_mutex);
                return m_subscribed;
            },
            timeoutMs);
}

QList<MqttSubscriber::Received> MqttSubscriber::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QList<QByteArray> MqttSubscriber::payloadsOn(const QByteArray &topic) const
{
    QList<QByteArray> payloads;
    // received() returns a copy, so the mutex is not held while filtering.
    for (const Received &r : received()) {
        if (r.topic == topic)
            payloads << r.payload;
    }
    return payloads;
}

bool MqttSubscriber::waitForCount(const QByteArray &topic, int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return payloadsOn(topic).size() >= count; }, timeoutMs);
}

bool MqttSubscriber::waitForPayload(const QByteArray &topic, const QByteArray &payload,
                                    int timeoutMs) const
{
    return QTest::qWaitFor([&] { return payloadsOn(topic).contains(payload); }, timeoutMs);
}

void MqttSubscriber::onConnect(mosquitto *mosq, void *self, int rc)
{
    // Again after each reconnection; a persistent session keeps it anyway.
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr,
                            static_cast<MqttSubscriber *>(self)->m_filter.constData(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *s = static_cast<MqttSubscriber *>(self);
    std::lock_guard lock(s->m_mutex);
    s->m_subscribed = true;
}

void MqttSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *s = static_cast<MqttSubscriber *>(self);
    const Received received{
            QByteArray(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
            message->retain};
    // Runs before the mutex is taken, so the callback may itself call received() without a
    // deadlock. A waiting test sees the message only once the callback has returned.
    if (s->m_onMessage)
        s->m_onMessage(received);
    std::lock_guard lock(s->m_mutex);
    s->m_received.append(received);
}
