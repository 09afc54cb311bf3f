/*
 * Draws a borrowed TrendModel in two panes, temperatures above and powers below, on one time
 * range. setModel() empties the chart and sync() adds what is not drawn yet, so it can be called
 * again as the model grows. The upper time axis leads: a change of its range is copied to the
 * other time axes, thins the readings through shownPoints() and, unless showTimes() made it,
 * refits the value axes. Labels are placed after each layout, once pixel sizes are known. Saving
 * draws the same layout to a PNG or onto the first page of a PDF.
 */
#include "trend/trendchart.h"

#include "trend/alarmoverlay.h"
#include "trend/timeband.h"
#include "trend/trendoverlays.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPdfWriter>
#include <QToolTip>

#include <cmath>
#include <limits>

using namespace trend;

namespace {

const QString shadeLayer = QStringLiteral("grid");
// The chart's own bands: items that say where and how, drawn by BandStrips.
const QString bandItemsLayer = QStringLiteral("bands");
const QString cursorLayer = QStringLiteral("overlay");

// An A4 page across, in PDF points.
constexpr int a4LongPt = 842;
constexpr int a4ShortPt = 595;

QColor refusedColor()
{
    return QColor(0xb0, 0x00, 0x60);
}

QColor doneColor()
{
    return QColor(0x40, 0x40, 0x40);
}

QColor eventColor()
{
    return QColor(0x1f, 0x4e, 0x9a);
}

QColor alertColor()
{
    return QColor(0xc0, 0x10, 0x10);
}

// Widens a value range by 5 % on each side: 20 to 120 becomes 15 to 125. A flat curve has no size
// to take a share of, so its level serves, with at least 1: a constant 200 gives 190 to 210, a
// constant 0 gives -1 to 1. The axis range is thus never empty.
QCPRange padded(const Span &span)
{
    const double size = span.end - span.start;
    const double pad = size > 0 ? size * 0.05 : std::max(1.0, std::abs(span.start) * 0.05);
    return QCPRange(span.start - pad, span.end + pad);
}

// The setpoints and the target output hold their value until the next
// reading: a step, never a ramp before its request.
bool isStepCurve(Curve curve)
{
    return curve == Curve::WorkingSetpoint || curve == Curve::TargetSetpoint
            || curve == Curve::TargetOutput;
}

// Both calls are needed: plot coordinates are resolved through the axes, ratio coordinates through
// the axis rectangle. New items start bound to the upper pane.
void placeIn(QCPItemPosition *position, QCPAxisRect *rect, QCPAxis *time, QCPAxis *value)
{
    position->setAxes(time, value);
    position->setAxisRect(rect);
}

// Draws the bands of the items on `items` pane by pane, in their order: their
// columns are filled on a strip one pixel high, which is then stretched over
// the pane in one drawing. A band filled on its own costs the raster engine a
// hand-over to its thread pool and a wait, which a log's hundred bands paid a
// hundred times per draw. Compositing on the strip first gives the same
// pixels, since a band's colour is the same from the pane's top to its bottom.
class BandStrips : public QCPLayerable
{
public:
    // Joins the grid layer itself but reads its bands from `items`, a layer that is hidden and so
    // draws nothing on its own.
    BandStrips(QCustomPlot *plot, QCPLayer *items) : QCPLayerable(plot, shadeLayer), m_items(items)
    {
    }

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override
    {
        painter->setAntialiasing(false);
    }

    void draw(QCPPainter *painter) override
    {
        // On paper or on a scaled painter, each band drawn as a rectangle.
        const bool direct = painter->modes().testFlag(QCPPainter::pmVectorized)
                || painter->transform().type() > QTransform::TxTranslate;
        for (QCPAxisRect *rect : mParentPlot->axisRects()) {
            const QRect area = rect->rect();
            if (area.width() <= 0 || area.height() <= 0)
                continue;
            QImage strip;
            QPainter stripPainter;
            for (QCPLayerable *child : m_items->children()) {
                auto band = qobject_cast<QCPItemRect *>(child);
                // visible() is the item's own flag, which the manual shading's switch sets. The
                // effective visibility would be false for each of them, since their layer is
                // hidden.
                if (!band || !band->visible() || band->clipAxisRect() != rect)
                    continue;
                // A band far off the view would give the rasteriser
                // coordinates beyond its integers: cut to the pane first.
                const double low = area.left() - 1.0;
                const double high = area.left() + area.width() + 1.0;
                // For a pane at 50 that is 800 wide, the bounds are 49 and 851. A band reaching
                // far right ends at 851, one pixel outside, and a band wholly to the left has both
                // edges at 49, so no width and nothing drawn.
                const double left = std::clamp(band->topLeft->pixelPosition().x(), low, high);
                const double right = std::clamp(band->bottomRight->pixelPosition().x(), low, high);
                if (direct) {
                    painter->save();
                    painter->setClipRect(area);
                    painter->setPen(Qt::NoPen);
                    painter->setBrush(band->brush());
                    painter->drawRect(QRectF(QPointF(left, area.top()),
                                             QPointF(right, area.top() + area.height()))
                                              .normalized());
                    painter->restore();
                    continue;
                }
                // The strip is made at the first band found, so a pane without any costs no image.
                // It starts transparent, so that columns without a band leave the grid as it is.
                if (strip.isNull()) {
                    strip = QImage(area.width(), 1, QImage::Format_ARGB32_Premultiplied);
                    strip.fill(Qt::transparent);
                    stripPainter.begin(&strip);
                    stripPainter.setPen(Qt::NoPen);
                }
                stripPainter.setBrush(band->brush());
                // Strip coordinates count from the pane's left edge, hence the subtraction. Bands
                // are painted in item order, each blended over those before it, so overlapping
                // shades mix.
                stripPainter.drawRect(
                        QRectF(QPointF(left - area.left(), 0), QPointF(right - area.left(), 1))
                                .normalized());
            }
            if (strip.isNull())
                continue;
            // The painter must let go of the strip before the image is drawn; the next pane starts
            // with a new pair.
            stripPainter.end();
            // Without smoothing the single row is copied as it is down the whole pane.
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter->drawImage(area, strip);
        }
    }

private:
    QCPLayer *m_items;
};

} // namespace

QColor TrendChart::colorOf(Curve curve)
{
    switch (curve) {
    case Curve::ProcessValue:
        return QColor(0xd6, 0x27, 0x28);
    case Curve::WorkingSetpoint:
        return QColor(0x1f, 0x77, 0xb4);
    case Curve::TargetSetpoint:
        return QColor(0x94, 0x67, 0xbd);
    case Curve::WorkingOutput:
        return QColor(0x2c, 0xa0, 0x2c);
    case Curve::TargetOutput:
        return QColor(0xff, 0x7f, 0x0e);
    }
    return Qt::black;
}

QColor TrendChart::manualShade()
{
    return QColor(0xff, 0xc0, 0x00, 0x40);
}

QColor TrendChart::lossShade()
{
    return QColor(0x60, 0x60, 0x60, 0x50);
}

TrendChart::TrendChart(QWidget *parent) : QCustomPlot(parent)
{
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    setNoAntialiasingOnDrag(true);
    // The cursor lines are redrawn alone as the mouse moves.
    layer(cursorLayer)->setMode(QCPLayer::lmBuffered);

    // One ticker serves both panes' time axes, so a change of format in updateTimeFormat() reaches
    // both at once.
    m_timeTicker = QSharedPointer<QCPAxisTickerDateTime>::create();
    m_timeTicker->setDateTimeSpec(Qt::LocalTime);
    m_timeTicker->setTickCount(8);

    // The upper pane: temperatures. Its time labels are the lower pane's.
    QCPAxisRect *upper = axisRect();
    xAxis->setTicker(m_timeTicker);
    xAxis->setTickLabels(false);
    yAxis->setLabel(QStringLiteral("°C"));
    xAxis2->setVisible(true);
    xAxis2->setTicks(false);
    xAxis2->setTickLabels(false);
    yAxis2->setVisible(true);
    yAxis2->setTicks(false);
    yAxis2->setTickLabels(false);

    // The lower pane: powers.
    m_outputRect = new QCPAxisRect(this);
    plotLayout()->addElement(1, 0, m_outputRect);
    m_outputTime = m_outputRect->axis(QCPAxis::atBottom);
    m_outputAxis = m_outputRect->axis(QCPAxis::atLeft);
    m_outputTime->setTicker(m_timeTicker);
    m_outputAxis->setLabel(QStringLiteral("%"));
    for (QCPAxis::AxisType type : {QCPAxis::atTop, QCPAxis::atRight}) {
        QCPAxis *border = m_outputRect->axis(type);
        border->setVisible(true);
        border->setTicks(false);
        border->setTickLabels(false);
    }
    // The bands go over the grid, under the curves, drawn together; their
    // items, on a hidden layer, only say where.
    addLayer(bandItemsLayer, layer(shadeLayer), QCustomPlot::limAbove);
    layer(bandItemsLayer)->setVisible(false);
    // The plot is its QObject parent and deletes it, so no pointer is kept.
    new BandStrips(this, layer(bandItemsLayer));
    auto margins = new QCPMarginGroup(this);
    for (QCPAxisRect *rect : {upper, m_outputRect}) {
        // A shared margin group gives both panes the same left and right margins however wide
        // their value labels are. A given time then falls on the same pixel column in both, which
        // mouseMoveEvent() counts on.
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        rect->setRangeZoomFactor(0.85, 1.0);
    }
    // Dragging and zooming act on time alone; no value axis is given, because fitValueAxes() sets
    // those from the data in view.
    upper->setRangeDragAxes(xAxis, nullptr);
    upper->setRangeZoomAxes(xAxis, nullptr);
    m_outputRect->setRangeDragAxes(m_outputTime, nullptr);
    m_outputRect->setRangeZoomAxes(m_outputTime, nullptr);
    // The panes touch: the upper one has no time labels of its own.
    upper->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msTop);
    upper->setMargins(QMargins(0, 0, 0, 4));
    m_outputRect->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
    m_outputRect->setMargins(QMargins(0, 4, 0, 0));

    // Every change of the time range passes here, whether it comes from the mouse or from
    // showTimes(). Setting the lower pane's range makes its own signal call back into xAxis with
    // the same range, which the axis ignores, so the two connections do not loop.
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) {
                updateTimeFormat(range);
                xAxis2->setRange(range);
                m_outputTime->setRange(range);
                m_outputRect->axis(QCPAxis::atTop)->setRange(range);
                refreshPoints();
                // Set by showTimes(), which fits the value axes itself and must not be reported as
                // the user's doing.
                if (m_settingRange)
                    return;
                fitValueAxes();
                emit viewChangedByUser();
            });
    // A drag or zoom in the lower pane moves the upper axis, and all the rest follows from there.
    connect(m_outputTime, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) { xAxis->setRange(range); });

    for (Curve curve : curves) {
        const bool output = isOutputCurve(curve);
        QCPGraph *graph = output ? addGraph(m_outputTime, m_outputAxis) : addGraph(xAxis, yAxis);
        graph->setName(curveName(curve));
        QPen pen(colorOf(curve), 2);
        // The two setpoints often lie on one another: the target one dashed,
        // one pixel wide, which the rasteriser dashes as cheaply as a solid
        // line (a wider dashed pen costs five times as much to draw).
        if (curve == Curve::TargetSetpoint || curve == Curve::TargetOutput) {
            pen.setStyle(Qt::DashLine);
            pen.setWidthF(1);
        }
        graph->setPen(pen);
        if (isStepCurve(curve))
            graph->setLineStyle(QCPGraph::lsStepLeft);
        graph->setAdaptiveSampling(true);
        m_graphs[size_t(curve)] = graph;
    }
    // A graph without points, there to give the manual shading an entry in the legend; its brush
    // shows the band's colour. The entry for a lost link works the same way.
    m_manualEntry = addGraph();
    m_manualEntry->setName(QStringLiteral("Mode manuel"));
    m_manualEntry->setPen(Qt::NoPen);
    m_manualEntry->setBrush(manualShade());
    m_lossEntry = addGraph();
    m_lossEntry->setName(QStringLiteral("Liaison perdue"));
    m_lossEntry->setPen(Qt::NoPen);
    m_lossEntry->setBrush(QBrush(lossShade()));

    // The index holds two choices: odd is the power pane, 2 and above is refused. So 0 and 1 are
    // accepted requests above and below, 2 and 3 refused ones. addMarker() computes the same index
    // and must change with it.
    for (size_t i = 0; i < m_markerDots.size(); ++i) {
        const bool refused = i >= 2;
        QCPGraph *dots = i % 2 ? addGraph(m_outputTime, m_outputAxis) : addGraph(xAxis, yAxis);
        dots->setLineStyle(QCPGraph::lsNone);
        dots->setScatterStyle(QCPScatterStyle(
                refused ? QCPScatterStyle::ssCross : QCPScatterStyle::ssTriangleInverted,
                refused ? refusedColor() : doneColor(), refused ? refusedColor() : doneColor(), 9));
        dots->removeFromLegend();
        m_markerDots[i] = dots;
    }

    // The legend runs in rows under the plot, where it hides no curve.
    legend->setVisible(true);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(7);
    legend->setBorderPen(Qt::NoPen);
    legend->setSelectableParts(QCPLegend::spNone);
    // Adding the legend here takes it out of the inset over the upper pane, where the plot first
    // puts it.
    plotLayout()->addElement(2, 0, legend);
    // The tiny factor leaves the legend's row about the height it needs; the panes share the rest
    // about two to one.
    plotLayout()->setRowStretchFactors({0.66, 0.34, 0.001});
    legend->setMargins(QMargins(6, 0, 6, 4));
    connect(this, &QCustomPlot::legendClick, this,
            [this](QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *) {
                toggleLegendItem(item);
            });
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        // Two quick clicks on the legend toggle entries and must not reset the view as well.
        if (!legend->outerRect().contains(event->pos()))
            emit resetRequested();
    });
    // Labels are placed once the panes have their size, before drawing.
    connect(this, &QCustomPlot::afterLayout, this, &TrendChart::placeLabels);
    // The panes' width is known now: the points drawn are for it.
    connect(this, &QCustomPlot::afterLayout, this, &TrendChart::refreshPoints);

    for (size_t i = 0; i < m_cursorLines.size(); ++i) {
        auto line = new QCPItemStraightLine(this);
        line->setLayer(cursorLayer);
        line->setPen(QPen(QColor(0, 0, 0, 120), 1, Qt::DashLine));
        line->setVisible(false);
        // New items belong to the upper pane, so just the second line needs moving to the lower
        // one.
        if (i == 1) {
            line->setClipAxisRect(m_outputRect);
            placeIn(line->point1, m_outputRect, m_outputTime, m_outputAxis);
            placeIn(line->point2, m_outputRect, m_outputTime, m_outputAxis);
        }
        m_cursorLines[i] = line;
    }

    // The signal fires on changes alone, so the starting range needs its format set by hand.
    updateTimeFormat(xAxis->range());
}

QCPAxis *TrendChart::valueAxisOf(Curve curve) const
{
    return isOutputCurve(curve) ? m_outputAxis : yAxis;
}

namespace {

// The first reading of [from, to) with a value, or `to`; whole blocks
// without any are passed over at once, as a long outage is.
qsizetype firstValued(const TrendModel &model, Curve curve, qsizetype from, qsizetype to)
{
    // A block without a value is marked by a range whose start lies above its end. It is skipped
    // when the index stands on its first reading and the whole block is before `to`. If blocks
    // held 100, from 200 to 350 would skip 200 to 299 in one step, then test the rest singly.
    const QList<double> &values = model.values(curve);
    const QList<Span> &blocks = model.blockRanges(curve);
    constexpr qsizetype size = TrendModel::blockSize;
    qsizetype i = from;
    while (i < to) {
        if (i % size == 0 && i + size <= to && blocks[i / size].start > blocks[i / size].end) {
            i += size;
            continue;
        }
        if (!std::isnan(values[i]))
            return i;
        ++i;
    }
    return to;
}

// The last reading of [from, to) with a value, or from - 1.
qsizetype lastValued(const TrendModel &model, Curve curve, qsizetype from, qsizetype to)
{
    const QList<double> &values = model.values(curve);
    const QList<Span> &blocks = model.blockRanges(curve);
    constexpr qsizetype size = TrendModel::blockSize;
    qsizetype i = to - 1;
    while (i >= from) {
        // The same test from the other side: the index must stand on a block's last reading, and
        // the block's first must not lie before `from`.
        if ((i + 1) % size == 0 && i + 1 - size >= from
            && blocks[i / size].start > blocks[i / size].end) {
            i -= size;
            continue;
        }
        if (!std::isnan(values[i]))
            return i;
        --i;
    }
    return from - 1;
}

} // namespace

// Reduces a curve to the points worth drawing between two times, at most a few per pixel column,
// and sets *perColumn when it did so. The times must be ascending, since the view and each column
// are found by binary search; the points come out ascending too, which refreshPoints() relies on.
// A missing value is NaN, which breaks the line.
QVector<QCPGraphData> TrendChart::shownPoints(const TrendModel &model, Curve curve, double lower,
                                              double upper, int columns, bool *perColumn)
{
    if (perColumn)
        *perColumn = false;
    const QList<double> &times = model.times();
    const QList<double> &values = model.values(curve);
    // The readings in view, and one on either side so that the line runs
    // on to the edges.
    qsizetype first = std::lower_bound(times.begin(), times.end(), lower) - times.begin();
    qsizetype last = std::upper_bound(times.begin(), times.end(), upper) - times.begin();
    first = std::max<qsizetype>(0, first - 1);
    last = std::min(times.size(), last + 1);
    columns = std::max(1, columns);
    QVector<QCPGraphData> points;
    // Up to two readings per column are passed on as they are: 800 columns take 1600. Written as
    // !(upper > lower), the test also sends an empty or NaN range this way, so the column width
    // below is above zero. Past this point there are more than two readings, so indexing the first
    // and last is valid.
    if (last - first <= 2 * qsizetype(columns) || !(upper > lower)) {
        points.reserve(last - first);
        for (qsizetype i = first; i < last; ++i)
            points.append(QCPGraphData(times[i], values[i]));
        return points;
    }

    // More readings than pixels: per pixel column, its first, lowest,
    // highest and last value draw the same pixels as all of them would.
    // A gap shows where a whole column or more has no value.
    if (perColumn)
        *perColumn = true;
    constexpr double gap = std::numeric_limits<double>::quiet_NaN();
    points.reserve(4 * qsizetype(columns) + 4);
    qsizetype i = first;
    // The neighbour left of the view belongs to no column and is kept as it is; the one on the
    // right is held back by `stop` and added at the end.
    if (times[i] < lower) {
        points.append(QCPGraphData(times[i], values[i]));
        ++i;
    }
    const bool after = times[last - 1] > upper;
    const qsizetype stop = after ? last - 1 : last;
    const double width = (upper - lower) / columns;
    bool gapSince = !points.isEmpty() && std::isnan(points.last().value);
    // The last column that had a value. The left neighbour counts as column -1, just before the
    // first; -2 means that nothing precedes, so an opening gap in column 0 is still marked.
    int valuedColumn = points.isEmpty() ? -2 : -1;
    for (int c = 0; c < columns && i < stop; ++c) {
        // The last column takes all that is left up to `stop`, so rounding in the column width
        // cannot drop a reading at the right edge.
        const qsizetype j = c + 1 == columns
                ? stop
                : std::lower_bound(times.begin() + i, times.begin() + stop, lower + width * (c + 1))
                        - times.begin();
        // No reading at all in this column: the line runs across it, since gapSince is set by
        // missing values and not by sparse times.
        if (j == i)
            continue;
        const qsizetype a = firstValued(model, curve, i, j);
        if (a == j) {
            gapSince = true;
            i = j;
            continue;
        }
        // With a value in column 3 and missing ones after it, a next value in column 4 is joined
        // to it, being 1 away, while one in column 5 gets a NaN point first and so a break.
        // Shorter gaps would be narrower than a pixel or so.
        if ((gapSince || a > i) && c - valuedColumn > 1)
            points.append(QCPGraphData(times[i], gap));
        const qsizetype b = lastValued(model, curve, a, j);
        // Readings after the last valued one are missing values, so a gap may be starting here.
        gapSince = b < j - 1;
        points.append(QCPGraphData(times[a], values[a]));
        if (b > a) {
            // An extreme that is the first or the last value is drawn already.
            const Span range = model.rangeOf(curve, a, b + 1);
            // Both extremes share one time, held between the first and last valued readings so
            // that the points stay in ascending order. Values 5, 9, 1, 6 give the points 5, 1, 9,
            // 6: the stroke covers the full height and leaves at the right level.
            const double middle = std::clamp(lower + width * (c + 0.5), times[a], times[b]);
            for (const double extreme : {range.start, range.end}) {
                if (extreme != values[a] && extreme != values[b])
                    points.append(QCPGraphData(middle, extreme));
            }
            points.append(QCPGraphData(times[b], values[b]));
        }
        valuedColumn = c;
        i = j;
    }
    if (after) {
        // Missing values at the end of the view must break the line before it runs to the right
        // neighbour.
        if (gapSince)
            points.append(QCPGraphData(times[last - 1], gap));
        points.append(QCPGraphData(times[last - 1], values[last - 1]));
    }
    return points;
}

// Takes a pointer that the chart does not own: the model must outlive its use here, or be replaced
// first. With null, sync() returns at once and the chart stays empty.
void TrendChart::setModel(const TrendModel *model)
{
    m_model = model;
    for (Curve curve : curves)
        graphOf(curve)->data()->clear();
    for (QCPGraph *dots : m_markerDots)
        dots->data()->clear();
    clearItems();
    m_drawnMarkers = 0;
    // No model has this size, so the points are computed afresh even if the new model has as many
    // readings and the same range as the old one.
    m_pointsModelSize = -1;
    sync();
}

int TrendChart::plotColumns() const
{
    // Before the first layout the panes have no size yet: the widget's.
    const int columns = axisRect()->width();
    return columns > 0 ? columns : std::max(1, width());
}

// Recomputes the curves' points when the model's size, the time range or the width in pixels has
// changed, and otherwise returns at once, as it is called at every layout. The size stands for the
// content: readings altered in place, with none added, would go unnoticed.
void TrendChart::refreshPoints()
{
    if (!m_model)
        return;
    const QCPRange range = xAxis->range();
    const int columns = plotColumns();
    if (m_pointsModelSize == m_model->size() && range == m_pointsRange
        && columns == m_pointsColumns)
        return;
    m_pointsModelSize = m_model->size();
    m_pointsRange = range;
    m_pointsColumns = columns;
    for (Curve curve : curves) {
        QCPGraph *graph = graphOf(curve);
        bool perColumn = false;
        const QVector<QCPGraphData> points
                = shownPoints(*m_model, curve, range.lower, range.upper, columns, &perColumn);
        // A pixel column's extremes are whole pixels already: smoothing them
        // would double the draw of a wide view and change nothing seen.
        graph->setAntialiased(!perColumn);
        // `true` promises points already sorted by time, which spares a sort; shownPoints() must
        // keep to it.
        graph->data()->set(points, true);
    }
}

// Brings the chart up to date by adding, not rebuilding. Each list of bands runs parallel to the
// model's list of periods, and m_drawnMarkers counts the markers already made, so the model may
// append periods and markers or extend its last period; anything else needs setModel(). It does
// not replot.
void TrendChart::sync()
{
    if (!m_model)
        return;
    refreshPoints();

    const auto syncBands = [this](const QList<Span> &spans, QList<Band> &bands, const QColor &brush,
                                  bool visible) {
        // The last band grows while its period lasts.
        if (!bands.isEmpty() && bands.size() <= spans.size())
            setBandEnd(bands.last(), spans[bands.size() - 1].end);
        for (qsizetype i = bands.size(); i < spans.size(); ++i)
            bands.append(addBand(spans[i], brush, visible));
    };
    syncBands(m_model->manualPeriods(), m_manualBands, manualShade(), m_manualShown);
    syncBands(m_model->lossPeriods(), m_lossBands, lossShade(), true);
    syncBands(m_model->alarmPeriods(), m_alarmBands, AlarmOverlay::periodShade(), true);
    syncBands(m_model->heldPeriods(), m_heldBands, TrendOverlays::heldShade(), true);

    const QList<Marker> &markers = m_model->markers();
    for (qsizetype i = m_drawnMarkers; i < markers.size(); ++i)
        addMarker(markers[i]);
    m_drawnMarkers = markers.size();
}

// One period takes two items, one for each pane, since an item is clipped to a single axis
// rectangle. They go on the hidden layer, where BandStrips finds them.
TrendChart::Band TrendChart::addBand(const Span &span, const QColor &brush, bool visible)
{
    Band band;
    for (QCPAxisRect *rect : {axisRect(), m_outputRect}) {
        QCPItemRect *item = trend::newTimeBand(this, span.start, span.end, brush, bandItemsLayer);
        item->setClipAxisRect(rect);
        for (QCPItemPosition *corner : {item->topLeft, item->bottomRight})
            placeIn(corner, rect, rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        item->setVisible(visible);
        (rect == axisRect() ? band.upper : band.lower) = item;
    }
    return band;
}

void TrendChart::setBandEnd(const Band &band, double end)
{
    // Vertical coordinates are ratios of the pane, where 1 is the bottom edge; just the time
    // moves.
    band.upper->bottomRight->setCoords(end, 1);
    band.lower->bottomRight->setCoords(end, 1);
}

// Draws one marker: an upright line through both panes, a label in one of them and, for a request
// with a value, a dot at that value. Line style and colour tell the cases apart: solid for an
// event, dotted for an accepted request, dashed for a refused one.
void TrendChart::addMarker(const Marker &marker)
{
    const QColor color = marker.isEvent() ? (marker.alert ? alertColor() : eventColor())
            : marker.accepted()           ? doneColor()
                                          : refusedColor();
    const bool lower = !marker.isEvent() && marker.kind == RequestKind::Output;
    for (QCPAxisRect *rect : {axisRect(), m_outputRect}) {
        auto line = new QCPItemStraightLine(this);
        line->setClipAxisRect(rect);
        for (QCPItemPosition *point : {line->point1, line->point2}) {
            placeIn(point, rect, rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
            // Heights are ratios, so the line spans its pane whatever the value range; the time
            // stays on the axis.
            point->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        line->point1->setCoords(marker.time, 0);
        line->point2->setCoords(marker.time, 1);
        line->setPen(QPen(color, 1,
                          marker.isEvent()            ? Qt::SolidLine
                                  : marker.accepted() ? Qt::DotLine
                                                      : Qt::DashLine));
        line->setSelectable(false);
        m_markerLines << line;
    }

    // The power's requests are labelled in the power's pane.
    QCPAxisRect *rect = lower ? m_outputRect : axisRect();
    auto label = new QCPItemText(this);
    label->setClipAxisRect(rect);
    label->setClipToAxisRect(true);
    placeIn(label->position, rect, rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    label->position->setTypeX(QCPItemPosition::ptPlotCoords);
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    // A first height only: placeLabels() sets the row, or hides the label in a group, at the next
    // layout.
    label->position->setCoords(marker.time, 0.02);
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPadding(QMargins(3, 1, 3, 1));
    label->setText(marker.text());
    label->setColor(color);
    label->setBrush(QColor(255, 255, 255, 200));
    label->setSelectable(false);
    // Text and detail are kept beside the item because placeLabels() overwrites the item's text
    // with a count and must be able to restore it. The list of members starts empty and is filled
    // there.
    m_labels.append({label,
                     marker.time,
                     marker.text(),
                     QDateTime::fromSecsSinceEpoch(qint64(marker.time))
                                     .toString(QStringLiteral("HH:mm:ss  "))
                             + marker.detail,
                     {}});

    // Events and mode requests have no point on a value axis, so they get no dot.
    if (!marker.isEvent() && marker.kind != RequestKind::Mode) {
        // A refused power request gives 2 + 1 = 3, the crosses of the lower pane.
        const size_t which = (marker.accepted() ? 0 : 2) + (lower ? 1 : 0);
        m_markerDots[which]->addData(marker.time, marker.value);
    }
}

// removeItem() deletes the items, so the lists are emptied right after and keep no dangling
// pointer. The cursor lines are left alone, as they do not depend on the model.
void TrendChart::clearItems()
{
    for (const QList<Band> *bands : {&m_manualBands, &m_lossBands, &m_alarmBands, &m_heldBands}) {
        for (const Band &band : *bands) {
            removeItem(band.upper);
            removeItem(band.lower);
        }
    }
    for (QCPAbstractItem *item : std::as_const(m_markerLines))
        removeItem(item);
    for (const Label &label : std::as_const(m_labels))
        removeItem(label.item);
    m_manualBands.clear();
    m_lossBands.clear();
    m_alarmBands.clear();
    m_heldBands.clear();
    m_markerLines.clear();
    m_labels.clear();
}

void TrendChart::placeLabels()
{
    // Each pane's labels, left to right: one that would start under the
    // label before it joins it, and the group shows its count instead of a
    // wall of texts (hovering it lists them). Groups alternate between two
    // rows, so that a short gap still leaves both readable.
    for (QCPAxisRect *rect : {axisRect(), m_outputRect}) {
        const QRect area = rect->rect();
        if (area.height() <= 0)
            continue;
        QList<Label *> labels;
        // Pointers into m_labels are held for the whole pass, so the list must not grow or shrink
        // before it ends.
        for (Label &label : m_labels) {
            if (label.item->clipAxisRect() == rect)
                labels << &label;
        }
        std::stable_sort(labels.begin(), labels.end(),
                         [](const Label *a, const Label *b) { return a->time < b->time; });
        const int rowHeight = QFontMetrics(font()).height() + 4;
        // Rows may fill 30 % of the pane, within one and two: with rows of 20 pixels, a pane of
        // 200 has room for 3 and gets 2, a pane of 60 has room for none and gets 1.
        const int rows = std::clamp(int(area.height() * 0.3) / rowHeight, 1, 2);
        // The right edge used so far in each row; the large negative start means free.
        QList<double> rowEnds(rows, -1e9);
        QCPAxis *time = rect->axis(QCPAxis::atBottom);
        const auto widthOf = [](const Label *label, const QString &text) {
            return QFontMetrics(label->item->font()).horizontalAdvance(text) + 6;
        };
        Label *head = nullptr;
        int headRow = 0;
        double headLeft = 0;
        for (Label *label : std::as_const(labels)) {
            const double left = time->coordToPixel(label->time);
            // A label joins the current group when no row has room 4 pixels past its end. With
            // rows ending at 300 and 180, a label at 200 starts a new group in the second row,
            // while one at 170 joins.
            if (head && left < rowEnds[headRow] + 4
                && std::none_of(rowEnds.begin(), rowEnds.end(),
                                [&](double end) { return left >= end + 4; })) {
                head->members << label->detail;
                const QString text = QStringLiteral("%1 évènements").arg(head->members.size());
                head->item->setText(text);
                // The count may be shorter than the text it replaces; the row still stays taken at
                // least up to the joined marker.
                rowEnds[headRow] = std::max(headLeft + widthOf(head, text), left);
                label->item->setVisible(false);
                label->members.clear();
                continue;
            }
            int row = 0;
            // Takes the first free row. The join test above has already dealt with the case where
            // none is free.
            while (row < rows - 1 && left < rowEnds[row] + 4)
                ++row;
            head = label;
            headRow = row;
            headLeft = left;
            // Starts the group afresh with its own detail, so members of an earlier layout do not
            // add up.
            head->members = {label->detail};
            head->item->setText(label->text);
            head->item->setVisible(true);
            rowEnds[row] = left + widthOf(label, label->text);
            // Turns a pixel offset into the ratio the position expects: the second row, with rows
            // of 20 in a pane of 200, is at 24 / 200 = 0.12.
            label->item->position->setCoords(label->time,
                                             (4.0 + row * rowHeight) / double(area.height()));
        }
    }
}

// Gives the details of the group under the mouse, one per line, or an empty string. A label
// standing alone is passed over, since it shows its own text.
QString TrendChart::labelTipAt(const QPoint &pos) const
{
    for (const Label &label : m_labels) {
        if (!label.item->visible() || label.members.size() < 2)
            continue;
        const QFontMetrics metrics(label.item->font());
        const QPointF at = label.item->position->pixelPosition();
        // The position is the label's upper left corner, and the 6 and 2 added are its padding on
        // both sides.
        const QRect box(int(at.x()), int(at.y()), metrics.horizontalAdvance(label.item->text()) + 6,
                        metrics.height() + 2);
        if (box.contains(pos))
            return label.members.join(QLatin1Char('\n'));
    }
    return QString();
}

QStringList TrendChart::labelTexts() const
{
    QStringList texts;
    for (const Label &label : m_labels) {
        if (label.item->visible())
            texts << label.item->text();
    }
    return texts;
}

QList<QRect> TrendChart::visibleLabelRects() const
{
    QList<QRect> rects;
    for (const Label &label : m_labels) {
        if (!label.item->visible())
            continue;
        const QFontMetrics metrics(label.item->font());
        const QPointF at = label.item->position->pixelPosition();
        rects << QRect(int(at.x()), int(at.y()), metrics.horizontalAdvance(label.item->text()) + 6,
                       metrics.height() + 2);
    }
    return rects;
}

void TrendChart::showTimes(double lower, double upper)
{
    if (upper <= lower) {
        // A single reading still gets a readable minute around it.
        lower -= 30;
        upper += 30;
    }
    // Keeps the range handler from fitting the axes and emitting viewChangedByUser(). The fit
    // follows here instead, and so also runs when the range was already this one and no signal
    // came.
    m_settingRange = true;
    xAxis->setRange(lower, upper);
    m_settingRange = false;
    fitValueAxes();
}

// Gives each pane the value range of its visible curves over the time shown, with padding. Hidden
// curves do not count, and a pane with no value in view keeps the range it had.
void TrendChart::fitValueAxes()
{
    if (!m_model)
        return;
    const QCPRange times = xAxis->range();
    std::optional<Span> upper, lower;
    for (Curve curve : curves) {
        if (!isCurveShown(curve))
            continue;
        const std::optional<Span> range = m_model->valueRange(curve, times.lower, times.upper);
        if (!range)
            continue;
        std::optional<Span> &side = isOutputCurve(curve) ? lower : upper;
        if (!side)
            side = range;
        side->start = std::min(side->start, range->start);
        side->end = std::max(side->end, range->end);
    }
    if (upper)
        yAxis->setRange(padded(*upper));
    if (lower)
        m_outputAxis->setRange(padded(*lower));
}

bool TrendChart::isCurveShown(Curve curve) const
{
    return graphOf(curve)->visible();
}

void TrendChart::setCurveShown(Curve curve, bool shown)
{
    QCPGraph *graph = graphOf(curve);
    graph->setVisible(shown);
    if (QCPPlottableLegendItem *item = legend->itemWithPlottable(graph))
        item->setTextColor(shown ? Qt::black : Qt::gray);
    // The hidden curve may have been the one that stretched the axis, so the others are fitted
    // again.
    fitValueAxes();
}

void TrendChart::setManualShadingShown(bool shown)
{
    // Remembered for bands not yet made: sync() passes it to each new manual band.
    m_manualShown = shown;
    for (const Band &band : std::as_const(m_manualBands)) {
        band.upper->setVisible(shown);
        band.lower->setVisible(shown);
    }
    if (QCPPlottableLegendItem *item = legend->itemWithPlottable(m_manualEntry))
        item->setTextColor(shown ? Qt::black : Qt::gray);
}

// Switches the curve or the manual shading that the entry stands for. A click beside the entries
// brings no plottable item and is ignored; the entry for a lost link matches no case, so its bands
// stay.
void TrendChart::toggleLegendItem(QCPAbstractLegendItem *item)
{
    auto plottableItem = qobject_cast<QCPPlottableLegendItem *>(item);
    if (!plottableItem)
        return;
    if (plottableItem->plottable() == m_manualEntry) {
        setManualShadingShown(!m_manualShown);
    } else {
        for (Curve curve : curves) {
            if (plottableItem->plottable() == graphOf(curve))
                setCurveShown(curve, !isCurveShown(curve));
        }
    }
    replot(rpQueuedReplot);
}

// Finds the largest number of columns whose widths fit. With entries of 100, 50 and 80, a spacing
// of 5 and room for 200, three columns need 240; two need 100 + 50 + 5 = 155 and are taken. A
// single column is used even if too wide.
void TrendChart::fitLegend(int width)
{
    // A grid of rows and columns keeps empty cells after the last entry.
    QList<int> widths;
    for (int i = 0; i < legend->itemCount(); ++i) {
        if (QCPAbstractLegendItem *item = legend->item(i))
            widths << item->minimumOuterSizeHint().width();
    }
    if (widths.isEmpty())
        return;
    const int room = width - legend->margins().left() - legend->margins().right();
    int columns = int(widths.size());
    for (; columns > 1; --columns) {
        int total = (columns - 1) * legend->columnSpacing();
        for (int c = 0; c < columns; ++c) {
            int widest = 0;
            for (qsizetype i = c; i < widths.size(); i += columns)
                widest = std::max(widest, widths[i]);
            total += widest;
        }
        if (total <= room)
            break;
    }
    if (legend->wrap() != columns) {
        legend->setWrap(columns);
        // `true` lays the existing entries out again; the new wrap alone would apply to entries
        // added later.
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }
}

bool TrendChart::saveWithTitle(const QString &path, const QString &title,
                               const QList<QStringList> &statistics, const QStringList &events)
{
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return savePdfPages(path, title, statistics, events);
    auto heading = new QCPTextElement(this, title, QFont(font().family(), 11, QFont::Bold));
    // The title takes a row of its own for the time of the save. Stretch factors must match the
    // number of rows, so they are set for four here and for three again after.
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, heading);
    plotLayout()->setRowStretchFactors({0.001, 0.66, 0.34, 0.001});
    const bool ok = savePng(path, width(), height());
    plotLayout()->remove(heading);
    // Removing the heading leaves an empty row; this drops it, and the panes return to rows 0 and
    // 1.
    plotLayout()->simplify();
    plotLayout()->setRowStretchFactors({0.66, 0.34, 0.001});
    // The layout made for the picture still held the title; the screen needs its own again.
    replot(rpQueuedReplot);
    return ok;
}

bool TrendChart::savePdfPages(const QString &path, const QString &title,
                              const QList<QStringList> &statistics, const QStringList &events)
{
    // The page is laid out at the screen's resolution, the one the chart's
    // fonts are measured at: text then takes on paper the room the layout
    // gave it, and nothing is cut at the margins.
    QPdfWriter writer(path);
    writer.setCreator(QStringLiteral("kolvane"));
    writer.setTitle(title);
    writer.setResolution(logicalDpiX() > 0 ? logicalDpiX() : 96);
    // The size is already wider than high, so the orientation stays Portrait: Landscape would turn
    // it.
    if (!writer.setPageLayout(QPageLayout(QPageSize(QSizeF(a4LongPt, a4ShortPt), QPageSize::Point,
                                                    QString(), QPageSize::ExactMatch),
                                          QPageLayout::Portrait, QMarginsF(36, 30, 36, 30),
                                          QPageLayout::Point)))
        return false;
    const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
    // Starts at 0, 0 because the painter's origin lies at the margins' corner, not at the sheet's.
    const QRect area(0, 0, page.width(), page.height());

    QCPPainter painter;
    if (!painter.begin(&writer))
        return false;
    // Also makes BandStrips draw each band as a rectangle, rather than stretch a strip of pixels
    // over the page.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);

    // The title wraps within the margins rather than run past them.
    const QFont titleFont(font().family(), 11, QFont::Bold);
    painter.setFont(titleFont);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRect titleBox = painter.boundingRect(area, flags, title);
    painter.drawText(area, flags, title);

    const int top = titleBox.height() + 8;
    const QRect plotArea(0, top, area.width(), area.height() - top);
    const QRect oldViewport = viewport();
    // The legend is wrapped for the page's width, then for the widget's again once the plot is
    // painted.
    fitLegend(plotArea.width());
    painter.save();
    painter.translate(plotArea.topLeft());
    toPainter(&painter, plotArea.width(), plotArea.height());
    painter.restore();
    setViewport(oldViewport);
    fitLegend(width());
    // Drawing on the page lays the chart out for its width, which recomputes points and label
    // groups; this replot brings back the screen's.
    replot(rpQueuedReplot);

    // The figures and the events of the range shown, on the pages after.
    const QFont textFont(font().family(), 9);
    const QFont boldFont(font().family(), 9, QFont::Bold);
    const int line = QFontMetrics(textFont, &writer).height() + 3;
    int y = 0;
    // Leaves the title font set and y below the heading, so whoever calls it must choose the text
    // font again before drawing.
    const auto newPage = [&](const QString &heading) {
        writer.newPage();
        painter.setFont(titleFont);
        const QRect box = painter.boundingRect(area, Qt::AlignLeft | Qt::TextWordWrap, heading);
        painter.drawText(area, Qt::AlignLeft | Qt::TextWordWrap, heading);
        y = box.height() + 10;
    };
    newPage(QStringLiteral("Statistiques de la vue"));
    if (!statistics.isEmpty()) {
        // The curve's name gets what the longest one needs, the figures share the rest.
        QFontMetrics metrics(boldFont, &writer);
        int nameWidth = 0;
        for (const QStringList &row : statistics)
            nameWidth = std::max(nameWidth, metrics.horizontalAdvance(row.value(0)) + 16);
        // The first row sets the number of columns. A shorter row gives empty cells, as value()
        // returns an empty string past the end.
        const int columns = int(statistics.first().size());
        // With 770 to fill, names of 130 and five columns, each figure gets 640 / 4 = 160. A table
        // of names alone avoids the division by zero.
        const int rest = columns > 1 ? (area.width() - nameWidth) / (columns - 1) : 0;
        for (qsizetype r = 0; r < statistics.size(); ++r) {
            painter.setFont(r == 0 ? boldFont : textFont);
            int x = 0;
            for (int c = 0; c < columns; ++c) {
                const int w = c == 0 ? nameWidth : rest;
                const QRect cell(x, y, w - 6, line);
                painter.drawText(
                        cell, Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight),
                        QFontMetrics(painter.font(), &writer)
                                .elidedText(statistics[r].value(c), Qt::ElideRight, cell.width()));
                x += w;
            }
            y += line;
        }
    }
    y += line;
    painter.setFont(titleFont);
    painter.drawText(QRect(0, y, area.width(), line + 4), Qt::AlignLeft,
                     QStringLiteral("Évènements de la vue"));
    y += line + 8;
    painter.setFont(textFont);
    if (events.isEmpty()) {
        painter.drawText(QRect(0, y, area.width(), line), Qt::AlignLeft,
                         QStringLiteral("Aucun évènement sur la vue."));
    }
    for (const QString &event : events) {
        // Measured with wrapping before it is drawn, so an event that does not fit moves whole to
        // the next page.
        const QRect box = painter.boundingRect(QRect(0, 0, area.width(), area.height()),
                                               Qt::AlignLeft | Qt::TextWordWrap, event);
        if (y + box.height() > area.height()) {
            newPage(QStringLiteral("Évènements de la vue (suite)"));
            painter.setFont(textFont);
        }
        painter.drawText(QRect(0, y, area.width(), box.height()), Qt::AlignLeft | Qt::TextWordWrap,
                         event);
        y += box.height() + 2;
    }
    return painter.end();
}

void TrendChart::updateTimeFormat(const QCPRange &range)
{
    const QDateTime lower = QCPAxisTickerDateTime::keyToDateTime(range.lower).toLocalTime();
    const QDateTime upper = QCPAxisTickerDateTime::keyToDateTime(range.upper).toLocalTime();
    // Below ten minutes the labels need seconds. The date is added on a second line when the two
    // edges fall on different local days, even for a short range across midnight.
    QString format = range.size() < 600 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    if (lower.date() != upper.date())
        format += QStringLiteral("\ndd/MM/yyyy");
    m_timeTicker->setDateTimeFormat(format);
}

void TrendChart::resizeEvent(QResizeEvent *event)
{
    fitLegend(event->size().width());
    // QCustomPlot draws everything again at each resize; the labels around
    // the chart can resize it several times in one turn (a log shown, its
    // figures set): one draw, once the layout has settled.
    setViewport(rect());
    replot(rpQueuedReplot);
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    const bool band = event->button() == Qt::RightButton
            || (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier);
    // Must come before the base handler, which begins either a drag or a selection according to
    // this mode. Each press sets it anew, so a plain left press after a zoom drags again.
    setSelectionRectMode(band ? QCP::srmZoom : QCP::srmNone);
    QCustomPlot::mousePressEvent(event);
}

bool TrendChart::inPlot(const QPoint &pos) const
{
    return axisRect()->rect().contains(pos) || m_outputRect->rect().contains(pos);
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    QCustomPlot::mouseMoveEvent(event);
    if (inPlot(event->pos())) {
        // The upper axis serves for both panes, as their edges are aligned and their ranges kept
        // equal.
        const double time = xAxis->pixelToCoord(event->pos().x());
        setCursorLine(time);
        emit cursorMoved(time);
        const QString tip = labelTipAt(event->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPosition().toPoint(), tip, this);
    } else {
        // NaN stands for "no time under the mouse", in setCursorLine() and in the signal alike.
        setCursorLine(qQNaN());
        emit cursorMoved(qQNaN());
    }
}

void TrendChart::leaveEvent(QEvent *event)
{
    QCustomPlot::leaveEvent(event);
    setCursorLine(qQNaN());
    emit cursorMoved(qQNaN());
}

void TrendChart::setCursorLine(double time)
{
    const bool shown = !std::isnan(time);
    // Already hidden: spares a redraw at each move outside the panes.
    if (!shown && !m_cursorLines[0]->visible())
        return;
    for (QCPItemStraightLine *line : m_cursorLines) {
        line->setVisible(shown);
        if (shown) {
            // Each line needs two distinct points at one time; the ends of its own pane's value
            // range serve.
            const QCPRange values = line->point1->valueAxis()->range();
            line->point1->setCoords(time, values.lower);
            line->point2->setCoords(time, values.upper);
        }
    }
    // The layer has its own buffer, so the curves are not drawn again.
    m_cursorLines[0]->layer()->replot();
}
