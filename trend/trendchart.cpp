#include "trend/trendchart.h"

#include <cmath>

using namespace trend;

namespace {

const QString shadeLayer = QStringLiteral("grid");
const QString cursorLayer = QStringLiteral("overlay");

QColor refusedColor()
{
    return QColor(0xb0, 0x00, 0x60);
}

QColor doneColor()
{
    return QColor(0x40, 0x40, 0x40);
}

// Where a request's label sits, as a fraction of the plot's height from the
// top, so that labels of different kinds at one time do not overlap.
double labelRow(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Mode:
        return 0.02;
    case RequestKind::Setpoint:
        return 0.07;
    case RequestKind::Output:
        return 0.12;
    }
    return 0.02;
}

QCPRange padded(const Span &span)
{
    const double size = span.end - span.start;
    const double pad = size > 0 ? size * 0.05 : std::max(1.0, std::abs(span.start) * 0.05);
    return QCPRange(span.start - pad, span.end + pad);
}

} // namespace

QColor TrendChart::colorOf(Curve curve)
{
    switch (curve) {
    case Curve::ProcessValue:
        return QColor(0xd6, 0x27, 0x28);
    case Curve::WorkingSetpoint:
        return QColor(0x1f, 0x77, 0xb4);
    case Curve::TargetSetpoint:
        return QColor(0x17, 0xbe, 0xcf);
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

TrendChart::TrendChart(QWidget *parent) : QCustomPlot(parent)
{
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    setNoAntialiasingOnDrag(true);
    // The cursor line is redrawn alone as the mouse moves.
    layer(cursorLayer)->setMode(QCPLayer::lmBuffered);

    QCPAxisRect *rect = axisRect();
    rect->setRangeDragAxes(xAxis, nullptr);
    rect->setRangeZoomAxes(xAxis, nullptr);
    rect->setRangeZoomFactor(0.85, 1.0);

    m_timeTicker = QSharedPointer<QCPAxisTickerDateTime>::create();
    m_timeTicker->setDateTimeSpec(Qt::LocalTime);
    m_timeTicker->setTickCount(8);
    xAxis->setTicker(m_timeTicker);
    yAxis->setLabel(QStringLiteral("°C"));
    yAxis2->setLabel(QStringLiteral("%"));
    yAxis2->setVisible(true);
    xAxis2->setVisible(true);
    xAxis2->setTicks(false);
    xAxis2->setTickLabels(false);
    connect(xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) {
                updateTimeFormat(range);
                xAxis2->setRange(range);
                if (m_settingRange)
                    return;
                fitValueAxes();
                emit viewChangedByUser();
            });

    for (Curve curve : curves) {
        QCPGraph *graph = addGraph(xAxis, isOutputCurve(curve) ? yAxis2 : yAxis);
        graph->setName(curveName(curve));
        graph->setPen(QPen(colorOf(curve), 2));
        graph->setAdaptiveSampling(true);
        m_graphs[size_t(curve)] = graph;
    }
    m_manualEntry = addGraph();
    m_manualEntry->setName(QStringLiteral("Mode manuel"));
    m_manualEntry->setPen(Qt::NoPen);
    m_manualEntry->setBrush(manualShade());

    for (size_t i = 0; i < m_markerDots.size(); ++i) {
        const bool refused = i >= 2;
        QCPGraph *dots = addGraph(xAxis, i % 2 ? yAxis2 : yAxis);
        dots->setLineStyle(QCPGraph::lsNone);
        dots->setScatterStyle(QCPScatterStyle(
                refused ? QCPScatterStyle::ssCross : QCPScatterStyle::ssTriangleInverted,
                refused ? refusedColor() : doneColor(), refused ? refusedColor() : doneColor(), 9));
        dots->removeFromLegend();
        m_markerDots[i] = dots;
    }

    // The legend runs in a row under the plot, where it hides no curve.
    legend->setVisible(true);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(6);
    legend->setBorderPen(Qt::NoPen);
    legend->setSelectableParts(QCPLegend::spNone);
    plotLayout()->addElement(1, 0, legend);
    plotLayout()->setRowStretchFactor(1, 0.001);
    legend->setMargins(QMargins(6, 0, 6, 4));
    connect(this, &QCustomPlot::legendClick, this,
            [this](QCPLegend *, QCPAbstractLegendItem *item, QMouseEvent *) {
                toggleLegendItem(item);
            });
    connect(this, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *event) {
        if (!legend->outerRect().contains(event->pos()))
            emit resetRequested();
    });

    m_cursorLine = new QCPItemStraightLine(this);
    m_cursorLine->setLayer(cursorLayer);
    m_cursorLine->setPen(QPen(QColor(0, 0, 0, 120), 1, Qt::DashLine));
    m_cursorLine->setVisible(false);

    updateTimeFormat(xAxis->range());
}

void TrendChart::setModel(const TrendModel *model)
{
    m_model = model;
    for (Curve curve : curves)
        graphOf(curve)->data()->clear();
    for (QCPGraph *dots : m_markerDots)
        dots->data()->clear();
    clearItems();
    m_drawnPoints = 0;
    m_drawnMarkers = 0;
    if (!m_model)
        return;
    // All at once: one sorted copy per curve instead of one insertion per point.
    const QList<double> &times = m_model->times();
    for (Curve curve : curves)
        graphOf(curve)->setData(times, m_model->values(curve), true);
    m_drawnPoints = times.size();
    sync();
}

void TrendChart::sync()
{
    if (!m_model)
        return;
    const QList<double> &times = m_model->times();
    for (qsizetype i = m_drawnPoints; i < times.size(); ++i) {
        for (Curve curve : curves)
            graphOf(curve)->addData(times[i], m_model->values(curve)[i]);
    }
    m_drawnPoints = times.size();

    const QList<Span> &periods = m_model->manualPeriods();
    if (!m_periodRects.isEmpty() && m_periodRects.size() <= periods.size())
        m_periodRects.last()->bottomRight->setCoords(periods[m_periodRects.size() - 1].end, 1);
    for (qsizetype i = m_periodRects.size(); i < periods.size(); ++i)
        addPeriod(periods[i]);

    const QList<Marker> &markers = m_model->markers();
    for (qsizetype i = m_drawnMarkers; i < markers.size(); ++i)
        addMarker(markers[i]);
    m_drawnMarkers = markers.size();
}

void TrendChart::addPeriod(const Span &period)
{
    auto rect = new QCPItemRect(this);
    rect->setLayer(shadeLayer);
    rect->setClipToAxisRect(true);
    for (QCPItemPosition *corner : {rect->topLeft, rect->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    rect->topLeft->setCoords(period.start, 0);
    rect->bottomRight->setCoords(period.end, 1);
    rect->setPen(Qt::NoPen);
    rect->setBrush(manualShade());
    rect->setSelectable(false);
    rect->setVisible(m_manualShown);
    m_periodRects.append(rect);
}

void TrendChart::addMarker(const Marker &marker)
{
    const QColor color = marker.accepted() ? doneColor() : refusedColor();
    auto line = new QCPItemStraightLine(this);
    line->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
    line->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
    line->point1->setCoords(marker.time, 0);
    line->point2->setCoords(marker.time, 1);
    line->setPen(QPen(color, 1, marker.accepted() ? Qt::DotLine : Qt::DashLine));
    line->setSelectable(false);

    auto label = new QCPItemText(this);
    label->setClipToAxisRect(true);
    label->position->setTypeX(QCPItemPosition::ptPlotCoords);
    label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    label->position->setCoords(marker.time, labelRow(marker.kind));
    label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setPadding(QMargins(3, 1, 3, 1));
    label->setText(marker.text());
    label->setColor(color);
    label->setBrush(QColor(255, 255, 255, 200));
    label->setSelectable(false);
    m_markerItems << line << label;

    if (marker.kind != RequestKind::Mode) {
        const size_t which = (marker.accepted() ? 0 : 2) + (marker.kind == RequestKind::Output);
        m_markerDots[which]->addData(marker.time, marker.value);
    }
}

void TrendChart::clearItems()
{
    for (QCPItemRect *rect : std::as_const(m_periodRects))
        removeItem(rect);
    for (QCPAbstractItem *item : std::as_const(m_markerItems))
        removeItem(item);
    m_periodRects.clear();
    m_markerItems.clear();
}

void TrendChart::showTimes(double lower, double upper)
{
    if (upper <= lower) {
        // A single reading still gets a readable minute around it.
        lower -= 30;
        upper += 30;
    }
    m_settingRange = true;
    xAxis->setRange(lower, upper);
    m_settingRange = false;
    fitValueAxes();
}

void TrendChart::fitValueAxes()
{
    if (!m_model)
        return;
    const QCPRange times = xAxis->range();
    std::optional<Span> left, right;
    for (Curve curve : curves) {
        if (!isCurveShown(curve))
            continue;
        const std::optional<Span> range = m_model->valueRange(curve, times.lower, times.upper);
        if (!range)
            continue;
        std::optional<Span> &side = isOutputCurve(curve) ? right : left;
        if (!side)
            side = range;
        side->start = std::min(side->start, range->start);
        side->end = std::max(side->end, range->end);
    }
    if (left)
        yAxis->setRange(padded(*left));
    if (right)
        yAxis2->setRange(padded(*right));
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
    fitValueAxes();
}

void TrendChart::setManualShadingShown(bool shown)
{
    m_manualShown = shown;
    for (QCPItemRect *rect : std::as_const(m_periodRects))
        rect->setVisible(shown);
    if (QCPPlottableLegendItem *item = legend->itemWithPlottable(m_manualEntry))
        item->setTextColor(shown ? Qt::black : Qt::gray);
}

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

void TrendChart::updateTimeFormat(const QCPRange &range)
{
    const QDateTime lower = QCPAxisTickerDateTime::keyToDateTime(range.lower).toLocalTime();
    const QDateTime upper = QCPAxisTickerDateTime::keyToDateTime(range.upper).toLocalTime();
    QString format = range.size() < 600 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    if (lower.date() != upper.date())
        format += QStringLiteral("\ndd/MM/yyyy");
    m_timeTicker->setDateTimeFormat(format);
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    const bool band = event->button() == Qt::RightButton
            || (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier);
    setSelectionRectMode(band ? QCP::srmZoom : QCP::srmNone);
    QCustomPlot::mousePressEvent(event);
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    QCustomPlot::mouseMoveEvent(event);
    if (axisRect()->rect().contains(event->pos())) {
        const double time = xAxis->pixelToCoord(event->pos().x());
        setCursorLine(time);
        emit cursorMoved(time);
    } else {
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
    if (!shown && !m_cursorLine->visible())
        return;
    m_cursorLine->setVisible(shown);
    if (shown) {
        m_cursorLine->point1->setCoords(time, yAxis->range().lower);
        m_cursorLine->point2->setCoords(time, yAxis->range().upper);
    }
    m_cursorLine->layer()->replot();
}
