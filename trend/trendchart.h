#pragma once

#include "trend/trendmodel.h"

#include <qcustomplot.h>

#include <array>

// Draws a TrendModel in two panes that share the time axis: the °C curves
// above, the % curves below, so that a power is never read as a
// temperature. Setpoints and the target output are steps, as they change;
// manual periods, link losses and a reopened log's alarms are shaded bands;
// the operator's requests and the programs' and alarms' events are marked. The time axis zooms with
// the wheel, pans by dragging and zooms to a rectangle with Ctrl or the right button held; the
// value axes fit what is visible.
//
// Overlays of other views go on temperatureAxis()/xAxis (the upper pane)
// or outputAxis()/outputTimeAxis() (the lower one); both time axes always
// show the same range.
class TrendChart : public QCustomPlot
{
    Q_OBJECT

public:
    explicit TrendChart(QWidget *parent = nullptr);

    // Draws `model`, which must outlive the chart or the next setModel().
    // The chart keeps no copy of its readings: only the points of the view.
    void setModel(const trend::TrendModel *model);
    // Adds what the model gained since the last call; a model that was
    // cleared or replaced needs setModel() again.
    void sync();
    // The points drawn of `curve` over the times [lower, upper] across
    // `columns` pixels: the readings there while there are at most two a
    // pixel, else each pixel column's first, lowest, highest and last value,
    // which light the same pixels; a reading on either side of the view too.
    static QVector<QCPGraphData> shownPoints(const trend::TrendModel &model, trend::Curve curve,
                                             double lower, double upper, int columns,
                                             bool *perColumn = nullptr);

    // Shows the times [lower, upper] without it counting as the operator's
    // zoom, and fits the value axes to them.
    void showTimes(double lower, double upper);
    void fitValueAxes();

    QCPGraph *graphOf(trend::Curve curve) const { return m_graphs[size_t(curve)]; }
    QCPAxis *temperatureAxis() const { return yAxis; }
    QCPAxis *outputAxis() const { return m_outputAxis; }
    QCPAxis *outputTimeAxis() const { return m_outputTime; }
    QCPAxisRect *outputRect() const { return m_outputRect; }
    QCPAxis *valueAxisOf(trend::Curve curve) const;
    bool isCurveShown(trend::Curve curve) const;
    void setCurveShown(trend::Curve curve, bool shown);
    bool isManualShadingShown() const { return m_manualShown; }
    void setManualShadingShown(bool shown);
    // Request markers drawn, manual periods and link losses shaded.
    qsizetype markerCount() const { return m_labels.size(); }
    qsizetype shadedPeriodCount() const { return m_manualBands.size(); }
    qsizetype lossBandCount() const { return m_lossBands.size(); }
    // The request labels as they are placed, in pixels; hidden ones are
    // those no row had room for.
    QList<QRect> visibleLabelRects() const;
    // The texts shown (a group's is its count) and what hovering `pos`
    // lists, empty off a group.
    QStringList labelTexts() const;
    QString labelTipAt(const QPoint &pos) const;
    qsizetype alarmBandCount() const { return m_alarmBands.size(); }
    qsizetype heldBandCount() const { return m_heldBands.size(); }

    // Lays the legend out in as many columns as `width` pixels hold, so that
    // no entry is cut.
    void fitLegend(int width);
    // Saves the view with `title` above it: PNG at the widget's size, or for
    // PDF an A4 landscape page, then the range's figures (rows of cells, a
    // heading first) and events on the pages after.
    bool saveWithTitle(const QString &path, const QString &title,
                       const QList<QStringList> &statistics = {}, const QStringList &events = {});

    static QColor colorOf(trend::Curve curve);
    static QColor manualShade();
    static QColor lossShade();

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
    void resizeEvent(QResizeEvent *event) override;

private:
    // One band drawn in both panes.
    struct Band
    {
        QCPItemRect *upper = nullptr;
        QCPItemRect *lower = nullptr;
    };
    struct Label
    {
        QCPItemText *item = nullptr;
        double time = 0;
        QString text; // its own, shown when it stands alone
        QString detail; // its time and the whole text, for the group's list
        QStringList members; // the details of the group it heads, itself first
    };

    Band addBand(const trend::Span &span, const QColor &brush, bool visible);
    void setBandEnd(const Band &band, double end);
    void addMarker(const trend::Marker &marker);
    bool savePdfPages(const QString &path, const QString &title,
                      const QList<QStringList> &statistics, const QStringList &events);
    void clearItems();
    int plotColumns() const;
    void refreshPoints();
    void placeLabels();
    void updateTimeFormat(const QCPRange &range);
    void toggleLegendItem(QCPAbstractLegendItem *item);
    void setCursorLine(double time);
    bool inPlot(const QPoint &pos) const;

    const trend::TrendModel *m_model = nullptr;
    QCPAxisRect *m_outputRect = nullptr;
    QCPAxis *m_outputAxis = nullptr;
    QCPAxis *m_outputTime = nullptr;
    std::array<QCPGraph *, 5> m_graphs{};
    QCPGraph *m_manualEntry = nullptr; // legend entry only
    QCPGraph *m_lossEntry = nullptr; // legend entry only
    std::array<QCPGraph *, 4> m_markerDots{}; // done/refused, upper/lower pane
    QSharedPointer<QCPAxisTickerDateTime> m_timeTicker;
    QList<Band> m_manualBands;
    QList<Band> m_lossBands;
    QList<Band> m_alarmBands; // a reopened log's, from its journal
    QList<Band> m_heldBands; // a reopened log's program holds
    QList<QCPAbstractItem *> m_markerLines;
    QList<Label> m_labels;
    std::array<QCPItemStraightLine *, 2> m_cursorLines{};
    // What the graphs' points were made for (refreshPoints()).
    qsizetype m_pointsModelSize = -1;
    QCPRange m_pointsRange;
    int m_pointsColumns = 0;
    qsizetype m_drawnMarkers = 0;
    bool m_manualShown = true;
    bool m_settingRange = false;
};
