#pragma once

#include "alarms/alarmstate.h"

#include <QFrame>
#include <QString>

#include <array>

class QLabel;
class QPushButton;

// The band across the window that no operator can miss: red while an alarm
// is unacknowledged, amber while the acknowledged ones last, hidden when
// every alarm is normal and no safe reaction is left to tell.
class AlarmBanner : public QFrame
{
    Q_OBJECT
public:
    explicit AlarmBanner(QWidget *parent = nullptr);

    // An alarm's new state, as its part told it.
    void updateAlarm(const alarms::AlarmStatus &status);
    // "Mise en sécurité : chauffage coupé à 02:13", until acknowledged.
    void showSafeReaction(const QString &text);

    // Alarms not in their normal state.
    int shownCount() const;
    bool hasUnacknowledged() const;
    QString text() const;
    QPushButton *acknowledgeButton() const { return m_acknowledge; }

    static QColor unacknowledgedColor();
    static QColor acknowledgedColor();

signals:
    // "Acquitter" was clicked.
    void acknowledgeRequested();
    // An alarm rose: the beep went.
    void rang();
    void countChanged(int count);
    // Whether there is anything to show.
    void shownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // A wrapped label's height follows its width only if it is asked to.
    void fitTextHeight();

    std::array<alarms::AlarmStatus, alarms::kindCount> m_status{};
    QString m_safeReaction;
    QLabel *m_text = nullptr;
    QPushButton *m_acknowledge = nullptr;
};
