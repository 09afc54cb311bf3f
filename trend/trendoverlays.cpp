/*
 * Adds three things to a given chart: a dashed planned curve, dotted vertical lines at the segment
 * boundaries and shaded bands for the held periods. Each setter replaces what it drew before,
 * keeps its legend entry only while its list has something in it, and queues a replot. Ahead of a
 * replot the value axis is stretched, never shrunk, to take in the planned corners in view.
 */
#include "trend/trendoverlays.h"

#include "trend/timeband.h"

#include <qcustomplot.h>

#include <algorithm>

TrendOverlays::TrendOverlays(QCustomPlot *chart) : QObject(chart), m_chart(chart)
{
    m_planned = chart->addGraph(chart->xAxis, chart->yAxis);
    m_planned->setName(QStringLiteral("Consigne prévue (°C)"));
    QPen pen(plannedColor(), 2, Qt::DashLine);
    m_planned->setPen(pen);
    m_planned->setSelectable(QCP::stNone);
    m_planned->removeFromLegend();
    // A legend entry only, for the shading of the holds.
    m_heldEntry = chart->addGraph(chart->xAxis, chart->yAxis);
    m_heldEntry->setName(QStringLiteral("Programme en attente"));
    m_heldEntry->setPen(Qt::NoPen);
    m_heldEntry->setBrush(heldShade());
    m_heldEntry->setSelectable(QCP::stNone);
    m_heldEntry->removeFromLegend();
    // beforeReplot comes ahead of the drawing, so a range set in the slot counts in that same
    // replot.
    connect(chart, &QCustomPlot::beforeReplot, this, &TrendOverlays::widenValueAxis);
}

QColor TrendOverlays::plannedColor()
{
    return QColor(0x00, 0x89, 0x7b);
}

QColor TrendOverlays::heldShade()
{
    return QColor(0x00, 0x89, 0x7b, 40);
}

void TrendOverlays::setPlan(const QList<QPointF> &points, const QList<double> &boundaries)
{
    QVector<double> times, values;
    for (const QPointF &point : points) {
        times.append(point.x());
        values.append(point.y());
    }
    // The true says the keys are already sorted: QCustomPlot then skips sorting, so points must
    // come in ascending time.
    m_planned->setData(times, values, true);
    if (points.isEmpty())
        m_planned->removeFromLegend();
    else
        m_planned->addToLegend();

    // removeItem() deletes the line, so the pointers kept here are dangling until the list is
    // cleared.
    for (QCPItemStraightLine *line : std::as_const(m_boundaries))
        m_chart->removeItem(line);
    m_boundaries.clear();
    for (const double time : boundaries) {
        auto line = new QCPItemStraightLine(m_chart);
        line->setClipToAxisRect(true);
        // Both points share one time, which makes the line vertical; 0 and 1 only give it a
        // direction.
        line->point1->setCoords(time, 0);
        line->point2->setCoords(time, 1);
        line->setPen(QPen(plannedColor(), 1, Qt::DotLine));
        line->setSelectable(false);
        m_boundaries.append(line);
    }
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendOverlays::setHeldPeriods(const QList<QPointF> &periods)
{
    for (QCPItemRect *rect : std::as_const(m_held))
        m_chart->removeItem(rect);
    m_held.clear();
    for (const QPointF &period : periods) {
        m_held.append(trend::newTimeBand(m_chart, period.x(), period.y(), heldShade()));
    }
    if (periods.isEmpty())
        m_heldEntry->removeFromLegend();
    else
        m_heldEntry->addToLegend();
    m_chart->replot(QCustomPlot::rpQueuedReplot);
}

void TrendOverlays::clear()
{
    setPlan({}, {});
    setHeldPeriods({});
}

void TrendOverlays::widenValueAxis()
{
    const QCPRange times = m_chart->xAxis->range();
    QCPRange values = m_chart->yAxis->range();
    bool widened = false;
    for (auto it = m_planned->data()->constBegin(); it != m_planned->data()->constEnd(); ++it) {
        if (it->key < times.lower || it->key > times.upper)
            continue;
        // On an axis from 0 to 100 the margin is 5, so a planned 110 lifts the top to 115. The
        // point then lies inside, and the next replot leaves the axis alone.
        const double margin = std::max(values.size() * 0.05, 1.0);
        if (it->value > values.upper) {
            values.upper = it->value + margin;
            widened = true;
        }
        if (it->value < values.lower) {
            values.lower = it->value - margin;
            widened = true;
        }
    }
    if (widened)
        m_chart->yAxis->setRange(values);
}
