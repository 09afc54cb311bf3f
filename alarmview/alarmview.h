#pragma once

#include "alarms/alarmsettings.h"

#include "session/parthandle.h"

#include <QObject>
#include <QPointer>

class AlarmBanner;
class AlarmOverlay;
class AlarmPart;
class AlarmsDialog;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPushButton;
class TrendChart;

// The alarms in the window: the banner across the top above the tabs, the
// count and an "Alarmes…" button in the status bar, the "Alarmes" dialog,
// and the limits and periods on the chart. It talks to the session's part
// only by queued calls and the part's signals.
class AlarmView : public QObject
{
    Q_OBJECT
public:
    explicit AlarmView(QMainWindow *window, TrendChart *chart = nullptr);

    // The part whose alarms this view shows and acknowledges.
    void attach(AlarmPart *part);
    // The same through the session's handle, with the settings it was
    // composed with: nothing of the part is read from here.
    void attach(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config);
    // The settings the part was given, for the chart's limits.
    void showConfig(const alarms::AlarmConfig &config);

    AlarmBanner *banner() const { return m_banner; }
    QDockWidget *bannerDock() const { return m_dock; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *settingsButton() const { return m_settingsButton; }
    AlarmsDialog *dialog() const { return m_dialog; }
    AlarmOverlay *overlay() const { return m_overlay; }

    // "Alarmes : 2".
    static QString countText(int count);

private:
    QDockWidget *m_dock = nullptr;
    AlarmBanner *m_banner = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_settingsButton = nullptr;
    AlarmsDialog *m_dialog = nullptr;
    AlarmOverlay *m_overlay = nullptr;
    QPointer<AlarmPart> m_part;
};
