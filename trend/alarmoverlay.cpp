/*
 * Keeps the alarm items of one chart in step with the settings and with each alarm's state.
 * setConfig() creates, moves or removes the two limit lines, while updateAlarm() opens a band when
 * an alarm becomes active and fixes its end when it is over. The chart owns the items; the overlay
 * holds guarded pointers, which turn null when an item or the chart is deleted. Both methods end
 * with a queued replot.
 */
#include "trend/alarmoverlay.h"

#include "trend/timeband.h"
#include "trend/trendchart.h"

using namespace alarms;

namespace {

// An open period reaches far right, so that it follows new readings
// without being moved at each one; the axis clips it.
constexpr double openEnd = 1e12;

} // namespace

AlarmOverlay::AlarmOverlay(TrendChart *chart) : QObject(chart), m_chart(chart) { }

QColor AlarmOverlay::periodShade()
{
    return QColor(0xd0, 0x00, 0x00, 0x30);
}

QColor AlarmOverlay::periodShade(Priority priority)
{
    // Red for a high priority, orange for a medium one, yellow for a low one.
    switch (priority) {
    case Priority::High:
        return periodShade();
    case Priority::Medium:
        return QColor(0xf0, 0x80, 0x00, 0x38);
    case Priority::Low:
        break;
    }
    return QColor(0xe0, 0xc0, 0x00, 0x40);
}

QColor AlarmOverlay::limitColor()
{
    return QColor(0xc6, 0x28, 0x28);
}

void AlarmOverlay::setConfig(const AlarmConfig &config)
{
    if (!m_chart)
        return;
    const std::array<Kind, 2> limits = {Kind::High, Kind::Low};
    for (size_t index = 0; index < limits.size(); ++index) {
        const AlarmSettings &settings = config[limits[index]];
        QPointer<QCPItemStraightLine> &line = m_limits[index];
        if (!settings.enabled) {
            // Removing the item deletes it and so nulls the guarded pointer; enabling the limit
            // again then builds a new line.
            if (line)
                m_chart->removeItem(line);
            continue;
        }
        if (!line) {
            line = new QCPItemStraightLine(m_chart);
            line->setPen(QPen(limitColor(), 1.5, Qt::DashLine));
            line->setSelectable(false);
            line->setClipToAxisRect(true);
            for (QCPItemPosition *point : {line->point1, line->point2}) {
                // Across, the points sit at ratios 0 and 1 of the pane, so the line spans any time
                // range; upwards they keep axis coordinates, so it follows the threshold.
                point->setTypeX(QCPItemPosition::ptAxisRectRatio);
                point->setAxes(m_chart->xAxis, m_chart->yAxis);
            }
        }
        line->point1->setCoords(0, settings.threshold);
        line->point2->setCoords(1, settings.threshold);
    }
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void AlarmOverlay::updateAlarm(const AlarmStatus &status)
{
    if (!m_chart)
        return;
    QPointer<QCPItemRect> &open = m_open[size_t(status.kind)];
    // A status repeated while the period is open changes nothing: the band keeps its first start
    // and shade.
    if (isActive(status.state) && !open && status.since.isValid()) {
        const double start = double(status.since.toMSecsSinceEpoch()) / 1000.0;
        QCPItemRect *rect
                = trend::newTimeBand(m_chart, start, openEnd, periodShade(status.priority));
        open = rect;
        m_periods.append(rect);
    } else if (!isActive(status.state) && open) {
        // Without a valid return time the period ends at the status's own start time.
        const QDateTime end = status.returned.isValid() ? status.returned : status.since;
        open->bottomRight->setCoords(double(end.toMSecsSinceEpoch()) / 1000.0, 1);
        // Frees the slot for the next activation; the closed band stays in m_periods.
        open = nullptr;
    }
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

QList<double> AlarmOverlay::thresholdLines() const
{
    QList<double> lines;
    for (const auto &line : m_limits)
        if (line)
            lines << line->point1->coords().y();
    return lines;
}

QList<QColor> AlarmOverlay::periodColors() const
{
    QList<QColor> colors;
    for (const auto &rect : m_periods)
        if (rect)
            colors << rect->brush().color();
    return colors;
}

qsizetype AlarmOverlay::openPeriodCount() const
{
    qsizetype count = 0;
    for (const auto &rect : m_open)
        count += !rect.isNull();
    return count;
}
