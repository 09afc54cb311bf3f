#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QThread;

namespace portpicker {

// A port as the system reports it (QSerialPortInfo's fields).
struct SystemPort
{
    QString name; // "COM3" on Windows, the device path elsewhere
    QString description;
    QString manufacturer;
    QString serialNumber;

    static SystemPort from(const QSerialPortInfo &info);
};

// One port as the list shows it.
struct Port
{
    QString name; // what goes into the field: "COM3", "/dev/ttyUSB0", a by-id path
    QString details; // description, maker, serial number, the device behind a by-id name
};

// The ports to offer: on Linux the stable names of byIdFolder first (each
// a link to a device), then every port of `ports` by its device path; on
// Windows the COM names.
QList<Port> listPorts(const QList<SystemPort> &ports,
                      const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

// Opens the port, reads the process value once and says in French what
// happened. Blocks for one exchange's bound at most, beyond the open.
QString probe(const QString &portName);

} // namespace portpicker

// The ports the system reports, a refresh, and "Tester la liaison" on the
// name in the field. A chosen port goes to the field through portChosen;
// the test runs on a thread of its own so that the dialog stays alive.
class PortPicker : public QWidget
{
    Q_OBJECT
public:
    // currentName gives the name the test is for: the field's text.
    explicit PortPicker(std::function<QString()> currentName, QWidget *parent = nullptr);
    ~PortPicker() override;

    QListWidget *list() const { return m_list; }
    QPushButton *testButton() const { return m_test; }
    QLabel *resultLabel() const { return m_result; }
    bool isTesting() const { return m_worker != nullptr; }

    // Where the stable Linux names are looked for; for tests.
    void setByIdFolder(const QString &folder);
    // Extra ports as the system would report them; for tests.
    void setExtraPorts(const QList<portpicker::SystemPort> &ports);

public slots:
    void refresh();
    void testLink();

signals:
    void portChosen(const QString &name);
    void testFinished(const QString &result);

private:
    std::function<QString()> m_currentName;
    QString m_byIdFolder = QStringLiteral("/dev/serial/by-id");
    QList<portpicker::SystemPort> m_extraPorts;
    QListWidget *m_list = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_result = nullptr;
    QThread *m_worker = nullptr;
};
