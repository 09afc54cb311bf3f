// The system's words for a failed port, in French for the operator.
#include "link/serialtext.h"

#include <QTest>

class TestSerialText : public QObject
{
    Q_OBJECT

private slots:
    void frenchReason_data();
    void frenchReason();
};

void TestSerialText::frenchReason_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("french");

    // clang-format off
    QTest::newRow("ENOENT") << int(QSerialPort::DeviceNotFoundError) << "No such file or directory" << "ce port n'existe pas";
    QTest::newRow("Windows, no COM") << int(QSerialPort::DeviceNotFoundError) << "The system cannot find the file specified." << "ce port n'existe pas";
    QTest::newRow("lock held") << int(QSerialPort::PermissionError) << "Permission error while locking the device" << "le port est déjà utilisé par un autre programme";
    QTest::newRow("EACCES") << int(QSerialPort::PermissionError) << "Permission denied" << "accès refusé : le compte n'a pas le droit d'ouvrir ce port (sous Linux, le groupe dialout)";
    QTest::newRow("ENOTTY") << int(QSerialPort::UnsupportedOperationError) << "Inappropriate ioctl for device" << "ce fichier n'est pas un port série";
    QTest::newRow("unknown text, known error") << int(QSerialPort::ResourceError) << "Bizarre thing" << "le périphérique a disparu (adaptateur débranché ?) (« Bizarre thing »)";
    QTest::newRow("unknown text, unknown error") << int(QSerialPort::UnknownError) << "Bizarre thing" << "erreur inconnue (« Bizarre thing »)";
    QTest::newRow("no text") << int(QSerialPort::PermissionError) << "" << "accès refusé ou port déjà utilisé par un autre programme";
    // clang-format on
}

void TestSerialText::frenchReason()
{
    QFETCH(int, error);
    QFETCH(QString, system);
    QFETCH(QString, french);
    QCOMPARE(serialtext::frenchReason(QSerialPort::SerialPortError(error), system), french);
    // From the text alone, a known text gives the same words.
    if (!french.contains("«") && !system.isEmpty())
        QCOMPARE(serialtext::frenchReason(system), french);
}

QTEST_APPLESS_MAIN(TestSerialText)
#include "tst_core_serialtext.moc"
