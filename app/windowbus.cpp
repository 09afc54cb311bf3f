// The window on a bus: the "Bus" page, the tool bar's controller selector,
// and each controller's cycles, the chosen one's shown on the main page, on
// "Courbes", in the status bar and in the title.
#include "app/kolvane.h"

#include "acquisition/datafiles.h"
#include "alarms/alarmpart.h"
#include "app/bustab.h"
#include "app/linkindicator.h"
#include "settings/controllerpaths.h"
#include "trend/trendtab.h"

#include <QComboBox>
#include <QLabel>
#include <QTextEdit>
#include <QToolBar>

namespace {

const QString formTitle = QStringLiteral("Eurotherm 2704");

QString selectorText(const BusController &c)
{
    return c.caption == c.name ? c.name : QStringLiteral("%1 — %2").arg(c.name, c.caption);
}

} // namespace

void KOLVANE::setUpBus()
{
    const controllersfile::Result file = controllersfile::read();
    if (!file.ok()) {
        m_controllersErrors = file.errors;
        for (const QString &error : file.errors)
            appendToMonitor(QStringLiteral("==> ") + error);
        return;
    }
    // One section is the one controller as always, at its address.
    if (file.controllers.size() == 1)
        m_singleAddress = file.controllers.first().address;
    if (!file.isBus())
        return;
    m_controllers = file.controllers;
    m_controllerViews.resize(size_t(m_controllers.size()));

    busTab = new BusTab;
    busTab->setControllers(m_controllers);
    ui.tabWidget->addTab(busTab, QStringLiteral("Bus"));
    connect(busTab, &BusTab::controllerChosen, this, &KOLVANE::selectController);

    auto *bar = new QToolBar(QStringLiteral("Régulateur"), this);
    bar->setObjectName(QStringLiteral("controllerBar"));
    bar->setMovable(false);
    bar->addWidget(new QLabel(QStringLiteral("Régulateur : "), bar));
    controllerSelector = new QComboBox(bar);
    controllerSelector->setObjectName(QStringLiteral("controllerSelector"));
    for (const BusController &c : m_controllers)
        controllerSelector->addItem(selectorText(c));
    bar->addWidget(controllerSelector);
    addToolBar(Qt::TopToolBarArea, bar);
    connect(controllerSelector, &QComboBox::activated, this, &KOLVANE::selectController);

    session.setRequestTarget([this] { return m_selected; });
    connect(&session, &AcquisitionSession::controllerCycle, this, &KOLVANE::showControllerCycle);
    selectController(0);
}

void KOLVANE::selectController(int index)
{
    if (index < 0 || index >= m_controllers.size())
        return;
    m_selected = index;
    const BusController &c = m_controllers[index];
    setWindowTitle(QStringLiteral("%1 — %2").arg(formTitle, selectorText(c)));
    if (controllerSelector && controllerSelector->currentIndex() != index)
        controllerSelector->setCurrentIndex(index);
    if (busTab)
        busTab->setCurrent(index);
    // Its curve from its start, then live again.
    const ControllerView &view = m_controllerViews[size_t(index)];
    if (view.start.isValid()) {
        trendTab->startLive(view.start, view.logFileName);
        for (const auto &[when, reading] : view.readings)
            trendTab->addReading(when, reading);
    }
    if (!view.logFileName.isEmpty()) {
        showControllerFiles(index);
        ui.lineEdit_1_5->setText(view.start.toString(datafiles::startDatePattern));
        ui.lineEdit_1_6->setText(view.start.toString(datafiles::startTimePattern));
    }
    if (view.last) {
        showReading(view.last->when, view.last->cycle, view.last->reading);
        m_healthLabel->setStatus(view.last->link.status, view.last->link.text());
    }
}

void KOLVANE::showControllerFiles(int index)
{
    const ControllerView &view = m_controllerViews[size_t(index)];
    ui.textEdit_1_1->setPlainText(
            QStringLiteral("./%1\n./%2")
                    .arg(view.logFileName,
                         controllerpaths::own(datafiles::snapshotPath, m_controllers[index].name)));
}

void KOLVANE::showControllerCycle(const BusCycle &cycle)
{
    if (cycle.index < 0 || cycle.index >= m_controllers.size())
        return;
    ControllerView &view = m_controllerViews[size_t(cycle.index)];
    if (cycle.cycle == 0) {
        view.start = cycle.when;
        view.logFileName = cycle.logFileName;
        view.readings.clear();
    }
    view.readings.emplace_back(cycle.when, cycle.reading);
    view.last = cycle;
    busTab->setReading(cycle.index, cycle.reading);
    busTab->setLink(cycle.index, cycle.link.status, cycle.link.stateText());
    if (cycle.index != m_selected)
        return;
    if (cycle.cycle == 0) {
        trendTab->startLive(cycle.when, cycle.logFileName);
        showControllerFiles(cycle.index);
    }
    showReading(cycle.when, cycle.cycle, cycle.reading);
    trendTab->addReading(cycle.when, cycle.reading);
    for (const RequestResult &result : cycle.writes)
        trendTab->addRequest(cycle.when, result);
    m_healthLabel->setStatus(cycle.link.status, cycle.link.text());
}

std::function<std::vector<SessionPart *>(int, const BusController &)> KOLVANE::busParts()
{
    return [this](int index, const BusController &c) {
        // Made on the session's thread; its changes come back queued.
        auto *alarms = new AlarmPart;
        alarms->readSettingsAtEachStart(controllerpaths::alarmSettingsPath(c.name));
        connect(
                alarms, &AlarmPart::alarmChanged, this,
                [this, index](const alarms::AlarmStatus &status) {
                    ControllerView &view = m_controllerViews[size_t(index)];
                    view.alarms[int(status.kind)] = status.state;
                    int unacknowledged = 0;
                    for (const auto &[kind, state] : view.alarms)
                        unacknowledged += state == alarms::State::ActiveUnacknowledged
                                || state == alarms::State::ReturnedUnacknowledged;
                    busTab->setUnacknowledgedAlarms(index, unacknowledged);
                },
                Qt::QueuedConnection);
        return std::vector<SessionPart *>{alarms};
    };
}
