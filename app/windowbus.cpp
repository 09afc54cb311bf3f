// The window on a bus: the "Bus" page, the tool bar's controller selector,
// and each controller's cycles, the chosen one's shown on the main page, on
// "Courbes", in the status bar and in the title.
#include "app/kolvane.h"

#include "acquisition/datafiles.h"
#include "alarms/alarmpart.h"
#include "alarmview/alarmsdialog.h"
#include "alarmview/alarmview.h"
#include "program/programpart.h"
#include "programtab/programtab.h"
#include "programtab/programtrendfeed.h"
#include "record/runrecord.h"
#include "app/bustab.h"
#include "app/linkindicator.h"
#include "settings/controllerpaths.h"
#include "trend/trendtab.h"

#include <QComboBox>
#include <QLabel>
#include <QTextEdit>
#include <QToolBar>

#include <algorithm>

namespace {

const QString formTitle = QStringLiteral("Eurotherm 2704");

// A controller whose caption equals its name is shown once: "F1" alone, but "F1 — Four" when the
// caption is "Four".
QString selectorText(const BusController &c)
{
    return c.caption == c.name ? c.name : QStringLiteral("%1 — %2").arg(c.name, c.caption);
}

// The "Bus" page's program cell: "2/5 en cours", "terminé", "–"; the
// program's name in its tip, so that the row keeps the window's width.
QString programText(const program::RunStatus &status)
{
    // Without an active program the state stands alone, or a dash when it is empty too.
    if (!status.active)
        return status.state.isEmpty() ? QStringLiteral("–") : status.state;
    // Segments count from 0, so segment 1 of 5 reads "2/5". The minimum keeps a segment number
    // past the end at "5/5" instead of "6/5".
    return QStringLiteral("%1/%2 %3")
            .arg(std::min(status.segment + 1, status.segmentCount))
            .arg(status.segmentCount)
            .arg(status.state);
}

// Empty for a program without a name, so the cell then has no tip. Segments are counted as in
// programText.
QString programTip(const program::RunStatus &status)
{
    if (status.name.isEmpty())
        return {};
    return QStringLiteral("« %1 » : segment %2 sur %3, %4")
            .arg(status.name)
            .arg(std::min(status.segment + 1, status.segmentCount))
            .arg(status.segmentCount)
            .arg(status.state);
}

} // namespace

// Reads the controllers file and takes one of three ways. Errors are kept, so that
// startAcquisition refuses to start; a single section gives just an address; a bus gets its page,
// its selector and its parts. Except on a bus, busTab and controllerSelector are not created here,
// which is why other methods test them before use.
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
    // One view for each controller, at the same index as in m_controllers. It is sized before
    // composeBusParts, which writes into the views and whose listeners look them up by index.
    m_controllerViews.resize(size_t(m_controllers.size()));

    busTab = new BusTab;
    busTab->setControllers(m_controllers);
    // The tab widget takes ownership of the page.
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
    // activated is sent for the operator's choice only, not for setCurrentIndex, so
    // selectController can move the selector without being called again by it.
    connect(controllerSelector, &QComboBox::activated, this, &KOLVANE::selectController);

    // Has to precede selectController, which reads the controller's entry in m_busParts.
    composeBusParts();
    // m_selected is read when the session asks, so a request goes to the controller chosen at that
    // moment, not to the one chosen at the start.
    session.setRequestTarget([this] { return m_selected; });
    connect(&session, &AcquisitionSession::controllerCycle, this, &KOLVANE::showControllerCycle);
    selectController(0);
}

// Makes one controller the window's own by replaying what its view has kept: the curve, files,
// start, last reading, alarms and program. An index out of range, such as a selector's -1, changes
// nothing.
void KOLVANE::selectController(int index)
{
    if (index < 0 || index >= m_controllers.size())
        return;
    // Set before the widgets are touched, so that whatever they set off already sees the new
    // choice.
    m_selected = index;
    const BusController &c = m_controllers[index];
    setWindowTitle(QStringLiteral("%1 — %2").arg(formTitle, selectorText(c)));
    if (controllerSelector && controllerSelector->currentIndex() != index)
        controllerSelector->setCurrentIndex(index);
    if (busTab)
        busTab->setCurrent(index);
    // Its curve from its start, then live again.
    const ControllerView &view = m_controllerViews[size_t(index)];
    // The start becomes valid with the controller's cycle 0; before that there is no curve to
    // redraw.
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
    // The "Programme" page, the banner and the run's records are its own:
    // the window's handles become the chosen controller's, and what its
    // parts last told is shown.
    const sessionparts::Parts &own = m_busParts[size_t(index)];
    parts.program = own.program;
    parts.record = own.record;
    parts.alarms = own.alarms;
    alarmView->follow(own.alarms, view.alarmConfig, view.safetyCut, view.alarms);
    // "Alarmes…" edits its own file, from the common one while it has none.
    alarmView->dialog()->setPath(controllerpaths::own(alarms::settingsPath, c.name),
                                 alarms::settingsPath);
    alarmView->dialog()->setWindowTitle(QStringLiteral("Alarmes — %1").arg(c.name));
    // The program page gets valid process values only, whereas the trend above is given every
    // reading, valid or not.
    QList<std::pair<QDateTime, double>> measured;
    for (const auto &[when, reading] : view.readings)
        if (reading.processValue.isValid())
            measured.append({when, reading.processValue.number});
    programTab->showRun(view.program, measured);
    // Its plan ahead on "Courbes" (the held periods before are not redrawn).
    programFeed->update(program::RunStatus{});
    // Only the last status still carries its plan: the listener in composeBusParts empties the
    // plan of each one it follows.
    if (!view.program.isEmpty())
        programFeed->update(view.program.last());
}

// Replaces the text instead of adding to it, so that changing controllers does not pile up paths.
// The index must be in range; both callers have checked it.
void KOLVANE::showControllerFiles(int index)
{
    const ControllerView &view = m_controllerViews[size_t(index)];
    ui.textEdit_1_1->setPlainText(
            QStringLiteral("./%1\n./%2")
                    .arg(view.logFileName,
                         controllerpaths::own(datafiles::snapshotPath, m_controllers[index].name)));
}

// Stores each cycle in its controller's view and on the "Bus" page, then goes on to the rest of
// the window only for the chosen controller. Keeping the others' cycles is what lets
// selectController show them at once, without waiting for their next reading.
void KOLVANE::showControllerCycle(const BusCycle &cycle)
{
    if (cycle.index < 0 || cycle.index >= m_controllers.size())
        return;
    ControllerView &view = m_controllerViews[size_t(cycle.index)];
    // Cycle 0 opens a new run, so the readings of the run before are dropped. From then on they
    // are kept for the whole run, as the curve is redrawn from its start.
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
    // The trend is restarted before the reading below is added, so that the first point belongs to
    // the new run.
    if (cycle.cycle == 0) {
        trendTab->startLive(cycle.when, cycle.logFileName);
        showControllerFiles(cycle.index);
    }
    showReading(cycle.when, cycle.cycle, cycle.reading);
    if (cycle.reading.processValue.isValid())
        programTab->setProcessValue(cycle.reading.processValue.number, cycle.when);
    trendTab->addReading(cycle.when, cycle.reading);
    // Writes are drawn as they arrive; the replay in selectController goes through the readings
    // only.
    for (const RequestResult &result : cycle.writes)
        trendTab->addRequest(cycle.when, result);
    m_healthLabel->setStatus(cycle.link.status, cycle.link.text());
}

// Builds one set of parts for each controller and listens to all of them. Sets are appended in the
// order of m_controllers, so one index serves the controllers, their views and their parts; a
// second call would break that match. The listeners capture i by value, since they outlive the
// loop.
void KOLVANE::composeBusParts()
{
    const linesettingsfile::SetpointLimits limits = linesettingsfile::read().limits;
    for (int i = 0; i < m_controllers.size(); ++i) {
        sessionparts::Description description;
        description.setpointLimits = limits;
        // This local hides the window's own parts member, which selectController points at the
        // chosen controller.
        const sessionparts::Parts parts = sessionparts::compose(
                session, sessionparts::forController(m_controllers[i], description), i);
        m_busParts.push_back(parts);
        ControllerView &view = m_controllerViews[size_t(i)];
        view.alarmConfig = parts.alarmConfig;
        view.safetyCut = parts.safetyCut;
        // Gives each alarm its kind from the outset, so that a view is complete for alarmView even
        // before its first alarmChanged.
        for (int kind = 0; kind < alarms::kindCount; ++kind)
            view.alarms[size_t(kind)].kind = alarms::Kind(kind);
        // Each controller's news is kept, whichever is shown; the chosen
        // one's goes on to the banner and the "Programme" page too.
        parts.alarms.listen(&AlarmPart::alarmChanged, this,
                            [this, i](const alarms::AlarmStatus &status) {
                                // Stored before the count is made, because showAlarmCount reads
                                // the view.
                                m_controllerViews[size_t(i)].alarms[size_t(status.kind)] = status;
                                showAlarmCount(i);
                                if (i == m_selected)
                                    alarmView->updateAlarm(status);
                            });
        parts.alarms.listen(&AlarmPart::configChanged, this,
                            [this, i](const alarms::AlarmConfig &config) {
                                m_controllerViews[size_t(i)].alarmConfig = config;
                                if (i == m_selected)
                                    alarmView->showConfig(config);
                            });
        parts.alarms.listen(&AlarmPart::safetyCutChanged, this, [this, i](const QString &text) {
            m_controllerViews[size_t(i)].safetyCut = text;
            if (i == m_selected)
                alarmView->showSafetyCut(text);
        });
        parts.program.listen(
                &ProgramPart::statusChanged, this, [this, i](const program::RunStatus &status) {
                    QList<program::RunStatus> &history = m_controllerViews[size_t(i)].program;
                    // An active status after an inactive one, or as the very first, begins a new
                    // run and drops the old history. The inactive status that ends a run is still
                    // appended, so a finished program stays on show until the next begins.
                    if (status.active && (history.isEmpty() || !history.last().active))
                        history.clear();
                    // A plan is kept for the newest status alone, so a long run does not store one
                    // for every change.
                    if (!history.isEmpty())
                        history.last().plan = {};
                    history << status;
                    busTab->setProgram(i, programText(status), programTip(status));
                    if (i != m_selected)
                        return;
                    programTab->setStatus(status);
                    programFeed->update(status);
                });
    }
}

void KOLVANE::showAlarmCount(int index)
{
    int unacknowledged = 0;
    // Each comparison adds 0 or 1. An alarm that has returned to normal still counts until it is
    // acknowledged: one active and one returned, both unacknowledged, give 2.
    for (const alarms::AlarmStatus &status : m_controllerViews[size_t(index)].alarms)
        unacknowledged += status.state == alarms::State::ActiveUnacknowledged
                || status.state == alarms::State::ReturnedUnacknowledged;
    busTab->setUnacknowledgedAlarms(index, unacknowledged);
}

// The chosen controller's own folder on a bus, and the common one otherwise. A file with a single
// section also uses the common folder, as it leaves m_controllers empty.
QString KOLVANE::runsFolder() const
{
    return m_controllers.isEmpty()
            ? runrecord::runsFolder
            : controllerpaths::own(runrecord::runsFolder, m_controllers[m_selected].name);
}
