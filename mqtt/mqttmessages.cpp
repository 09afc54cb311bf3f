/*
 * Builds the payloads sent to the MQTT broker, and the configuration messages that let Home
 * Assistant find them. Readings and requests are put together as text, while the discovery configs
 * go through QJsonObject. The two halves depend on each other: the templates and word lists in the
 * configs must match the keys and words that the payload builders write. Nothing is kept between
 * calls.
 */
#include "mqtt/mqttmessages.h"

#include "acquisition/datafiles.h"

#include "link/floatcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    // An invalid value gives null whatever number it carries; a valid one still passes the finite
    // test.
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
    return datafiles::isoTime(when);
}

QByteArray linkWord(LinkStatus status)
{
    // Lost leaves the switch for the final return, which also covers a value outside the
    // enumeration. Having no default lets a compiler warn when a new status is not handled.
    switch (status) {
    case LinkStatus::NotConnected:
        return QByteArrayLiteral("not_connected");
    case LinkStatus::Connected:
        return QByteArrayLiteral("connected");
    case LinkStatus::ControllerSilent:
        return QByteArrayLiteral("silent");
    case LinkStatus::Lost:
        break;
    }
    return QByteArrayLiteral("lost");
}

QByteArray readingJson(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                       const Reading &reading, LinkStatus link)
{
    // Joined by hand because QJsonObject sorts its keys and would lose the fixed order. A key
    // renamed here must also change in homeAssistantDiscovery, whose templates read it.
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
    json += ",\"link\":\"" + linkWord(link) + '"';
    // The fixed texts hold no quote, backslash or control character.
    json += ",\"link_text\":\"" + linkStatusText(link).toUtf8() + '"';
    return json + '}';
}

QByteArray requestJson(const QDateTime &when, qint32 cycle, const RequestResult &request)
{
    QByteArray kind;
    // Right for a setpoint or an output; a mode request replaces it below with its word.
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
    case WriteOutcome::Unanswered:
        outcome = "unanswered";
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

QString discoveryNodeId(const QString &topicPrefix)
{
    // Each run of other characters becomes one underscore, and underscores themselves take that
    // path too. "/lab//oven 1/" first becomes "_lab_oven_1_", then "lab_oven_1" once the ends are
    // trimmed. Different prefixes can meet: "a/b" and "a_b" both give "a_b".
    QString id;
    for (const QChar c : topicPrefix) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (kept)
            id += c;
        else if (!id.endsWith(QLatin1Char('_')))
            id += QLatin1Char('_');
    }
    while (id.startsWith(QLatin1Char('_')))
        id.remove(0, 1);
    while (id.endsWith(QLatin1Char('_')))
        id.chop(1);
    // A prefix with no letter, digit or hyphen leaves nothing, and an empty id would leave an
    // empty level in the config topic.
    return id.isEmpty() ? QStringLiteral("kolvane") : id;
}

QList<TopicMessage> homeAssistantDiscovery(const QString &topicPrefix, const QString &version)
{
    struct Sensor
    {
        // Serves three times: as the key read from the reading's JSON, as the end of the unique
        // id, and as a level of the config topic. Changing one makes Home Assistant see a new
        // entity.
        const char *key;
        const char *name;
        const char *unit; // nullptr: none
        const char *deviceClass; // nullptr: none
    };
    // Names as the log's columns have them.
    static const Sensor sensors[] = {
            {"pv", "Température", "°C", "temperature"},
            {"wsp", "Consigne de travail", "°C", "temperature"},
            {"tsp", "Consigne visée", "°C", "temperature"},
            {"top", "Puissance de sortie cible", "%", nullptr},
            {"wop", "Puissance de sortie", "%", nullptr},
            {"mode", "Mode", nullptr, "enum"},
            {"link", "Liaison", nullptr, "enum"},
    };
    const QString node = discoveryNodeId(topicPrefix);
    // The same identifier in each config makes Home Assistant group the sensors under one device;
    // homeAssistantPart must repeat it for its entities to join them.
    const QJsonObject device{
            {"identifiers", QJsonArray{node}},
            {"name", topicPrefix},
            {"model", "kolvane"},
            {"sw_version", version},
    };
    QList<TopicMessage> messages;
    for (const Sensor &sensor : sensors) {
        const QString key = QString::fromLatin1(sensor.key);
        // Home Assistant shows the entity as unavailable while the status topic says offline,
        // which is also the publisher's last will.
        QJsonObject config{
                {"name", QString::fromUtf8(sensor.name)},
                {"unique_id", node + QLatin1Char('_') + key},
                {"availability_topic", topicPrefix + QStringLiteral("/status")},
                {"payload_available", QString::fromLatin1(online)},
                {"payload_not_available", QString::fromLatin1(offline)},
                {"device", device},
        };
        if (key == QLatin1String("link")) {
            // Its own retained topic, a bare word.
            config.insert("state_topic", topicPrefix + QStringLiteral("/link"));
            // The possible states of an enum sensor. A status added to LinkStatus must be added to
            // this list as well, as Home Assistant does not accept a state outside the options.
            QJsonArray words;
            for (LinkStatus status : {LinkStatus::NotConnected, LinkStatus::Connected,
                                      LinkStatus::ControllerSilent, LinkStatus::Lost})
                words.append(QString::fromLatin1(linkWord(status)));
            config.insert("options", words);
        } else {
            config.insert("state_topic", topicPrefix + QStringLiteral("/reading"));
            // For the key "pv" this gives "{{ value_json.pv }}", so six sensors share the one
            // reading message.
            config.insert("value_template", QStringLiteral("{{ value_json.%1 }}").arg(key));
        }
        // The same two words that modeWord writes.
        if (key == QLatin1String("mode"))
            config.insert("options", QJsonArray{"auto", "manual"});
        // Only the numeric sensors have a unit. A state class on the text ones would make Home
        // Assistant expect numbers.
        if (sensor.unit) {
            config.insert("unit_of_measurement", QString::fromUtf8(sensor.unit));
            config.insert("state_class", "measurement");
            // The controller's resolution: tenths of a degree, of a percent.
            config.insert("suggested_display_precision", 1);
        }
        if (sensor.deviceClass)
            config.insert("device_class", QString::fromLatin1(sensor.deviceClass));
        // With the prefix "lab/oven", the first topic is homeassistant/sensor/lab_oven/pv/config.
        messages.append(
                {(QStringLiteral("homeassistant/sensor/%1/%2/config").arg(node, key)).toUtf8(),
                 QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return messages;
}

std::optional<TopicMessage> homeAssistantPart(const QString &topicPrefix, const QString &version,
                                              const QString &subtopic, const QByteArray &payload)
{
    const bool alarm = subtopic.startsWith(QLatin1String("alarm/"));
    const bool program = subtopic == QLatin1String("program");
    const bool cut = subtopic == QLatin1String("safety_cut");
    // Other subtopics get no config from here; the link is among them, being described by
    // homeAssistantDiscovery.
    if (!alarm && !program && !cut)
        return std::nullopt;
    const QString node = discoveryNodeId(topicPrefix);
    // A slash would add a level to the config topic, so "alarm/high" becomes "alarm_high" in both
    // the id and the topic.
    const QString key = QString(subtopic).replace(QLatin1Char('/'), QLatin1Char('_'));
    // A payload that is not a JSON object gives an empty one here, not a failure. Only the alarm's
    // name is read from it.
    const QJsonObject body = QJsonDocument::fromJson(payload).object();
    const QString state = topicPrefix + QLatin1Char('/') + subtopic;
    // State and attributes come from the same topic: each message is read once by the value
    // template and once by the attributes template.
    QJsonObject config{
            {"unique_id", node + QLatin1Char('_') + key},
            {"availability_topic", topicPrefix + QStringLiteral("/status")},
            {"payload_available", QString::fromLatin1(online)},
            {"payload_not_available", QString::fromLatin1(offline)},
            {"device",
             QJsonObject{
                     {"identifiers", QJsonArray{node}},
                     {"name", topicPrefix},
                     {"model", "kolvane"},
                     {"sw_version", version},
             }},
            {"state_topic", state},
            {"json_attributes_topic", state},
    };
    // Holds for alarms and the safety cut; the program changes it to a plain sensor, since its
    // state is a word and not on or off.
    QString component = QStringLiteral("binary_sensor");
    if (alarm) {
        // The name falls back to the subtopic without its six characters "alarm/" when the payload
        // has no text under "nom".
        const QString name = body.value("nom").toString(subtopic.mid(6));
        config.insert("name", QStringLiteral("Alarme ") + name);
        config.insert("device_class", "problem");
        // Acknowledging an alarm does not turn the sensor off: both active states read ON, any
        // other state OFF.
        config.insert("value_template",
                      "{{ 'ON' if value_json.state in ['active_unacknowledged', "
                      "'active_acknowledged'] else 'OFF' }}");
        // The attribute names on the left are those Home Assistant shows; the value_json names on
        // the right must be the payload's own keys.
        config.insert("json_attributes_template",
                      "{{ {'etat': value_json.state, 'priorite': value_json.priorite, "
                      "'valeur': value_json.valeur, 'valeur_actuelle': value_json.valeur_actuelle,"
                      " 'seuil': value_json.threshold} | tojson }}");
    } else if (cut) {
        config.insert("name", "Coupure de sécurité");
        config.insert("device_class", "problem");
        config.insert("value_template", "{{ 'ON' if value_json.state == 'on' else 'OFF' }}");
        config.insert("json_attributes_template", "{{ {'texte': value_json.text} | tojson }}");
    } else {
        component = QStringLiteral("sensor");
        config.insert("name", "Programme");
        config.insert("value_template", "{{ value_json.etat }}");
        config.insert("json_attributes_template",
                      "{{ {'programme': value_json.nom, 'segment': value_json.segment, "
                      "'segments': value_json.segments, 'etat': value_json.etat, "
                      "'consigne': value_json.consigne, 'restant': value_json.restant, "
                      "'restant_s': value_json.restant_s} | tojson }}");
    }
    // The alarm "alarm/high" under the prefix "lab" goes to
    // homeassistant/binary_sensor/lab/alarm_high/config.
    return TopicMessage{
            QStringLiteral("homeassistant/%1/%2/%3/config").arg(component, node, key).toUtf8(),
            QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

} // namespace mqttmessages
