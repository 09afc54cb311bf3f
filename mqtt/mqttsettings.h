#pragma once

#include <QDebug>
#include <QString>

#include <optional>

// Where and how readings are published. The password is never part of any
// text made from these settings (toString, QDebug), so they can be shown or
// logged whole.
struct MqttSettings
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString caFile; // empty with TLS: the system's certificate store
    QString topicPrefix;
    QString user;
    QString password;
    int keepAliveSeconds = 30;
    // libmosquitto's reconnection backoff, in seconds.
    int reconnectDelayMin = 1;
    int reconnectDelayMax = 30;
    // Messages kept in memory while the broker cannot take them.
    int queueBound = 10000;
    // Retained sensor descriptions under homeassistant/ at each start.
    bool homeAssistantDiscovery = false;

    // "mqtts://user@host:8883, préfixe kolvane/labo" with the password, if
    // any, shown as "mot de passe défini".
    QString toString() const;
};

QDebug operator<<(QDebug debug, const MqttSettings &settings);

// No settings and no error: nothing to publish (no file, or no URL).
struct MqttConfigResult
{
    std::optional<MqttSettings> settings;
    QString error; // French, names the file and line; never holds the password

    bool ok() const { return error.isEmpty(); }
};

namespace mqttconfig {

inline const QString path = QStringLiteral("config/config_mqtt.ini");
inline constexpr quint16 defaultPort = 1883;
inline constexpr quint16 defaultTlsPort = 8883;
inline constexpr int maxDeviceLength = 64;

// A name fit for one topic level: letters, digits, '-', '_' and '.' kept,
// anything else (the '+' and '#' wildcards, '/', NUL, spaces) made '_',
// runs of '_' squeezed, cut to maxDeviceLength.
QString topicSafe(const QString &name);
// "<host>-<port>" for a port like "/dev/ttyUSB0" or "COM3", made topic-safe;
// the host name alone when there is no port.
QString defaultDeviceName(const QString &hostName, const QString &portName);
QString defaultTopicPrefix(const QString &hostName, const QString &portName);

} // namespace mqttconfig

// Reads the optional key=value file (system locale encoding; '#' starts a
// comment line). An absent file is no settings and no error. portName
// goes into the default topic prefix.
MqttConfigResult readMqttConfig(const QString &path, const QString &portName);

// mqtt://[user@]host[:port][/prefix][?cafile=...&password_file=...&discovery=homeassistant],
// or mqtts:// for TLS. A password in the URL is refused.
MqttConfigResult parseMqttUrl(const QString &url, const QString &portName);
