// A publisher in a process of its own, which the tests kill to see the
// broker publish the last will. Usage: mqtt_willhelper PORT PREFIX
#include "mqtt/mqttpublisher.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = quint16(args[1].toUInt());
    settings.topicPrefix = args[2];
    MqttPublisher publisher(settings);
    QObject::connect(&publisher, &MqttPublisher::message, [](const QString &text) {
        std::printf("%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    publisher.start();
    return app.exec();
}
