/*
 * Sends messages to an MQTT broker through libmosquitto without making the caller wait for the
 * network. Callers append to m_queue under m_mutex; its first m_handed entries have been given to
 * libmosquitto and await their acknowledgement, the rest wait their turn. pumpLocked moves that
 * border forward, and onPublish removes what the broker has acknowledged. A thread begun by start
 * runs the network loop and its reconnections, and the callbacks come from it. stop queues a last
 * offline status, waits for the queue to empty and joins the thread.
 */
#include "mqtt/mqttpublisher.h"

#include "mqtt/mqttmessages.h"

#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

void initLibrary()
{
    // The library must be initialised before mosquitto_new, and its initialiser is not
    // thread-safe, so publishers created at the same time share this one call.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// French where the cause is one the operator can act on.
QString reasonOf(int rc)
{
    // For MOSQ_ERR_ERRNO the text comes from errno, so this must be called before anything else
    // can change it.
    switch (rc) {
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("connexion coupée");
    case MOSQ_ERR_CONN_REFUSED:
        return QStringLiteral("connexion refusée");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("le serveur ne répond plus");
    case MOSQ_ERR_TLS:
        return QStringLiteral("échec TLS : certificat ou protocole refusé");
    case MOSQ_ERR_EAI:
        return QStringLiteral("nom de serveur inconnu");
    case MOSQ_ERR_AUTH:
        return QStringLiteral("identifiants refusés");
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(errno));
    default:
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

QString connackReasonOf(int rc)
{
    // These are the broker's CONNACK return codes, a different numbering from the library's error
    // codes in reasonOf.
    switch (rc) {
    case 4:
        return QStringLiteral("nom d'utilisateur ou mot de passe refusé");
    case 5:
        return QStringLiteral("connexion non autorisée");
    default:
        return QString::fromUtf8(mosquitto_connack_string(rc));
    }
}

QString lostText(const QString &reason)
{
    return QStringLiteral("==> Liaison perdue avec le serveur MQTT (%1)").arg(reason);
}

} // namespace

MqttPublisher::MqttPublisher(const MqttSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings),
      m_statusTopic((settings.topicPrefix + QStringLiteral("/status")).toUtf8())
{
    initLibrary();
    // A broker drops an older client when another connects under the same id, so each publisher
    // draws its own. The number is padded to eight digits: 0x1f gives "0000001f".
    const QByteArray id = "kolvane-"
            + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    // True asks for a clean session, so the broker keeps nothing for this id between connections.
    // The publisher is passed as the user pointer that the static callbacks cast back.
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq)
        return;
    // Publishes come from the caller's thread while the loop thread reads
    // and writes the socket: libmosquitto must lock its own state.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Our own window bounds what is in flight; the status message comes on top.
    mosquitto_max_inflight_messages_set(m_mosq, window + 2);
    // The will must be set before connecting. The broker publishes it, retained, if the connection
    // ends without a proper disconnect.
    mosquitto_will_set(m_mosq, m_statusTopic.constData(), int(mqttmessages::offline.size()),
                       mqttmessages::offline.constData(), 1, true);
    mosquitto_reconnect_delay_set(
            m_mosq, unsigned(qMax(1, settings.reconnectDelayMin)),
            unsigned(qMax(settings.reconnectDelayMin, settings.reconnectDelayMax)), true);
    if (!settings.user.isEmpty()) {
        mosquitto_username_pw_set(
                m_mosq, settings.user.toUtf8().constData(),
                settings.password.isEmpty() ? nullptr : settings.password.toUtf8().constData());
    }
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(m_mosq, &MqttPublisher::onLog);
}

MqttPublisher::~MqttPublisher()
{
    // The loop thread uses m_mosq, so it must be joined before the client is destroyed.
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttPublisher::start()
{
    if (m_started)
        return;
    if (!m_mosq) {
        say(lostText(QStringLiteral("mémoire insuffisante")));
        return;
    }
    // TLS must be set up before the loop thread connects. On failure m_started stays false: no
    // thread runs, and stop returns at once.
    if (m_settings.tls) {
        const int rc = m_settings.caFile.isEmpty()
                ? mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                : mosquitto_tls_set(m_mosq, QFile::encodeName(m_settings.caFile).constData(),
                                    nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            say(lostText(QStringLiteral("autorité de certification %1 illisible")
                                 .arg(m_settings.caFile)));
            return;
        }
    }
    if (m_settings.homeAssistantDiscovery) {
        // Queued before any reading, so a dashboard knows the sensors first.
        for (const mqttmessages::TopicMessage &config : mqttmessages::homeAssistantDiscovery(
                     m_settings.topicPrefix, QStringLiteral(KOLVANE_VERSION)))
            enqueue(config.topic, config.payload, true);
    }
    // Both flags are written before the thread exists, so no lock is needed.
    m_started = true;
    m_stopRequested = false;
    m_loop = std::thread([this] { runLoop(); });
}

// The network loop. The name lookup and the connection attempts may take
// seconds, so they run here too, never on the caller's thread. Any failure,
// TLS included, is retried with libmosquitto's exponential rule: the
// shortest delay times (n + 1)², at most the longest.
void MqttPublisher::runLoop()
{
    // An immediate failure here is not returned to anyone; it enters the loop below and is retried
    // like a lost connection.
    int rc = mosquitto_connect_async(m_mosq, m_settings.host.toUtf8().constData(), m_settings.port,
                                     m_settings.keepAliveSeconds);
    int failures = 0;
    for (;;) {
        // Run without m_mutex, because the callbacks it calls take that mutex. After a failed
        // connection attempt it is skipped, and rc goes straight to the retry below.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(m_mosq, loopTimeoutMs, 1);
        std::unique_lock lock(m_mutex);
        if (m_stopRequested)
            return;
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        if (m_connected)
            failures = 0;
        m_connected = false;
        // libmosquitto sends the handed messages again after reconnecting, so newer ones are held
        // back until those are acknowledged.
        m_holdUntilAcked = m_handed > 0;
        if (!m_lostReported) {
            m_lostReported = true;
            // The library's logged text is preferred, as it is more precise for a TLS failure. It
            // is cleared below so that it cannot explain a later, different failure.
            say(lostText(m_lastError.isEmpty() ? reasonOf(rc) : m_lastError));
        }
        m_lastError.clear();
        const int minimum = qMax(1, m_settings.reconnectDelayMin);
        // With a shortest delay of 1 s and a longest of 60 s, the waits are 1, 4, 9, 16, 25, 36,
        // 49, then 60 s. A longest delay below the shortest is raised to it.
        const qint64 delay = qMin<qint64>(qint64(minimum) * (failures + 1) * (failures + 1),
                                          qMax(minimum, m_settings.reconnectDelayMax));
        ++failures;
        // The wait releases the mutex, so callers can go on queueing during an outage, and stop
        // can cut it short.
        m_changed.wait_for(lock, std::chrono::seconds(delay), [this] { return m_stopRequested; });
        if (m_stopRequested)
            return;
        lock.unlock();
        rc = mosquitto_reconnect_async(m_mosq);
    }
}

void MqttPublisher::publishReading(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                                   const Reading &reading, LinkStatus link)
{
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // The link has its own retained topic, sent only when it differs from the last one
        // published. The lock ends before publishUnder, which takes the same mutex.
        changed = m_linkPublished != link;
        m_linkPublished = link;
    }
    if (changed)
        publishUnder(QStringLiteral("link"), mqttmessages::linkWord(link), true);
    enqueue((m_settings.topicPrefix + QStringLiteral("/reading")).toUtf8(),
            mqttmessages::readingJson(when, elapsedSeconds, cycle, reading, link), true);
}

void MqttPublisher::publishLink(LinkStatus link)
{
    {
        std::lock_guard lock(m_mutex);
        // Recorded so that the next reading with the same status does not publish it again.
        m_linkPublished = link;
    }
    publishUnder(QStringLiteral("link"), mqttmessages::linkWord(link), true);
}

void MqttPublisher::publishRequest(const QDateTime &when, qint32 cycle,
                                   const RequestResult &request)
{
    // Not retained: an event is for those listening now, and a later subscriber must not take an
    // old request for a new one.
    enqueue((m_settings.topicPrefix + QStringLiteral("/event")).toUtf8(),
            mqttmessages::requestJson(when, cycle, request), false);
}

void MqttPublisher::publishEvent(const QByteArray &payload)
{
    enqueue((m_settings.topicPrefix + QStringLiteral("/event")).toUtf8(), payload, false);
}

void MqttPublisher::publishUnder(const QString &subtopic, const QByteArray &payload, bool retain)
{
    // A part's retained topic is announced to Home Assistant before its
    // first message, once per publisher.
    if (m_settings.homeAssistantDiscovery && retain && !payload.isEmpty()) {
        // Tested and marked under one lock, so two threads publishing the same subtopic cannot
        // both announce it. An empty retained payload, which erases a topic at the broker, did not
        // get this far.
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            first = !m_announced.contains(subtopic);
            if (first)
                m_announced.insert(subtopic);
        }
        if (first)
            if (const auto config = mqttmessages::homeAssistantPart(
                        m_settings.topicPrefix, QStringLiteral(KOLVANE_VERSION), subtopic, payload))
                enqueue(config->topic, config->payload, true);
    }
    enqueue((m_settings.topicPrefix + QLatin1Char('/') + subtopic).toUtf8(), payload, retain);
}

void MqttPublisher::enqueue(const QByteArray &topic, const QByteArray &payload, bool retain)
{
    std::lock_guard lock(m_mutex);
    // Once stop has queued the offline status, nothing may follow it; late messages only count as
    // dropped.
    if (m_stopping) {
        ++m_counters.dropped;
        return;
    }
    m_queue.push_back({topic, payload, retain, 0});
    const size_t bound = size_t(qMax(1, m_settings.queueBound));
    // Removes the oldest message not yet handed over; handed ones stay because their
    // acknowledgements must find them. With a bound of 3, one handed and a, b, c, d queued, b
    // goes. If all the older ones are handed, the new message itself is dropped.
    while (m_queue.size() > bound && m_queue.size() > size_t(m_handed)) {
        m_queue.erase(m_queue.begin() + m_handed);
        ++m_counters.dropped;
        // Said at the first drop only; onConnect reports the total and resets the count.
        if (m_dropsUnreported++ == 0) {
            say(QStringLiteral("==> File d'attente MQTT pleine (%1 messages) : les plus anciens "
                               "sont abandonnés")
                        .arg(bound));
        }
    }
    pumpLocked();
}

// Only non-blocking calls: in threaded mode mosquitto_publish queues the
// packet and wakes the loop thread, which writes it.
void MqttPublisher::pumpLocked()
{
    // The caller must hold m_mutex.
    if (!m_connected || m_holdUntilAcked || !m_mosq)
        return;
    while (m_handed < window && size_t(m_handed) < m_queue.size()) {
        // The entry at index m_handed is the first not yet handed over.
        Outgoing &next = m_queue[size_t(m_handed)];
        int mid = 0;
        const int rc
                = mosquitto_publish(m_mosq, &mid, next.topic.constData(), int(next.payload.size()),
                                    next.payload.constData(), 1, next.retain);
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
            // Without a connection libmosquitto still keeps a QoS 1 message
            // and sends it after reconnecting.
            next.mid = mid;
            ++m_handed;
            if (rc == MOSQ_ERR_NO_CONN) {
                m_connected = false;
                m_holdUntilAcked = true;
                return;
            }
        } else {
            say(QStringLiteral("==> Message MQTT abandonné sur %1 (%2)")
                        .arg(QString::fromUtf8(next.topic), reasonOf(rc)));
            // Dropped, not retried: a message that libmosquitto refuses would otherwise block all
            // those behind it. The next one moves to the same index, so m_handed does not change.
            m_queue.erase(m_queue.begin() + m_handed);
            ++m_counters.dropped;
        }
    }
}

// Returns true only when the broker acknowledged everything, the offline status included. It joins
// the loop thread, so it must not be called from that thread.
bool MqttPublisher::stop(int timeoutMs)
{
    if (!m_started)
        return true;
    std::unique_lock lock(m_mutex);
    // Pushed directly, so the queue's bound cannot drop it.
    m_queue.push_back({m_statusTopic, mqttmessages::offline, true, 0});
    m_stopping = true;
    pumpLocked();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop thread still runs during this wait, and onPublish empties the queue. Without a
    // connection the whole timeout passes.
    m_changed.wait_until(lock, deadline, [this] { return m_queue.empty(); });
    m_stopRequested = true;
    m_changed.notify_all();
    // The loop thread needs the mutex to see m_stopRequested; joining with it held would deadlock.
    lock.unlock();
    m_loop.join();
    m_started = false;

    // A clean disconnection, written here now that the loop is gone: the
    // broker forgets the last will.
    mosquitto_threaded_set(m_mosq, false);
    mosquitto_disconnect(m_mosq);
    mosquitto_threaded_set(m_mosq, true);

    // Locked only now because the disconnection may call onDisconnect, which takes the same mutex.
    lock.lock();
    m_connected = false;
    const size_t left = m_queue.size();
    if (left > 0) {
        // This includes handed messages without an acknowledgement, even though the broker may
        // have received some of them.
        m_counters.dropped += qint64(left);
        m_queue.clear();
        m_handed = 0;
        say(QStringLiteral("==> %1 messages MQTT non envoyés à l'arrêt").arg(left));
    }
    return left == 0;
}

MqttPublisher::Counters MqttPublisher::counters() const
{
    std::lock_guard lock(m_mutex);
    Counters c = m_counters;
    // Counts the handed messages too, until they are acknowledged.
    c.queued = qint64(m_queue.size());
    return c;
}

bool MqttPublisher::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

// Queued, so it may be called with m_mutex held: a receiver that calls back into the publisher
// runs later, without that lock.
void MqttPublisher::say(const QString &text)
{
    // From the loop thread too: the signal comes in the publisher's thread.
    QMetaObject::invokeMethod(
            this, [this, text] { emit message(text); }, Qt::QueuedConnection);
}

void MqttPublisher::onConnect(mosquitto *mosq, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    std::lock_guard lock(p->m_mutex);
    // The broker answered but refused the session. This is told once; m_connected stays false, so
    // nothing is handed over.
    if (rc != 0) {
        if (!p->m_lostReported) {
            p->m_lostReported = true;
            p->say(lostText(connackReasonOf(rc)));
        }
        return;
    }
    p->m_connected = true;
    p->m_holdUntilAcked = p->m_handed > 0;
    // Sent outside the queue, ahead of what waits there, to replace a retained offline left by the
    // will. onPublish finds no entry for its id and removes nothing.
    mosquitto_publish(mosq, nullptr, p->m_statusTopic.constData(), int(mqttmessages::online.size()),
                      mqttmessages::online.constData(), 1, true);
    if (p->m_lostReported) {
        p->say(QStringLiteral("==> Liaison rétablie avec le serveur MQTT"));
    } else if (!p->m_everConnected) {
        p->say(QStringLiteral("==> Liaison établie avec le serveur MQTT %1:%2")
                       .arg(p->m_settings.host)
                       .arg(p->m_settings.port));
    }
    if (p->m_dropsUnreported > 0) {
        p->say(QStringLiteral("==> %1 messages MQTT abandonnés pendant la coupure")
                       .arg(p->m_dropsUnreported));
        p->m_dropsUnreported = 0;
    }
    // Cleared only after the tests above, which choose the message to show from it.
    p->m_lostReported = false;
    p->m_everConnected = true;
    p->pumpLocked();
}

void MqttPublisher::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *p = static_cast<MqttPublisher *>(self);
    // Taken before the lock, which could change errno.
    const QString reason = reasonOf(rc);
    std::lock_guard lock(p->m_mutex);
    p->m_connected = false;
    p->m_holdUntilAcked = p->m_handed > 0;
    // Said once per outage, not at each failed retry.
    if (rc != 0 && !p->m_stopping && !p->m_lostReported) {
        p->m_lostReported = true;
        p->say(lostText(reason));
    }
    p->m_changed.notify_all();
}

void MqttPublisher::onPublish(mosquitto *, void *self, int mid)
{
    auto *p = static_cast<MqttPublisher *>(self);
    std::lock_guard lock(p->m_mutex);
    // Acknowledgements are matched by id, not by position. Only handed entries are searched,
    // because the others do not have an id yet.
    for (int i = 0; i < p->m_handed; ++i) {
        if (p->m_queue[size_t(i)].mid == mid) {
            p->m_queue.erase(p->m_queue.begin() + i);
            --p->m_handed;
            ++p->m_counters.delivered;
            break;
        }
    }
    // With three messages handed at the cut, new ones wait until the third acknowledgement; then
    // the pump below resumes.
    if (p->m_handed == 0)
        p->m_holdUntilAcked = false;
    p->pumpLocked();
    // Wakes stop, which waits for the queue to be empty.
    p->m_changed.notify_all();
}

void MqttPublisher::onLog(mosquitto *, void *self, int level, const char *text)
{
    // A failed TLS handshake is only told here, as OpenSSL's words.
    if (level != MOSQ_LOG_ERR)
        return;
    auto *p = static_cast<MqttPublisher *>(self);
    std::lock_guard lock(p->m_mutex);
    // Kept for runLoop, which shows it if the outage has not been reported yet.
    p->m_lastError = QString::fromUtf8(text);
}
