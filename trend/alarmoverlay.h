#pragma once

#include "alarms/alarmsettings.h"
#include "alarms/alarmstate.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>

class QCPItemRect;
class QCPItemStraightLine;
class TrendChart;

// The alarms drawn on the "Courbes" tab's chart: the high and low limits as
// lines against the °C axis, and each alarm's active period shaded in its
// priority's colour, the last one open while the alarm lasts.
class AlarmOverlay : public QObject
{
    Q_OBJECT
public:
    explicit AlarmOverlay(TrendChart *chart);

    void setConfig(const alarms::AlarmConfig &config);
    void updateAlarm(const alarms::AlarmStatus &status);

    // The limits drawn, in °C.
    QList<double> thresholdLines() const;
    qsizetype periodCount() const { return m_periods.size(); }
    qsizetype openPeriodCount() const;
    QList<QColor> periodColors() const; // each period's shade, in order

    static QColor periodShade(); // a high priority's
    static QColor periodShade(alarms::Priority priority);
    static QColor limitColor();

private:
    QPointer<TrendChart> m_chart;
    std::array<QPointer<QCPItemStraightLine>, 2> m_limits{}; // high, low
    QList<QPointer<QCPItemRect>> m_periods;
    // The open period of each alarm, or null.
    std::array<QPointer<QCPItemRect>, alarms::kindCount> m_open{};
};
