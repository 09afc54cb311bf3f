#pragma once

#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>

#include <deque>

// The last two hours of readings at one-minute resolution, for the retained
// <prefix>/history message: a page opened mid-run draws them at once. The
// minutes are counted on a steady clock (a clock set back does not fold
// them); each carries the wall time of its first reading, for display.
// Pure: no clock, no broker.
class MinuteHistory
{
public:
    static constexpr int maxMinutes = 120;

    explicit MinuteHistory(qint64 stepMs = 60000);

    // A new acquisition: nothing kept.
    void clear();
    // monotonicMs: since the acquisition's start, from a steady clock.
    // Returns true when the reading opens a minute (the first one
    // included): the message is due.
    bool add(qint64 monotonicMs, const QDateTime &when, const Reading &reading);

    int size() const { return int(m_minutes.size()); }

    // Compact JSON, one array per column, oldest first:
    // {"step_s":60,"t":[epoch s],"pv_min":[],"pv_max":[],"pv":[],"wsp":[]}
    // pv is the minute's last process value and wsp its last working
    // setpoint; null where the minute had no valid one.
    QByteArray json() const;

private:
    struct Minute
    {
        qint64 index = 0;
        qint64 epochSeconds = 0;
        bool hasPv = false;
        double pvMin = 0;
        double pvMax = 0;
        double pvLast = 0;
        bool hasWsp = false;
        double wspLast = 0;
    };

    const qint64 m_stepMs;
    std::deque<Minute> m_minutes;
};
