#include "mqtt/enginepublishing.h"

#include "acquisition/acquisitionengine.h"

namespace enginepublishing {

MqttConfigResult settingsFor(const QString &url, const QString &portName)
{
    if (!url.isEmpty())
        return parseMqttUrl(url, portName);
    return readMqttConfig(mqttconfig::path, portName);
}

std::unique_ptr<MqttPublisher> publish(AcquisitionEngine &engine, const MqttSettings &settings,
                                       const std::function<void(const QString &)> &report)
{
    auto publisher = std::make_unique<MqttPublisher>(settings);
    MqttPublisher *p = publisher.get();
    // The publisher's calls only queue: the cycle never waits on the network.
    // The reading comes on the link's thread, where the publisher lives, so
    // the link's state read here is the one the reading was taken with.
    QObject::connect(&engine, &AcquisitionEngine::readingTaken, p,
                     [p, &engine](const QDateTime &when, qint64 elapsed, qint32 cycle,
                                  const Reading &reading) {
                         p->publishReading(when, elapsed, cycle, reading, engine.link().status());
                     });
    QObject::connect(&engine, &AcquisitionEngine::requestWritten, p,
                     [p](const QDateTime &when, qint32 cycle, const RequestResult &result) {
                         p->publishRequest(when, cycle, result);
                     });
    // Its messages come from its network thread; the context brings them to
    // the engine's.
    QObject::connect(p, &MqttPublisher::message, &engine, report);
    p->start();
    return publisher;
}

} // namespace enginepublishing
