#include "alarmview/alarmview.h"

#include "alarms/alarmpart.h"
#include "alarmview/alarmbanner.h"
#include "alarmview/alarmsdialog.h"
#include "trend/alarmoverlay.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

AlarmView::AlarmView(QMainWindow *window, TrendChart *chart) : QObject(window)
{
    // A dock without a title bar that cannot be moved, closed or floated
    // sits across the whole window above the form, which stays as it is.
    m_dock = new QDockWidget(window);
    m_dock->setObjectName(QStringLiteral("alarmDock"));
    m_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_dock->setTitleBarWidget(new QWidget(m_dock));
    m_banner = new AlarmBanner(m_dock);
    m_dock->setWidget(m_banner);
    window->addDockWidget(Qt::TopDockWidgetArea, m_dock);
    m_dock->hide();
    connect(m_banner, &AlarmBanner::shownChanged, m_dock, &QDockWidget::setVisible);

    m_count = new QLabel(countText(0), window);
    m_count->setObjectName(QStringLiteral("alarmCount"));
    connect(m_banner, &AlarmBanner::countChanged, m_count, [this](int count) {
        m_count->setText(countText(count));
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
    connect(m_dialog, &AlarmsDialog::saved, this, &AlarmView::showConfig);

    if (chart)
        m_overlay = new AlarmOverlay(chart);
}

QString AlarmView::countText(int count)
{
    return QStringLiteral("Alarmes : %1").arg(count);
}

void AlarmView::showConfig(const alarms::AlarmConfig &config)
{
    if (m_overlay)
        m_overlay->setConfig(config);
}

void AlarmView::attach(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config)
{
    showConfig(config);
    part.listen(&AlarmPart::alarmChanged, m_banner, &AlarmBanner::updateAlarm);
    part.listen(&AlarmPart::configChanged, this, &AlarmView::showConfig);
    part.listen(
            &AlarmPart::safeReactionDone, m_banner,
            [this](const QDateTime &, const QString &text) { m_banner->showSafeReaction(text); });
    if (m_overlay)
        part.listen(&AlarmPart::alarmChanged, m_overlay, &AlarmOverlay::updateAlarm);
    connect(m_banner, &AlarmBanner::acknowledgeRequested, this,
            [part] { part.command([](AlarmPart &p) { p.acknowledgeAll(); }); });
    connect(m_dialog, &AlarmsDialog::saved, this, [part](const alarms::AlarmConfig &saved) {
        part.command([saved](AlarmPart &p) { p.setConfig(saved); });
    });
}

void AlarmView::attach(AlarmPart *part)
{
    m_part = part;
    showConfig(part->evaluator().config());
    connect(part, &AlarmPart::alarmChanged, m_banner, &AlarmBanner::updateAlarm);
    connect(part, &AlarmPart::configChanged, this, &AlarmView::showConfig);
    connect(part, &AlarmPart::safeReactionDone, m_banner,
            [this](const QDateTime &, const QString &text) { m_banner->showSafeReaction(text); });
    if (m_overlay)
        connect(part, &AlarmPart::alarmChanged, m_overlay, &AlarmOverlay::updateAlarm);
    // The part lives on the session's thread: every call to it is queued.
    connect(m_banner, &AlarmBanner::acknowledgeRequested, this, [this] {
        if (m_part)
            QMetaObject::invokeMethod(m_part, &AlarmPart::acknowledgeAll, Qt::QueuedConnection);
    });
    connect(m_dialog, &AlarmsDialog::saved, this, [this](const alarms::AlarmConfig &config) {
        if (AlarmPart *target = m_part)
            QMetaObject::invokeMethod(
                    target, [target, config] { target->setConfig(config); }, Qt::QueuedConnection);
    });
}
