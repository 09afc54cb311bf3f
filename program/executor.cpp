/*
 * Moves a run through a program's segments and derives from the same state the setpoint, the time
 * left, the plan ahead and the French texts. start gives the first RunState; the caller keeps it,
 * passes it to advance, skip, suspend, resume or abandon, and takes back a changed copy, with
 * events where segments or holds change. Every entry into a segment goes through enter, which
 * resets the segment's clock and hold flags. The functions keep nothing between calls, so the
 * state must be used with the program it was made from.
 */
#include "program/executor.h"

#include <algorithm>
#include <cmath>

namespace program {

const Segment &segmentAt(const Program &program, qsizetype index)
{
    // Static because a reference to it is returned. A negative index gives this end too, so
    // callers can step past the last segment without a bounds check.
    static const Segment implicitEnd = [] {
        Segment end;
        end.kind = SegmentKind::End;
        return end;
    }();
    return index >= 0 && index < program.segments.size() ? program.segments.at(index) : implicitEnd;
}

namespace {

// Six significant digits without trailing zeros: 850.0 reads "850" and 12.50 reads "12.5".
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// Enters segment `index`; steps go through at once and the end ends.
void enter(const Program &program, RunState &state, qsizetype index, double startValue,
           QList<RunEvent> &events)
{
    // Ends for any program, since index grows at each step and past the last segment segmentAt
    // gives an end. timeHeld is left alone because it counts over the whole run; suspended is left
    // to the callers.
    for (;;) {
        state.segment = index;
        state.segmentStart = startValue;
        state.timeInSegment = 0.0;
        state.held = false;
        state.overrun = false;
        state.holdLifted = false;
        const Segment &segment = segmentAt(program, index);
        if (segment.kind == SegmentKind::End) {
            state.ended = true;
            // The index equals the number of segments when the program has no end of its own;
            // segmentAt still resolves it for the texts.
            events.append({RunEvent::Kind::Ended, index});
            return;
        }
        events.append({RunEvent::Kind::SegmentStarted, index});
        if (segment.kind != SegmentKind::Step)
            return;
        // The step's target becomes the start of what follows: steps to 100 and 200 before a dwell
        // give three SegmentStarted events in one call, and the dwell holds 200.
        startValue = segment.target;
        ++index;
    }
}

} // namespace

// A ramp's rate goes before its duration, and the length depends on where the ramp starts: from 20
// to 620 °C at 10 °C/min it is 600 / 10 * 60 = 3600 s, but from 320 °C only 1800 s.
double durationOf(const Segment &segment, double startValue)
{
    switch (segment.kind) {
    case SegmentKind::Ramp:
        if (segment.rate)
            return std::abs(segment.target - startValue) / *segment.rate * 60.0;
        return double(segment.durationSeconds.value_or(0));
    case SegmentKind::Dwell:
        return double(segment.durationSeconds.value_or(0));
    case SegmentKind::Step:
    case SegmentKind::End:
        break;
    }
    return 0.0;
}

// A dwell, and an end that sets no setpoint, hand on the value they began from.
double endValueOf(const Segment &segment, double startValue)
{
    switch (segment.kind) {
    case SegmentKind::Ramp:
    case SegmentKind::Step:
        return segment.target;
    case SegmentKind::End:
        if (segment.action == EndAction::Setpoint)
            return segment.value;
        break;
    case SegmentKind::Dwell:
        break;
    }
    return startValue;
}

// A value exactly on the edge is still inside. With a setpoint of 800 and a deviation of 5, Above
// holds at 805.1 but not at 805, and does not hold for a value that is too low.
bool outside(const Holdback &holdback, double setpoint, double value)
{
    switch (holdback.sense) {
    case HoldbackSense::Above:
        return value > setpoint + holdback.deviation;
    case HoldbackSense::Below:
        return value < setpoint - holdback.deviation;
    case HoldbackSense::Band:
        break;
    }
    return std::abs(value - setpoint) > holdback.deviation;
}

Advance start(const Program &program, double processValue)
{
    Advance result;
    // An empty program ends at once here, with an Ended event for index 0.
    enter(program, result.state, 0, processValue, result.events);
    return result;
}

Advance advance(const Program &program, const RunState &state, double seconds,
                std::optional<double> processValue)
{
    // All changes go to this copy; an ended or suspended run comes back as it was, with no events.
    Advance result{state, {}};
    RunState &now = result.state;
    if (now.ended || now.suspended)
        return result;
    // The value measured now against the setpoint it was following: once a
    // call, since a segment begun inside the call was never followed.
    const std::optional<Holdback> holdback = holdbackOf(program, now.segment);
    // A negative time counts as none, so the clock cannot run backwards.
    double remaining = std::max(seconds, 0.0);
    if (holdback && !now.holdLifted && processValue) {
        const double setpoint = setpointOf(program, now);
        // A hold starts at the full band and releases at a narrower one. With a deviation of 5 the
        // margin is 0.5: around 800 a Band hold starts above 805 and releases at 804.5 or below.
        Holdback release = *holdback;
        release.deviation -= releaseMargin(*holdback);
        const bool out = now.held ? outside(release, setpoint, *processValue)
                                  : outside(*holdback, setpoint, *processValue);
        if (out) {
            // holdSeconds restarts with each hold, while timeHeld goes on adding up. The whole
            // time of the call counts as waiting, also in the call that starts the hold.
            if (!now.held) {
                result.events.append({RunEvent::Kind::Held, now.segment});
                now.holdSeconds = 0.0;
            }
            now.held = true;
            now.timeHeld += remaining;
            now.holdSeconds += remaining;
            // Goes on only in the call where the limit is reached. With a limit of 600 s and calls
            // of 2 s that is the 300th, since 600 < 600 is false; overrun then keeps the event
            // from being repeated.
            if (!holdback->maxSeconds || now.overrun
                || now.holdSeconds < double(*holdback->maxSeconds))
                return result;
            now.overrun = true;
            result.events.append({RunEvent::Kind::HoldOverrun, now.segment});
            if (holdback->overrun == HoldOverrun::Wait)
                return result;
            if (holdback->overrun == HoldOverrun::Abandon) {
                // The events are appended, so HoldOverrun comes before the Ended of the abandoned
                // run.
                Advance ended = abandon(program, now);
                result.events += ended.events;
                result.state = ended.state;
                return result;
            }
            // Lifted for the rest of the segment: the time spent waiting stays spent.
            now.holdLifted = true;
            // This time was already counted in timeHeld. The code below still runs, to release the
            // hold, but the segment's clock does not move in this call.
            remaining = 0.0;
        }
    }
    // Clearing overrun lets a later hold in the same segment report its own overrun. holdSeconds
    // is kept, as the length of the last hold.
    if (now.held) {
        now.held = false;
        now.overrun = false;
        result.events.append({RunEvent::Kind::Released, now.segment});
    }
    // Time left over from a segment goes to the next: with 4 s left and 10 s to run, the next one
    // begins with 6 s on its clock. When the time runs out exactly, the next segment starts in
    // this same call.
    for (;;) {
        const Segment &segment = segmentAt(program, now.segment);
        const double left = durationOf(segment, now.segmentStart) - now.timeInSegment;
        if (remaining < left) {
            now.timeInSegment += remaining;
            return result;
        }
        remaining -= std::max(left, 0.0);
        // The end value is worked out from the old segmentStart before enter overwrites it.
        enter(program, now, now.segment + 1, endValueOf(segment, now.segmentStart), result.events);
        if (now.ended)
            return result;
    }
}

double releaseMargin(const Holdback &holdback)
{
    // Deviations of 5, 0.5 and 0.1 give margins of 0.5, 0.1 and 0.05. The cap at half keeps the
    // release band from shrinking to nothing when the deviation is small.
    return std::min(std::max(0.1, holdback.deviation * 0.1), holdback.deviation / 2);
}

Advance abandon(const Program &program, const RunState &state)
{
    Advance result{state, {}};
    if (state.ended)
        return result;
    RunState &now = result.state;
    // Taken before enter changes the segment, so an end that keeps the setpoint keeps the present
    // one: halfway through a ramp from 20 to 620 °C the run ends at 320 °C.
    const double setpoint = setpointOf(program, now);
    const qsizetype last = program.segments.size() - 1;
    const bool ownEnd = last >= 0 && program.segments.at(last).kind == SegmentKind::End;
    // Jumps to the program's own last end if it has one, else just past the last segment, where
    // segmentAt gives the implicit end.
    enter(program, now, ownEnd ? last : program.segments.size(), setpoint, result.events);
    now.held = false;
    now.suspended = false;
    now.abandoned = true;
    return result;
}

double resumeTolerance(const Program &program, qsizetype index)
{
    const std::optional<Holdback> holdback = holdbackOf(program, index);
    return holdback ? holdback->deviation : 5.0;
}

// A ramp given in time uses its mean rate: 20 to 620 °C in 3600 s is 10 °C/min. A ramp that goes
// nowhere or takes no time has no usable rate and gets the default.
double rateOf(const Program &program, const RunState &state)
{
    const Segment &segment = segmentAt(program, state.segment);
    if (segment.kind != SegmentKind::Ramp)
        return defaultResumeRate;
    if (segment.rate)
        return *segment.rate;
    const double duration = durationOf(segment, state.segmentStart);
    const double rate = duration > 0.0
            ? std::abs(segment.target - state.segmentStart) / duration * 60.0
            : 0.0;
    return rate > 0.0 ? rate : defaultResumeRate;
}

// enter does not touch suspended, so a suspended run that skips stays suspended in the next
// segment.
Advance skip(const Program &program, const RunState &state)
{
    Advance result{state, {}};
    if (state.ended)
        return result;
    const Segment &segment = segmentAt(program, state.segment);
    enter(program, result.state, state.segment + 1, endValueOf(segment, state.segmentStart),
          result.events);
    return result;
}

RunState suspend(const RunState &state)
{
    RunState suspended = state;
    // An ended run cannot be suspended; it comes back with the flag off.
    suspended.suspended = !state.ended;
    return suspended;
}

RunState resume(const RunState &state)
{
    RunState resumed = state;
    resumed.suspended = false;
    return resumed;
}

double setpointOf(const Program &program, const RunState &state)
{
    const Segment &segment = segmentAt(program, state.segment);
    switch (segment.kind) {
    case SegmentKind::Ramp: {
        // A ramp without length is already at its target, and returning early avoids a division by
        // zero. Otherwise the setpoint follows the share of time run: 900 s of 3600 s from 20 to
        // 620 °C gives 170 °C.
        const double duration = durationOf(segment, state.segmentStart);
        if (duration <= 0.0)
            return segment.target;
        const double share = std::clamp(state.timeInSegment / duration, 0.0, 1.0);
        return state.segmentStart + (segment.target - state.segmentStart) * share;
    }
    case SegmentKind::Step:
        return segment.target;
    case SegmentKind::End:
        return endValueOf(segment, state.segmentStart);
    case SegmentKind::Dwell:
        break;
    }
    return state.segmentStart;
}

double timeLeftInSegment(const Program &program, const RunState &state)
{
    if (state.ended)
        return 0.0;
    const Segment &segment = segmentAt(program, state.segment);
    return std::max(durationOf(segment, state.segmentStart) - state.timeInSegment, 0.0);
}

double timeLeft(const Program &program, const RunState &state)
{
    const Plan plan = planOf(program, state);
    return plan.totalSeconds;
}

// Walks the segments ahead, handing each one's end value to the next as its start. A fresh ramp
// from 20 to 620 °C in 3600 s, then a dwell of 1800 s, gives points (0, 20), (3600, 620) and
// (5400, 620), boundaries at 3600 and 5400, and a total of 5400 s.
Plan planOf(const Program &program, const RunState &state)
{
    Plan plan;
    plan.points.append({0.0, setpointOf(program, state)});
    if (state.ended)
        return plan;
    double at = timeLeftInSegment(program, state);
    const Segment &current = segmentAt(program, state.segment);
    double value = endValueOf(current, state.segmentStart);
    plan.points.append({at, value});
    // The index may equal the number of segments, so that a program without its own end still gets
    // a boundary for the implicit one.
    for (qsizetype index = state.segment + 1; index <= program.segments.size(); ++index) {
        const Segment &segment = segmentAt(program, index);
        plan.boundaries.append({at, value});
        if (segment.kind == SegmentKind::End) {
            // An end that sets another value adds a second point at the same time, a vertical edge
            // in the profile; a step does so too.
            if (endValueOf(segment, value) != value)
                plan.points.append({at, endValueOf(segment, value)});
            break;
        }
        at += durationOf(segment, value);
        value = endValueOf(segment, value);
        plan.points.append({at, value});
    }
    plan.totalSeconds = at;
    return plan;
}

QString segmentLabel(const Program &program, qsizetype index)
{
    return QStringLiteral("segment %1 (%2)")
            .arg(index + 1)
            .arg(keyOf(segmentAt(program, index).kind));
}

QString stateText(const RunState &state)
{
    // The order matters, since flags can be set together: an abandoned run is also ended, and a
    // run suspended during a hold keeps held but reads "suspendu".
    if (state.ended)
        return state.abandoned ? QStringLiteral("abandonné") : QStringLiteral("terminé");
    if (state.suspended)
        return QStringLiteral("suspendu");
    if (state.held)
        return QStringLiteral("en attente");
    return QStringLiteral("en cours");
}

QString endActionText(const Segment &end)
{
    switch (end.action) {
    case EndAction::Setpoint:
        return QStringLiteral("consigne à %1 °C").arg(number(end.value));
    case EndAction::Manual:
        return QStringLiteral("passage en Manuel à %1 % de puissance").arg(number(end.power));
    case EndAction::Keep:
        break;
    }
    return QStringLiteral("consigne maintenue");
}

QString eventText(const Program &program, const RunEvent &event)
{
    const Segment &segment = segmentAt(program, event.segment);
    const QString label = segmentLabel(program, event.segment);
    switch (event.kind) {
    case RunEvent::Kind::SegmentStarted: {
        QString what;
        // The rate is named when there is one, as durationOf goes by it first. The last branch is
        // for steps: enter reports an end as Ended, not as SegmentStarted.
        if (segment.kind == SegmentKind::Ramp)
            what = segment.rate
                    ? QStringLiteral("rampe vers %1 °C à %2 °C/min")
                              .arg(number(segment.target), number(*segment.rate))
                    : QStringLiteral("rampe vers %1 °C en %2")
                              .arg(number(segment.target), durationText(*segment.durationSeconds));
        else if (segment.kind == SegmentKind::Dwell)
            what = QStringLiteral("palier de %1").arg(durationText(*segment.durationSeconds));
        else
            what = QStringLiteral("saut à %1 °C").arg(number(segment.target));
        return QStringLiteral("Programme « %1 » : %2, %3.").arg(program.name, label, what);
    }
    case RunEvent::Kind::Held:
        return QStringLiteral("Programme « %1 » : en attente au %2, la mesure est hors de la "
                              "bande de maintien.")
                .arg(program.name, label);
    case RunEvent::Kind::Released:
        return QStringLiteral("Programme « %1 » : la mesure est revenue dans la bande, le %2 "
                              "reprend.")
                .arg(program.name, label);
    case RunEvent::Kind::HoldOverrun: {
        const std::optional<Holdback> holdback = holdbackOf(program, event.segment);
        const QString limit = durationText(holdback ? holdback->maxSeconds.value_or(0) : 0);
        const HoldOverrun what = holdback ? holdback->overrun : HoldOverrun::Wait;
        return QStringLiteral("Programme « %1 » : maintien dépassé au %2 (plus de %3 hors de la "
                              "bande) ; %4.")
                .arg(program.name, label, limit,
                     what == HoldOverrun::Abandon ? QStringLiteral("le programme est abandonné")
                             : what == HoldOverrun::Continue
                             ? QStringLiteral("le maintien est levé, le segment continue")
                             : QStringLiteral("le programme attend toujours"));
    }
    // An abandoned run sends this same kind of event and would read "terminé" here; the caller
    // must look at RunState::abandoned and use abandonedText instead.
    case RunEvent::Kind::Ended:
        break;
    }
    return QStringLiteral("Programme « %1 » terminé : %2.")
            .arg(program.name, endActionText(segment));
}

QString abandonedText(const Program &program, const RunEvent &event)
{
    return QStringLiteral("Programme « %1 » abandonné : %2.")
            .arg(program.name, endActionText(segmentAt(program, event.segment)));
}

} // namespace program
