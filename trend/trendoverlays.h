#pragma once

#include <QList>
#include <QObject>
#include <QPointF>

class QCPGraph;
class QCPItemRect;
class QCPItemStraightLine;
class QCustomPlot;

// What a running setpoint program adds to the "Courbes" chart: its planned
// setpoint ahead of now, dashed, the segments' boundaries, and the periods
// it held while the process lagged, shaded. Times are seconds since the
// epoch, as on the chart.
class TrendOverlays : public QObject
{
    Q_OBJECT

public:
    explicit TrendOverlays(QCustomPlot *chart);

    // The corners of the profile ahead and where segments begin; empty
    // lists take the plan away.
    void setPlan(const QList<QPointF> &points, const QList<double> &boundaries);
    void setHeldPeriods(const QList<QPointF> &periods); // x start, y end
    void clear();

    QCPGraph *plannedGraph() const { return m_planned; }
    qsizetype boundaryCount() const { return m_boundaries.size(); }
    qsizetype heldPeriodCount() const { return m_held.size(); }

    static QColor plannedColor();
    static QColor heldShade();

private:
    // The °C axis also takes in the planned setpoint where it is visible.
    void widenValueAxis();

    QCustomPlot *m_chart;
    QCPGraph *m_planned = nullptr;
    QCPGraph *m_heldEntry = nullptr;
    QList<QCPItemStraightLine *> m_boundaries;
    QList<QCPItemRect *> m_held;
};
