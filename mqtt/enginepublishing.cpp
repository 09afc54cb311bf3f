#include "mqtt/enginepublishing.h"

#include <QObject>

namespace enginepublishing {

MqttConfigResult settingsFor(const QString &url, const QString &portName)
{
    if (!url.isEmpty())
        return parseMqttUrl(url, portName);
    return readMqttConfig(mqttconfig::path, portName);
}

std::unique_ptr<MqttPublisher> publish(QObject *context, const MqttSettings &settings,
                                       const std::function<void(const QString &)> &report)
{
    auto publisher = std::make_unique<MqttPublisher>(settings);
    // Its messages come from its network thread; the context brings them to
    // its own.
    QObject::connect(publisher.get(), &MqttPublisher::message, context, report);
    publisher->start();
    return publisher;
}

} // namespace enginepublishing
