#pragma once

#include "program/program.h"

#include <QList>
#include <QString>

#include <optional>

// Runs a program: a pure function of the program, the time it has run and
// the process value, which the session calls once per cycle. It owns no
// clock and no port: the caller says how long passed and what was measured,
// and writes the setpoint it gets back.
namespace program {

struct RunState
{
    qsizetype segment = 0;
    double segmentStart = 0.0; // °C: the setpoint the segment began from
    double timeInSegment = 0.0; // s the segment's clock has run
    double timeHeld = 0.0; // s the program waited for the process, in all
    bool held = false; // the process is outside the holdback band
    double holdSeconds = 0.0; // s of the hold under way, or of the last one
    bool overrun = false; // the hold under way passed its "duree_max"
    bool holdLifted = false; // "au_dela": "continuer" lifted the segment's holdback
    bool suspended = false;
    bool ended = false;
    bool abandoned = false; // ended by "abandon", not by its last segment
    bool operator==(const RunState &) const = default;
};

struct RunEvent
{
    enum class Kind { SegmentStarted, Held, Released, HoldOverrun, Ended };
    Kind kind = Kind::SegmentStarted;
    qsizetype segment = 0;
    bool operator==(const RunEvent &) const = default;
};

struct Advance
{
    RunState state;
    QList<RunEvent> events;
};

// Segment `index`; past the last, the "fin" with "maintenir" that a
// program without one ends with.
const Segment &segmentAt(const Program &program, qsizetype index);

// The segment's length in seconds once it begins from startValue: 0 for a
// step and the end.
double durationOf(const Segment &segment, double startValue);
// The setpoint the segment leaves to the next one.
double endValueOf(const Segment &segment, double startValue);

// A program begins where the process is, not with a jump; steps at its head
// are taken at once.
Advance start(const Program &program, double processValue);

// `seconds` more of running, the process measured at `processValue` now
// (none when the link gave no value: no holdback then). While the value is
// outside the band of the segment's holdback, the clock stops and the
// setpoint stays.
Advance advance(const Program &program, const RunState &state, double seconds,
                std::optional<double> processValue);

// The segment is finished as if its time had run: its end value is where
// the next one starts.
Advance skip(const Program &program, const RunState &state);
RunState suspend(const RunState &state);
RunState resume(const RunState &state);

// The program's setpoint now.
double setpointOf(const Program &program, const RunState &state);
// Seconds until the end, if nothing holds.
double timeLeft(const Program &program, const RunState &state);
double timeLeftInSegment(const Program &program, const RunState &state);

// True when the value lies outside the holdback band around setpoint.
bool outside(const Holdback &holdback, double setpoint, double value);
// A hold releases only this far inside the band, so that a process on its
// edge does not hold and release at every reading: 10 % of the band, at
// least 0.1 °C (and at most half the band).
double releaseMargin(const Holdback &holdback);

// The end action now, whatever segment the run stands in.
Advance abandon(const Program &program, const RunState &state);

// How far the setpoint may jump on a resume: the segment's holdback band,
// else 5 °C. Beyond it the setpoint is ramped.
double resumeTolerance(const Program &program, qsizetype index);
constexpr double defaultResumeRate = 5.0; // °C/min, where a segment has no rate
// The rate of segment `index` (a ramp's own, in a time its mean rate),
// else defaultResumeRate.
double rateOf(const Program &program, const RunState &state);

// The setpoint ahead of now, as it will be if nothing holds: the corners of
// the profile, seconds from now, and where each segment begins.
struct PlanPoint
{
    double seconds = 0.0;
    double setpoint = 0.0;
};
struct Plan
{
    QList<PlanPoint> points;
    QList<PlanPoint> boundaries; // at each segment's beginning ahead
    double totalSeconds = 0.0;
};
Plan planOf(const Program &program, const RunState &state);

// French texts of the run, for the monitor, the journal and the views.
QString segmentLabel(const Program &program, qsizetype index); // "segment 2 (palier)"
// "en cours", "en attente", "suspendu", "terminé", "abandonné"
QString stateText(const RunState &state);
QString eventText(const Program &program, const RunEvent &event);
// The end of a run ended by "abandon": "Programme « … » abandonné : …".
QString abandonedText(const Program &program, const RunEvent &event);
QString endActionText(const Segment &end);

} // namespace program
