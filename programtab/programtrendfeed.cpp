/*
 * Turns run statuses into absolute-time overlays: plan offsets are added to the status time, in
 * seconds since the epoch. Held periods accumulate across calls, so statuses must arrive in time
 * order. When a run ends, the plan empties but its held periods stay until the next run starts.
 */
#include "programtab/programtrendfeed.h"

#include "trend/trendoverlays.h"

ProgramTrendFeed::ProgramTrendFeed(TrendOverlays *overlays, QObject *parent)
    : QObject(parent), m_overlays(overlays)
{
}

void ProgramTrendFeed::update(const program::RunStatus &status)
{
    const double now = status.when.toMSecsSinceEpoch() / 1000.0;
    if (status.active && !m_wasActive) {
        m_held.clear();
        m_holding = false;
    }
    m_wasActive = status.active;

    const bool holding = status.active && status.state == QStringLiteral("en attente");
    if (holding && !m_holding)
        m_held.append({now, now});
    // The first status after a hold still moves its end, so the period closes there.
    if ((holding || m_holding) && !m_held.isEmpty())
        m_held.last().setY(now);
    m_holding = holding;

    QList<QPointF> points;
    QList<double> boundaries;
    if (status.active) {
        for (const program::PlanPoint &point : status.plan.points)
            points.append({now + point.seconds, point.setpoint});
        for (const program::PlanPoint &boundary : status.plan.boundaries)
            boundaries.append(now + boundary.seconds);
    }
    m_overlays->setPlan(points, boundaries);
    m_overlays->setHeldPeriods(m_held);
}
