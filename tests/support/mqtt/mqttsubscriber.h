#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>

struct mosquitto;

// A libmosquitto subscriber to <prefix>/# at QoS 1 for the tests. With a
// persistent session the broker keeps its messages while it is away and
// across the broker's own restart.
class MqttSubscriber
{
public:
    struct Received
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttSubscriber(quint16 port, const QString &topicFilter, bool persistentSession = false,
                   const QByteArray &clientId = {});
    ~MqttSubscriber();

    // Called on libmosquitto's thread as each message arrives, before it is
    // kept; set before connecting.
    void setOnMessage(std::function<void(const Received &)> onMessage)
    {
        m_onMessage = std::move(onMessage);
    }

    // Connects and waits for the subscription to be granted.
    bool connectAndSubscribe(int timeoutMs = 5000);
    QList<Received> received() const;
    QList<QByteArray> payloadsOn(const QByteArray &topic) const;
    // Waits, serving the event loop, until count messages came on topic.
    bool waitForCount(const QByteArray &topic, int count, int timeoutMs = 10000) const;
    bool waitForPayload(const QByteArray &topic, const QByteArray &payload,
                        int timeoutMs = 10000) const;

private:
    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *m_mosq = nullptr;
    quint16 m_port;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<Received> m_received;
    bool m_subscribed = false;
    std::function<void(const Received &)> m_onMessage; // set before the loop starts
};
