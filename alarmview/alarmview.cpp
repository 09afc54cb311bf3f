/*
 * Puts the alarm banner above the window's form and carries news and commands between the widgets
 * and the alarm part. The constructor moves the form into a scroll area under the banner and
 * builds the count, the button, the dialog and, given a chart, the overlay. Statuses, settings and
 * cuts then come in through attach, which listens to the part itself, or through follow, which can
 * be called again at each switch and leaves the relaying to its caller. Commands go out through
 * m_part, the handle last given, so the buttons act on whichever part is shown.
 */
#include "alarmview/alarmview.h"

#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmsdialog.h"
#include "trend/alarmoverlay.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

AlarmView::AlarmView(QMainWindow *window, TrendChart *chart) : QObject(window)
{
    // The banner sits above the form, which stays as it is: the banner takes
    // only the room the form can spare, its lines scrolling beyond it, so
    // the window keeps its size and the status bar stays inside it. The form
    // scrolls only in a window smaller than the form itself.
    QWidget *form = window->takeCentralWidget();
    m_form = form;
    m_area = new QWidget(window);
    m_area->setObjectName(QStringLiteral("alarmArea"));
    auto layout = new QVBoxLayout(m_area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_banner = new AlarmBanner(m_area);
    m_banner->hide();
    layout->addWidget(m_banner);
    auto scroll = new QScrollArea(m_area);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    if (form)
        scroll->setWidget(form);
    layout->addWidget(scroll, 1);
    // setCentralWidget deletes the widget it replaces; the form escapes that because it was taken
    // out first and now belongs to the scroll area.
    window->setCentralWidget(m_area);
    m_area->installEventFilter(this);

    m_count = new QLabel(countText(0), window);
    m_count->setObjectName(QStringLiteral("alarmCount"));
    connect(m_banner, &AlarmBanner::countChanged, m_count, [this](int count, int shelved) {
        m_count->setText(countText(count, shelved));
        m_count->setStyleSheet(count ? QStringLiteral("color: #c62828; font-weight: bold")
                                     : QString());
    });
    m_settingsButton = new QPushButton(QStringLiteral("Alarmes…"), window);
    m_settingsButton->setObjectName(QStringLiteral("alarmSettings"));
    m_settingsButton->setFlat(true);
    window->statusBar()->addPermanentWidget(m_count);
    window->statusBar()->addPermanentWidget(m_settingsButton);

    m_dialog = new AlarmsDialog(window);
    connect(m_settingsButton, &QPushButton::clicked, m_dialog, [this] {
        m_dialog->reload();
        m_dialog->show();
        m_dialog->raise();
    });
    // Saved settings are shown at once. connectCommands later links the same signal again to send
    // them to the part, and the slots run in that order.
    connect(m_dialog, &AlarmsDialog::saved, this, &AlarmView::showConfig);

    if (chart)
        m_overlay = new AlarmOverlay(chart);
}

bool AlarmView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        limitBanner();
    return QObject::eventFilter(watched, event);
}

void AlarmView::limitBanner()
{
    // The larger of the layout's need and any explicit minimum. With an area 800 high and a form
    // needing 700, the banner may take 100; an area of 650 gives a limit of -50.
    const int form
            = m_form ? std::max(m_form->minimumSizeHint().height(), m_form->minimumHeight()) : 0;
    m_banner->setHeightLimit(m_area->height() - form);
}

QString AlarmView::acknowledger()
{
    // The session's user: USERNAME on Windows, USER elsewhere.
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    // A line break in it would forge a journal line.
    for (QChar &c : user)
        if (!c.isPrint())
            c = QLatin1Char('?');
    // Cut after the replacement above, which has already turned surrogate halves into question
    // marks, so no pair can be split here.
    user.truncate(64);
    const QString window = QStringLiteral("fenêtre de kolvane");
    return user.isEmpty() ? window : window + QStringLiteral(", utilisateur « %1 »").arg(user);
}

QString AlarmView::countText(int count, int shelved)
{
    const QString text = QStringLiteral("Alarmes : %1").arg(count);
    return shelved ? text + QStringLiteral(" (%1 de côté)").arg(shelved) : text;
}

void AlarmView::showConfig(const alarms::AlarmConfig &config)
{
    m_banner->setConfig(config);
    m_dialog->setShelvable(config);
    if (m_overlay)
        m_overlay->setConfig(config);
}

void AlarmView::attach(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config,
                       const QString &safetyCut)
{
    m_part = part;
    showConfig(config);
    m_banner->showSafetyCut(safetyCut);
    // Each call adds listeners and none is removed here, so this suits a part kept for good;
    // changing parts is left to follow.
    part.listen(&AlarmPart::alarmChanged, this, &AlarmView::updateAlarm);
    part.listen(&AlarmPart::configChanged, this, &AlarmView::showConfig);
    part.listen(&AlarmPart::safetyCutChanged, this, &AlarmView::showSafetyCut);
    connectCommands();
}

void AlarmView::follow(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config,
                       const QString &safetyCut,
                       const std::array<alarms::AlarmStatus, alarms::kindCount> &statuses)
{
    m_part = part;
    showConfig(config);
    showSafetyCut(safetyCut);
    // Statuses at rest are passed on too, so that they overwrite what the previous controller left
    // in the banner and on the chart.
    for (const alarms::AlarmStatus &status : statuses)
        updateAlarm(status);
    connectCommands();
}

void AlarmView::updateAlarm(const alarms::AlarmStatus &status)
{
    m_banner->updateAlarm(status);
    if (m_overlay)
        m_overlay->updateAlarm(status);
}

void AlarmView::showSafetyCut(const QString &text)
{
    m_banner->showSafetyCut(text);
}

void AlarmView::connectCommands()
{
    // follow comes here at each switch; connecting again would send every command twice per click.
    // The lambdas read m_part when they run, so a new handle needs no new connection.
    if (m_commandsConnected)
        return;
    m_commandsConnected = true;
    // The part lives on the session's thread: every call to it is a command.
    connect(m_banner, &AlarmBanner::acknowledgeRequested, this, [this] {
        // The name is worked out on the window's thread, at the click, and travels with the
        // command by value.
        m_part.command([by = acknowledger()](AlarmPart &p) { p.acknowledgeAll(by); });
    });
    const auto shelve = [this](alarms::Kind kind) {
        m_part.command([kind](AlarmPart &p) { p.shelve(int(kind)); });
    };
    connect(m_banner, &AlarmBanner::shelveRequested, this, shelve);
    connect(m_dialog, &AlarmsDialog::shelveRequested, this, shelve);
    connect(m_banner, &AlarmBanner::rearmRequested, this,
            [this] { m_part.command([](AlarmPart &p) { p.rearm(); }); });
    // The settings are captured by value, since the reference is good only while the signal is
    // being delivered.
    connect(m_dialog, &AlarmsDialog::saved, this, [this](const alarms::AlarmConfig &saved) {
        m_part.command([saved](AlarmPart &p) { p.setConfig(saved); });
    });
}

QString AlarmView::safetyCut() const
{
    return m_banner->safetyCut();
}
