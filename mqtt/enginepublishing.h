#pragma once

#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"

#include <QString>

#include <memory>

class QObject;

// Publishing an acquisition: the settings in effect and the publisher
// that hears the engine, shared by the window and the logger.
namespace enginepublishing {

// The URL's settings when one is given, else those of config/config_mqtt.ini;
// no settings and no error when neither asks for publishing.
MqttConfigResult settingsFor(const QString &url, const QString &portName);

// A started publisher, to which the session hands each cycle once its log
// line is on disk; its messages go to report, on context's thread.
std::unique_ptr<MqttPublisher> publish(QObject *context, const MqttSettings &settings,
                                       const std::function<void(const QString &)> &report);

} // namespace enginepublishing
