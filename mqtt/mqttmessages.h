#pragma once

#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>

// The JSON bodies of the published messages, keys in a fixed order.
namespace mqttmessages {

inline const QByteArray online = QByteArrayLiteral("online");
inline const QByteArray offline = QByteArrayLiteral("offline");

// "2024-05-02T14:03:07+02:00": local time with its offset from UTC.
QString isoTime(const QDateTime &when);

// {"time":…,"elapsed":…,"cycle":…,"pv":…,"wsp":…,"tsp":…,"top":…,"wop":…,"mode":…}
// Numbers as the program shows them, null for "Error" and "-1"; mode
// "auto", "manual" or null.
QByteArray readingJson(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                       const Reading &reading);

// {"time":…,"cycle":…,"request":…,"value":…,"outcome":…}
QByteArray requestJson(const QDateTime &when, qint32 cycle, const RequestResult &request);

} // namespace mqttmessages
