#pragma once

#include "link/controllerlink.h"
#include "link/reading.h"
#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;

// Publishes readings and the operator's requests to an MQTT broker, and
// never subscribes. Every call returns at once whatever the broker does:
// messages wait in a bounded queue and are handed to libmosquitto in order,
// QoS 1, each kept until the broker acknowledged it; libmosquitto's network
// loop runs on a thread of its own, which also connects and reconnects.
//
// Topics: <prefix>/reading, retained so that a late subscriber has the last
// one at once; <prefix>/link, retained, the link's state word at the first
// reading and at each change; <prefix>/event; and <prefix>/status,
// retained: "online" while connected, "offline" at stop() or, through the
// broker's last will, when the connection dies uncleanly. With discovery
// on, start() also queues the retained Home Assistant configs.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    // Messages the broker may be sent at once; more wait in the queue.
    static constexpr int window = 16;

    explicit MqttPublisher(const MqttSettings &settings, QObject *parent = nullptr);
    ~MqttPublisher() override; // stop() with its default bound

    // Starts connecting in the background; the outcome comes as message().
    void start();
    // link: the link's state when the reading was taken.
    // The link's retained state as it is now (a clean stop: not connected);
    // the next reading publishes it again if it differs.
    void publishLink(LinkStatus link);
    void publishReading(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                        const Reading &reading, LinkStatus link);
    void publishRequest(const QDateTime &when, qint32 cycle, const RequestResult &request);
    // A JSON event of the session (a program's or an alarm's) on <prefix>/event.
    void publishEvent(const QByteArray &payload);
    // Any other topic under the prefix, such as a retained state.
    void publishUnder(const QString &subtopic, const QByteArray &payload, bool retain);
    // Publishes "offline", waits at most timeoutMs for the queue to be
    // acknowledged, then disconnects. Returns whether nothing was left.
    bool stop(int timeoutMs = 3000);

    struct Counters
    {
        qint64 queued = 0; // waiting or not yet acknowledged
        qint64 delivered = 0; // acknowledged by the broker
        qint64 dropped = 0; // pushed out of the full queue, oldest first
    };
    Counters counters() const;
    bool isConnected() const;
    const MqttSettings &settings() const { return m_settings; }

signals:
    // A line for the monitor or standard error: the link lost (once, with
    // the reason), back (once), and queue drops.
    void message(const QString &text);

private:
    struct Outgoing
    {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
        int mid = 0; // 0 until handed to libmosquitto
    };

    void enqueue(const QByteArray &topic, const QByteArray &payload, bool retain);
    void pumpLocked();
    void say(const QString &text);

    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onPublish(mosquitto *mosq, void *self, int mid);
    static void onLog(mosquitto *mosq, void *self, int level, const char *text);
    void runLoop();

    // How long the loop waits for the network at a time; stop() waits at
    // most this long for the loop to notice.
    static constexpr int loopTimeoutMs = 200;

    const MqttSettings m_settings;
    const QByteArray m_statusTopic;
    mosquitto *m_mosq = nullptr;
    std::thread m_loop;

    // m_mutex guards everything below it: the queue and the counters, and
    // the connection flags written by libmosquitto's callbacks on the loop
    // thread. m_changed wakes the loop and stop() on those changes. Above
    // it, m_mosq and m_loop are set before the loop thread starts and
    // released after it has joined; libmosquitto guards its own state.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Handed messages are a prefix of the queue, in order.
    std::deque<Outgoing> m_queue;
    int m_handed = 0;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_lostReported = false;
    // After a reconnection libmosquitto resends what was in flight; new
    // messages wait until those are acknowledged so the order holds.
    bool m_holdUntilAcked = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_stopRequested = false;
    QString m_lastError; // from libmosquitto's log, for the next "lost" line
    Counters m_counters;
    qint64 m_dropsUnreported = 0;
    std::optional<LinkStatus> m_linkPublished;
    QSet<QString> m_announced; // the parts' topics announced to Home Assistant
};
