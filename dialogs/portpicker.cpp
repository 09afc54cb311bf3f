/*
 * Lists the serial ports and tries out the link on one of them. The system's ports, plus extra
 * ones given by hand, are turned into SystemPort records, then into list entries whose hidden data
 * holds the bare name; picking an entry emits that name. A test gets the name to try from the
 * callback, runs probe() on a worker thread and comes back to the widget's thread with one French
 * sentence, which is shown and emitted. m_worker is non-null from the start of a test until its
 * result is handled, and keeps a second one from starting.
 */
#include "dialogs/portpicker.h"

#include "link/controllerlink.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThread>

namespace portpicker {

namespace {

// Empty parts are left out and a maker equal to the description is not repeated: "USB Serial" for
// both, with serial A1, gives "USB Serial · n° de série A1".
QString detailsOf(const SystemPort &port)
{
    QStringList parts;
    for (const QString &part : {port.description, port.manufacturer}) {
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    }
    if (!port.serialNumber.isEmpty())
        parts << QStringLiteral("n° de série %1").arg(port.serialNumber);
    return parts.join(QStringLiteral(" · "));
}

} // namespace

SystemPort SystemPort::from(const QSerialPortInfo &info)
{
#ifdef Q_OS_WIN
    // systemLocation() would give the \\.\COM3 form here, not the COM3 the operator knows.
    const QString name = info.portName();
#else
    const QString name = info.systemLocation();
#endif
    return {name, info.description(), info.manufacturer(), info.serialNumber()};
}

QList<Port> listPorts(const QList<SystemPort> &ports, const QString &byIdFolder)
{
    QList<Port> list;
    QSet<QString> seen;
#ifndef Q_OS_WIN
    // The by-id names stay the same from one plug to the next, where ttyUSB0
    // may become ttyUSB1.
    const QFileInfoList links
            = QDir(byIdFolder).entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo &link : links) {
        if (!link.isSymLink())
            continue;
        // Resolves the link to its device, such as /dev/ttyUSB0; the result is empty for a link
        // whose device is gone, and that link is skipped.
        const QString target = link.canonicalFilePath();
        if (target.isEmpty())
            continue;
        QString details = QStringLiteral("→ %1").arg(target);
        for (const SystemPort &port : ports) {
            // Both sides are compared as canonical paths, so a port reported under another link to
            // the same device still matches.
            if (QFileInfo(port.name).canonicalFilePath() == target && !detailsOf(port).isEmpty())
                details += QStringLiteral(" · ") + detailsOf(port);
        }
        list.append({link.absoluteFilePath(), details});
        seen.insert(target);
    }
#else
    Q_UNUSED(byIdFolder);
#endif
    for (const SystemPort &port : ports) {
        const QString &name = port.name;
        if (name.isEmpty())
            continue;
        QString details = detailsOf(port);
        // seen holds no empty path, so a name that resolves to nothing never matches. A port
        // already listed by its link stays in the list; the remark appears only where it has no
        // details of its own.
        if (seen.contains(QFileInfo(name).canonicalFilePath()))
            details = details.isEmpty() ? QStringLiteral("(déjà listé sous son nom stable)")
                                        : details;
        list.append({name, details});
    }
    return list;
}

// Each outcome has its own sentence, tested in this order: port not opened, value read, port lost,
// exception answer, unusable answer, then silence. testLink() recognises success by the opening
// words of the sentence, so a change of wording here must be made there too.
QString probe(const QString &portName, const LineSettings &line)
{
    const QString name = portName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Aucun port n'est indiqué : choisissez-en un dans la liste ou "
                              "tapez son nom.");
    ControllerLink link;
    link.setLineSettings(line);
    QString reason;
    if (!link.open(name, &reason))
        return QStringLiteral("Le port « %1 » ne s'ouvre pas : %2.").arg(name, reason);
    link.beginSequence();
    const Value value = link.readNumeric(modbus::Parameter::ProcessValue);
    link.endSequence();
    const LinkHealth &health = link.health();
    if (value.isValid())
        return QStringLiteral("Le régulateur répond sur « %1 » : température %2 °C.")
                .arg(name, textOf(value));
    if (link.state() == ControllerLink::State::Lost)
        return QStringLiteral("Le port « %1 » s'est fermé pendant l'essai : le périphérique a "
                              "disparu.")
                .arg(name);
    // The sentence quotes the key of the first entry only, even if several exception codes were
    // counted.
    if (health.exceptionCount() > 0)
        return QStringLiteral("Le régulateur sur « %1 » refuse la lecture (réponse d'exception "
                              "Modbus %2) : la table des registres ne lui correspond pas.")
                .arg(name)
                .arg(health.exceptions.begin()->first);
    if (health.refused() > 0)
        return QStringLiteral("Une réponse est arrivée sur « %1 », mais elle n'est pas valable "
                              "(longueur ou CRC faux, ou une autre adresse) : vérifiez la "
                              "vitesse, la parité et l'adresse Modbus du régulateur.")
                .arg(name);
    return QStringLiteral("Le port « %1 » s'ouvre, mais le régulateur ne répond pas : vérifiez "
                          "le câble, que le régulateur est en Modbus à l'adresse %2 et à %3 "
                          "bauds.")
            .arg(name)
            .arg(line.address)
            .arg(line.baud);
}

} // namespace portpicker

PortPicker::PortPicker(std::function<QString()> currentName, QWidget *parent)
    : QWidget(parent), m_currentName(std::move(currentName))
{
    setObjectName(QStringLiteral("portPicker"));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("portList"));
    m_list->setMinimumHeight(80);
    // Room for a /dev/serial/by-id/ name.
    m_list->setMinimumWidth(m_list->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 62);
    m_refresh = new QPushButton(QStringLiteral("Actualiser"));
    m_refresh->setObjectName(QStringLiteral("pushButton_refresh"));
    m_test = new QPushButton(QStringLiteral("Tester la liaison"));
    m_test->setObjectName(QStringLiteral("pushButton_test"));
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("label_test"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Ports détectés (double-clic pour choisir) :")), 0,
                      0, 1, 2);
    layout->addWidget(m_list, 1, 0, 2, 1);
    layout->addWidget(m_refresh, 1, 1);
    layout->addWidget(m_test, 2, 1, Qt::AlignTop);
    layout->addWidget(m_result, 3, 0, 1, 2);

    connect(m_refresh, &QPushButton::clicked, this, &PortPicker::refresh);
    connect(m_test, &QPushButton::clicked, this, &PortPicker::testLink);
    // Both signals lead here, so one double-click can emit the same name several times; the
    // receiver must bear repeats.
    const auto choose = [this](QListWidgetItem *item) {
        if (item)
            emit portChosen(item->data(Qt::UserRole).toString());
    };
    connect(m_list, &QListWidget::itemActivated, this, choose);
    connect(m_list, &QListWidget::itemClicked, this, choose);
    refresh();
}

PortPicker::~PortPicker()
{
    // The test holds no pointer to the widget; it ends within its bound.
    if (m_worker) {
        // The handler is cut off first so that it cannot take over the worker; wait() must precede
        // delete because destroying a running QThread aborts the program. Closing the widget may
        // thus block until probe() returns.
        m_worker->disconnect(this);
        m_worker->wait();
        delete m_worker;
    }
}

void PortPicker::setByIdFolder(const QString &folder)
{
    m_byIdFolder = folder;
    refresh();
}

void PortPicker::setExtraPorts(const QList<portpicker::SystemPort> &ports)
{
    m_extraPorts = ports;
    refresh();
}

void PortPicker::refresh()
{
    m_list->clear();
    QList<portpicker::SystemPort> system = m_extraPorts;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        system.append(portpicker::SystemPort::from(info));
    const QList<portpicker::Port> ports = portpicker::listPorts(system, m_byIdFolder);
    for (const portpicker::Port &port : ports) {
        // The name on its line, what it is under it: by-id names are long.
        auto item = new QListWidgetItem(port.details.isEmpty() ? port.name
                                                               : port.name
                                                        + QStringLiteral("\n    ") + port.details);
        // choose reads the name from here, since the visible text may carry the details on a
        // second line.
        item->setData(Qt::UserRole, port.name);
        item->setToolTip(item->text());
        m_list->addItem(item);
    }
    if (ports.isEmpty()) {
        auto item = new QListWidgetItem(QStringLiteral("Aucun port série détecté : branchez "
                                                       "l'adaptateur puis « Actualiser »."));
        item->setFlags(Qt::NoItemFlags);
        m_list->addItem(item);
    }
}

void PortPicker::testLink()
{
    if (m_worker)
        return;
    // Both callbacks run here, on the widget's thread; the worker gets copies and never touches a
    // widget.
    const QString name = m_currentName ? m_currentName() : QString();
    const LineSettings line = m_line ? m_line() : LineSettings{};
    m_test->setEnabled(false);
    m_result->setStyleSheet(QString());
    m_result->setText(QStringLiteral("Essai en cours sur « %1 »…").arg(name));
    // Shared by the worker, which writes it, and the handler, which reads it only after finished:
    // no lock is needed, and the string lives until the last of them lets go.
    auto result = std::make_shared<QString>();
    m_worker = QThread::create([name, line, result] { *result = portpicker::probe(name, line); });
    // With this as context the handler is queued to the widget's thread, where labels and buttons
    // may be changed.
    connect(m_worker, &QThread::finished, this, [this, result] {
        m_worker->deleteLater();
        // Cleared before testFinished goes out, so a receiver may start another test at once.
        m_worker = nullptr;
        m_test->setEnabled(true);
        const bool answered = result->startsWith(u"Le régulateur répond");
        m_result->setStyleSheet(answered ? QStringLiteral("color: #1e6e2e")
                                         : QStringLiteral("color: #a00000"));
        m_result->setText(*result);
        emit testFinished(*result);
    });
    m_worker->start();
}
