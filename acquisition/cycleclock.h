#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The two clocks of a cycle: the wall clock, which the data files carry and
// which an operator or NTP may set at any time, and a steady clock, which
// only moves forward and times everything that lasts (elapsed seconds,
// programs, holds, alarm delays).
struct CycleInstant
{
    QDateTime wall;
    qint64 monotonicMs = 0; // since the acquisition's start
};

// Where the engine takes its time; the tests drive the two apart.
struct CycleClocks
{
    std::function<QDateTime()> wall;
    std::function<qint64()> steadyMs; // any origin, never backwards

    // The system's clocks: QDateTime and a QElapsedTimer.
    static CycleClocks system();
};

namespace cycleclock {

// How far the wall clock moved against the steady one since reference (the
// wall clock's offset, wall minus steady, in ms, when last agreed): a value
// when that move exceeds one interval (a clock set by hand, a large NTP
// step), none for the small drift of a slewing clock.
std::optional<qint64> wallJumpMs(qint64 referenceOffsetMs, qint64 offsetMs, qint64 intervalMs);

// "Horloge du système modifiée de +1 j 00:00:00", "… de -01:00:00".
QString jumpText(qint64 jumpMs);

} // namespace cycleclock
