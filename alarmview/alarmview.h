#pragma once

#include "alarms/alarmsettings.h"
#include "alarms/alarmstate.h"
#include "session/parthandle.h"

#include <QObject>
#include <QPointer>

#include <array>

class AlarmBanner;
class AlarmOverlay;
class AlarmPart;
class AlarmsDialog;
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

    // The part whose alarms this view shows and acknowledges, through the
    // session's handle, with the settings and the latched cut (empty: none)
    // it was composed with: nothing of the part is read from here.
    void attach(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config,
                const QString &safetyCut);
    // On a bus: the view shows one controller's alarms at a time, as the
    // window tells them (updateAlarm, showSafetyCut, showConfig), and its
    // commands go to that controller's part. Switching shows the statuses
    // the window kept of the one now chosen.
    void follow(const PartHandle<AlarmPart> &part, const alarms::AlarmConfig &config,
                const QString &safetyCut,
                const std::array<alarms::AlarmStatus, alarms::kindCount> &statuses);
    void updateAlarm(const alarms::AlarmStatus &status);
    void showSafetyCut(const QString &text);
    // The settings the part was given, for the chart's limits.
    void showConfig(const alarms::AlarmConfig &config);

    AlarmBanner *banner() const { return m_banner; }
    // The banner and the form below it: the window's central widget.
    QWidget *bannerArea() const { return m_area; }
    // The cut standing, as the part last told it; empty when none.
    QString safetyCut() const;
    QLabel *countLabel() const { return m_count; }
    QPushButton *settingsButton() const { return m_settingsButton; }
    AlarmsDialog *dialog() const { return m_dialog; }
    AlarmOverlay *overlay() const { return m_overlay; }

    // "Alarmes : 2", "Alarmes : 2 (1 de côté)".
    static QString countText(int count, int shelved = 0);
    // Who acknowledges from this window, for the journal: the window and the
    // system's user, whose name is kept to one short line of text.
    static QString acknowledger();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void limitBanner();
    // The buttons' and the dialog's commands, to whichever part is shown.
    void connectCommands();

    PartHandle<AlarmPart> m_part; // the part shown and commanded
    bool m_commandsConnected = false;
    QWidget *m_area = nullptr;
    QWidget *m_form = nullptr;
    AlarmBanner *m_banner = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_settingsButton = nullptr;
    AlarmsDialog *m_dialog = nullptr;
    AlarmOverlay *m_overlay = nullptr;
};
