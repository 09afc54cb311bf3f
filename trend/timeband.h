#pragma once

#include <QBrush>
#include <QString>

class QCPItemRect;
class QCustomPlot;

namespace trend {

// A shaded period across the whole height of the plot's axis rectangle,
// from one time to another, drawn behind the curves on the given layer:
// manual periods, link losses, program holds and alarms all look alike.
QCPItemRect *newTimeBand(QCustomPlot *plot, double from, double to, const QBrush &brush,
                         const QString &layer = QStringLiteral("grid"));

} // namespace trend
