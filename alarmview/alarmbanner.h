#pragma once

#include "alarms/alarmstate.h"

#include <QFrame>
#include <QString>

#include <array>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The band across the window that no operator can miss: red while an alarm
// is unacknowledged or the heating stands cut, amber while the acknowledged
// ones last, hidden when there is nothing to tell. One line per alarm, the
// highest priority first then the oldest, each with its latest value and
// "Mettre de côté 1 h"; the cut's own line with "Réarmer" above them;
// "Acquitter".
// Every line wraps: its height follows the window's width. Given a height
// limit, the lines scroll within the banner beyond it, so that what is below
// keeps its room.
class AlarmBanner : public QFrame
{
    Q_OBJECT
public:
    explicit AlarmBanner(QWidget *parent = nullptr);

    // An alarm's new state, as its part told it.
    void updateAlarm(const alarms::AlarmStatus &status);
    // The latched cut's text, or empty once re-armed.
    void showSafetyCut(const QString &text);
    // For "Mettre de côté": which alarms take a safe reaction.
    void setConfig(const alarms::AlarmConfig &config);
    // The most the banner may take; it never takes less than one line.
    void setHeightLimit(int pixels);
    // The lines' own area, which scrolls when they pass the limit.
    QScrollArea *linesArea() const { return m_scroll; }

    // Alarms not in their normal state, shelved ones included.
    int shownCount() const;
    int shelvedCount() const;
    bool hasUnacknowledged() const;
    // Every line shown, one per line.
    QString text() const;
    QString safetyCut() const { return m_cut; }
    QPushButton *acknowledgeButton() const { return m_acknowledge; }
    QPushButton *rearmButton() const { return m_rearm; }
    QLabel *cutLabel() const { return m_cutLabel; }
    // The line of one alarm and its button, or null when it is not shown.
    QLabel *alarmLabel(alarms::Kind kind) const;
    QPushButton *shelveButton(alarms::Kind kind) const;

    static QColor unacknowledgedColor();
    static QColor acknowledgedColor();
    // The kinds in the banner's order: priority, then the time they rose.
    static QList<alarms::Kind>
    ordered(const std::array<alarms::AlarmStatus, alarms::kindCount> &all);

signals:
    // "Acquitter" was clicked.
    void acknowledgeRequested();
    void shelveRequested(alarms::Kind kind);
    void rearmRequested();
    // An alarm of priority haute or moyenne rose: the beep went.
    void rang();
    void countChanged(int count, int shelved);
    // Whether there is anything to show.
    void shownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void fitLines();

    std::array<alarms::AlarmStatus, alarms::kindCount> m_status{};
    alarms::AlarmConfig m_config;
    QString m_cut;
    QVBoxLayout *m_lines = nullptr;
    QWidget *m_linesWidget = nullptr;
    QScrollArea *m_scroll = nullptr;
    int m_heightLimit = 16777215;
    std::array<QWidget *, alarms::kindCount> m_rows{};
    std::array<QLabel *, alarms::kindCount> m_labels{};
    std::array<QPushButton *, alarms::kindCount> m_shelve{};
    QWidget *m_cutRow = nullptr;
    QLabel *m_cutLabel = nullptr;
    QPushButton *m_rearm = nullptr;
    QPushButton *m_acknowledge = nullptr;
};
