#pragma once

#include "trend/trendmodel.h"

#include <qcustomplot.h>

#include <array>

// Draws a TrendModel: five curves against a time axis, the °C curves on
// the left axis and the % curves on the right one, manual periods shaded and
// the operator's requests marked. The time axis zooms with the wheel, pans
// by dragging and zooms to a rectangle with Ctrl or the right button held;
// the value axes fit what is visible.
class TrendChart : public QCustomPlot
{
    Q_OBJECT

public:
    explicit TrendChart(QWidget *parent = nullptr);

    // Draws `model`, which must outlive the chart or the next setModel().
    void setModel(const trend::TrendModel *model);
    // Adds what the model gained since the last call; a model that was
    // cleared or replaced needs setModel() again.
    void sync();

    // Shows the times [lower, upper] without it counting as the operator's
    // zoom, and fits the value axes to them.
    void showTimes(double lower, double upper);
    void fitValueAxes();

    QCPGraph *graphOf(trend::Curve curve) const { return m_graphs[size_t(curve)]; }
    bool isCurveShown(trend::Curve curve) const;
    void setCurveShown(trend::Curve curve, bool shown);
    bool isManualShadingShown() const { return m_manualShown; }
    void setManualShadingShown(bool shown);
    qsizetype markerCount() const { return m_markerItems.size(); }
    qsizetype shadedPeriodCount() const { return m_periodRects.size(); }

    static QColor colorOf(trend::Curve curve);
    static QColor manualShade();

signals:
    // The operator zoomed or panned the time axis.
    void viewChangedByUser();
    // A double-click on the plot, outside the legend.
    void resetRequested();
    // The time under the mouse, or NaN when it left the plot.
    void cursorMoved(double time);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void addPeriod(const trend::Span &period);
    void addMarker(const trend::Marker &marker);
    void clearItems();
    void updateTimeFormat(const QCPRange &range);
    void toggleLegendItem(QCPAbstractLegendItem *item);
    void setCursorLine(double time);

    const trend::TrendModel *m_model = nullptr;
    std::array<QCPGraph *, 5> m_graphs{};
    QCPGraph *m_manualEntry = nullptr; // legend entry only
    std::array<QCPGraph *, 4> m_markerDots{}; // done/refused, left/right axis
    QSharedPointer<QCPAxisTickerDateTime> m_timeTicker;
    QList<QCPItemRect *> m_periodRects;
    QList<QCPAbstractItem *> m_markerItems;
    QCPItemStraightLine *m_cursorLine = nullptr;
    qsizetype m_drawnPoints = 0;
    qsizetype m_drawnMarkers = 0;
    bool m_manualShown = true;
    bool m_settingRange = false;
};
