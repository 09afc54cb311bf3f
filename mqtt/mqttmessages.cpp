#include "mqtt/mqttmessages.h"

#include "link/floatcodec.h"

#include <cmath>

namespace mqttmessages {

namespace {

// JSON has no NaN or infinity.
QByteArray number(double value)
{
    return std::isfinite(value) ? floatcodec::valueText(value).toLatin1()
                                : QByteArrayLiteral("null");
}

QByteArray number(const Value &value)
{
    return value.isValid() ? number(value.number) : QByteArrayLiteral("null");
}

QByteArray quoted(const QString &text)
{
    // Only fixed ASCII words and times are quoted: nothing to escape.
    return '"' + text.toLatin1() + '"';
}

QByteArray modeWord(OperatingMode mode)
{
    return mode == OperatingMode::Manual ? QByteArrayLiteral("\"manual\"")
                                         : QByteArrayLiteral("\"auto\"");
}

} // namespace

QString isoTime(const QDateTime &when)
{
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
            + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2")
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray readingJson(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                       const Reading &reading)
{
    QByteArray json = "{\"time\":" + quoted(isoTime(when));
    json += ",\"elapsed\":" + QByteArray::number(elapsedSeconds);
    json += ",\"cycle\":" + QByteArray::number(cycle);
    json += ",\"pv\":" + number(reading.processValue);
    json += ",\"wsp\":" + number(reading.workingSetpoint);
    json += ",\"tsp\":" + number(reading.targetSetpoint);
    json += ",\"top\":" + number(reading.targetOutput);
    json += ",\"wop\":" + number(reading.workingOutput);
    json += ",\"mode\":"
            + (reading.mode.isValid() ? modeWord(reading.mode.mode) : QByteArrayLiteral("null"));
    return json + '}';
}

QByteArray requestJson(const QDateTime &when, qint32 cycle, const RequestResult &request)
{
    QByteArray kind;
    QByteArray value = number(request.value);
    switch (request.kind) {
    case RequestKind::Mode:
        kind = "mode";
        value = modeWord(request.mode);
        break;
    case RequestKind::Setpoint:
        kind = "setpoint";
        break;
    case RequestKind::Output:
        kind = "output";
        break;
    }
    QByteArray outcome;
    switch (request.outcome) {
    case WriteOutcome::Done:
        outcome = "done";
        break;
    case WriteOutcome::Rejected:
        outcome = "rejected";
        break;
    case WriteOutcome::NoPort:
        outcome = "no port";
        break;
    }
    QByteArray json = "{\"time\":" + quoted(isoTime(when));
    json += ",\"cycle\":" + QByteArray::number(cycle);
    json += ",\"request\":\"" + kind + '"';
    json += ",\"value\":" + value;
    json += ",\"outcome\":\"" + outcome + "\"}";
    return json;
}

} // namespace mqttmessages
