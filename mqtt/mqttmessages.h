#pragma once

#include "link/controllerlink.h"
#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <optional>

// The JSON bodies of the published messages, keys in a fixed order.
namespace mqttmessages {

inline const QByteArray online = QByteArrayLiteral("online");
inline const QByteArray offline = QByteArrayLiteral("offline");

// "2024-05-02T14:03:07+02:00": local time with its offset from UTC.
QString isoTime(const QDateTime &when);

// "not_connected", "connected", "silent" (the controller does not answer on
// an open port) or "lost": words a dashboard can compare, never translated.
QByteArray linkWord(LinkStatus status);

// {"time":…,"elapsed":…,"cycle":…,"pv":…,"wsp":…,"tsp":…,"top":…,"wop":…,"mode":…,
//  "link":…,"link_text":…}
// Numbers as the program shows them, null for "Error" and "-1"; mode
// "auto", "manual" or null; link as linkWord, link_text as the program
// shows it.
QByteArray readingJson(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                       const Reading &reading, LinkStatus link);

struct TopicMessage
{
    QByteArray topic;
    QByteArray payload;
};

// The ASCII letters, digits, '_' and '-' of the prefix, each run of
// anything else made one '_': Home Assistant's rule for ids.
QString discoveryNodeId(const QString &topicPrefix);

// One retained config message per value, under
// homeassistant/sensor/<node id>/<key>/config, describing the readings
// and the link topic of topicPrefix, available while <prefix>/status is
// "online".
QList<TopicMessage> homeAssistantDiscovery(const QString &topicPrefix, const QString &version);

// The retained config that announces a part's retained topic the first
// time it is published: each alarm (alarm/<key>, a binary_sensor of class
// problem with its state and priority as attributes), the program (a
// sensor with its segment, state and time left) and the safety cut (a
// binary_sensor). None for another topic.
std::optional<TopicMessage> homeAssistantPart(const QString &topicPrefix, const QString &version,
                                              const QString &subtopic, const QByteArray &payload);

// {"time":…,"cycle":…,"request":…,"value":…,"outcome":…}
QByteArray requestJson(const QDateTime &when, qint32 cycle, const RequestResult &request);

} // namespace mqttmessages
