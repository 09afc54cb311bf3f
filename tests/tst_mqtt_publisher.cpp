#include <QTest>
class TestMqttPublisher : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqtt_publisher.moc"
