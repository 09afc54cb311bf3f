#pragma once

#include "program/programpart.h"

#include <QList>
#include <QObject>
#include <QPointF>

class TrendOverlays;

// Turns each status of a run into what the "Courbes" tab draws of it: the
// planned setpoint from now on, the segments' boundaries, and the periods
// the program held, remembered from one status to the next.
class ProgramTrendFeed : public QObject
{
    Q_OBJECT

public:
    explicit ProgramTrendFeed(TrendOverlays *overlays, QObject *parent = nullptr);

    void update(const program::RunStatus &status);
    const QList<QPointF> &heldPeriods() const { return m_held; }

private:
    TrendOverlays *m_overlays;
    QList<QPointF> m_held; // x start, y end, in seconds since the epoch
    bool m_holding = false;
    bool m_wasActive = false;
};
