#include "trend/timeband.h"

#include <qcustomplot.h>

namespace trend {

QCPItemRect *newTimeBand(QCustomPlot *plot, double from, double to, const QBrush &brush,
                         const QString &layer)
{
    auto rect = new QCPItemRect(plot);
    rect->setLayer(layer);
    rect->setClipToAxisRect(true);
    for (QCPItemPosition *corner : {rect->topLeft, rect->bottomRight}) {
        corner->setTypeX(QCPItemPosition::ptPlotCoords);
        corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    rect->topLeft->setCoords(from, 0);
    rect->bottomRight->setCoords(to, 1);
    rect->setPen(Qt::NoPen);
    // Upright edges lose nothing on whole pixels, and a log's many bands
    // fill in half the time.
    rect->setAntialiased(false);
    rect->setBrush(brush);
    rect->setSelectable(false);
    return rect;
}

} // namespace trend
