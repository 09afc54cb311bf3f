/*
 * Turns successive readings into alarm states. evaluate() obtains an observation for the enabled
 * kinds, apply() holds it against the kind's delay, and change() alone moves a state, through
 * nextState(). The arrays are indexed by kind: m_watch is the working memory, m_status what is
 * presented, m_config the limits. Every duration is counted on ms, a steady clock that starts
 * again with the acquisition, while when only dates the status. The lists returned name the kinds
 * whose state or shelving changed.
 */
#include "alarms/alarmevaluator.h"

#include <cmath>
#include <limits>

namespace alarms {

namespace {

// Stands for "no value": given it, change() leaves the value and current value of the status as
// they were.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double secondsBetween(qint64 from, qint64 to)
{
    return (to - from) / 1000.0;
}

// For a missing reading the limit is the delay itself, in seconds; a kind that takes no threshold
// gets NaN.
double thresholdOf(Kind kind, const AlarmSettings &settings)
{
    if (kind == Kind::NoReading)
        return settings.delaySeconds;
    return takesThreshold(kind) ? settings.threshold : nan;
}

} // namespace

AlarmEvaluator::AlarmEvaluator(const AlarmConfig &config) : m_config(config)
{
    // The refused safety has no configured settings to follow, so its priority is fixed here and
    // setConfig() never touches it.
    for (Kind kind : allKinds) {
        m_status[size_t(kind)].kind = kind;
        m_status[size_t(kind)].priority
                = kind == Kind::SafetyRefused ? Priority::High : m_config[kind].priority;
    }
}

// Only kinds whose settings differ are touched; the others keep their running delays and samples.
// Disabling a kind whose alarm is up clears it.
QList<Kind> AlarmEvaluator::setConfig(const AlarmConfig &config, qint64 ms, const QDateTime &when)
{
    Q_UNUSED(ms);
    QList<Kind> changed;
    for (Kind kind : configuredKinds) {
        if (config[kind] == m_config[kind])
            continue;
        Watch &watch = m_watch[size_t(kind)];
        const bool active = watch.active && config[kind].enabled;
        if (watch.active && !active && change(kind, Event::Clear, when, nan))
            changed << kind;
        // Still active under new limits: the next reading clears it or not.
        const bool conditionOn = watch.conditionOn;
        const double conditionValue = watch.conditionValue;
        // Forgets the pending delay, the rate samples and the suppression, since they were
        // gathered under the old limits. An alarm 20 s into a 30 s delay starts again from zero.
        watch = Watch{};
        watch.active = active;
        // What another part reported still holds under new settings.
        watch.conditionOn = conditionOn;
        watch.conditionValue = conditionValue;
        AlarmStatus &status = m_status[size_t(kind)];
        status.priority = config[kind].priority;
        if (active)
            status.threshold = thresholdOf(kind, config[kind]);
        // A safe reaction now asked for: it may no longer be set aside.
        if (config[kind].safeReaction && m_shelvedUntil[size_t(kind)]) {
            m_shelvedUntil[size_t(kind)].reset();
            status.shelvedUntil = QDateTime();
            if (!changed.contains(kind))
                changed << kind;
        }
    }
    // Replaced last, because the loop finds the changed kinds by comparing with the old settings.
    m_config = config;
    return changed;
}

QList<Kind> AlarmEvaluator::evaluate(qint64 ms, const QDateTime &when, const Reading &reading)
{
    QList<Kind> changed;
    for (Kind kind : configuredKinds) {
        if (!m_config[kind].enabled)
            continue;
        bool moved = false;
        if (kind == Kind::NoReading)
            moved = noReading(ms, when, reading);
        else if (isCondition(kind)) {
            // A delay is counted on the readings' instants.
            const Watch &watch = m_watch[size_t(kind)];
            // Reapplied at each reading, so a condition reported just once can still outlast its
            // delay. With a 10 s delay, a report at 0 s and readings every 4 s, the alarm rises at
            // 12 s.
            moved = apply(kind, ms, when,
                          Observation{watch.conditionOn, !watch.conditionOn, watch.conditionValue});
        } else
            moved = apply(kind, ms, when, observe(kind, ms, reading));
        if (moved)
            changed << kind;
    }
    // Covers disabled kinds too. A shelving that runs out is noticed only here, so it ends at the
    // first reading at or after its instant.
    for (Kind kind : allKinds) {
        std::optional<qint64> &until = m_shelvedUntil[size_t(kind)];
        if (until && ms >= *until) {
            until.reset();
            m_status[size_t(kind)].shelvedUntil = QDateTime();
            if (!changed.contains(kind))
                changed << kind;
        }
    }
    return changed;
}

// Takes what another part reports, not what a reading shows. The report is remembered even while
// the kind is disabled, so enabling it later lets evaluate() raise the alarm without a new report.
bool AlarmEvaluator::condition(Kind kind, bool active, double value, const QString &note, qint64 ms,
                               const QDateTime &when)
{
    if (!isCondition(kind))
        return false;
    Watch &watch = m_watch[size_t(kind)];
    watch.conditionOn = active;
    if (std::isfinite(value))
        watch.conditionValue = value;
    if (!m_config[kind].enabled)
        return false;
    if (active)
        m_status[size_t(kind)].note = note;
    return apply(kind, ms, when, Observation{active, !active, watch.conditionValue});
}

// Empty means the reading cannot tell. Otherwise beyond and cleared may both be false: that gap is
// the hysteresis, where an alarm keeps its present state.
std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observe(Kind kind, qint64 ms,
                                                                   const Reading &reading)
{
    const AlarmSettings &settings = m_config[kind];
    const double pv = reading.processValue.number;
    switch (kind) {
    case Kind::High:
        if (!reading.processValue.isValid())
            return std::nullopt;
        // With a threshold of 100 and a hysteresis of 5, 100.5 is beyond, 94.9 clears, and
        // anything from 95 to 100 inclusive does neither.
        return Observation{pv > settings.threshold, pv < settings.threshold - settings.hysteresis,
                           pv};
    case Kind::Low:
        if (!reading.processValue.isValid())
            return std::nullopt;
        return Observation{pv<settings.threshold, pv> settings.threshold + settings.hysteresis, pv};
    case Kind::Deviation:
        return observeDeviation(ms, reading);
    case Kind::Rate:
        return observeRate(ms, reading);
    default:
        return std::nullopt;
    }
}

// The mode and target are recorded before the validity check further down, so a step that arrives
// with an unreadable process value still starts the suppression.
std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observeDeviation(qint64 ms,
                                                                            const Reading &reading)
{
    const AlarmSettings &settings = m_config[Kind::Deviation];
    Watch &watch = m_watch[size_t(Kind::Deviation)];
    // At the start the furnace may be anywhere: it must first find the band.
    if (!watch.seenReading) {
        watch.seenReading = true;
        watch.suppressedSince = ms;
    }
    if (reading.mode.isValid()) {
        // Back in "Automatique" the value may be anywhere too.
        if (watch.lastMode && reading.mode.mode != *watch.lastMode
            && reading.mode.mode == OperatingMode::Automatic)
            watch.suppressedSince = ms;
        watch.lastMode = reading.mode.mode;
    }
    // With a threshold of 10, a target going from 500 to 520 restarts the suppression, while 500
    // to 505 does not.
    if (reading.targetSetpoint.isValid()) {
        // A step of the target (an operator's request, a program's jump, a
        // resume) leaves a furnace on its way there; a ramp's small writes
        // do not, and the working setpoint they move is what is compared.
        if (watch.lastTargetSetpoint
            && std::abs(*watch.lastTargetSetpoint - reading.targetSetpoint.number)
                    > settings.threshold)
            watch.suppressedSince = ms;
        watch.lastTargetSetpoint = reading.targetSetpoint.number;
    }
    if (!reading.processValue.isValid() || !reading.workingSetpoint.isValid()
        || !reading.mode.isValid())
        return std::nullopt;

    const double deviation = reading.processValue.number - reading.workingSetpoint.number;
    // Outside automatic mode the deviation means nothing: an alarm that is up clears and a pending
    // delay is dropped.
    if (reading.mode.mode != OperatingMode::Automatic)
        return Observation{false, true, deviation};
    // The suppression ends once the value came inside the band, or once it
    // has lasted its longest: a furnace that never gets there is late.
    if (watch.suppressedSince
        && (std::abs(deviation) <= settings.threshold
            || secondsBetween(*watch.suppressedSince, ms) >= settings.suppressionSeconds))
        watch.suppressedSince.reset();
    // Judged after the suppression may have ended, so the reading that ends it by time can already
    // start the alarm's delay.
    const bool beyond = std::abs(deviation) > settings.threshold;
    const bool cleared = std::abs(deviation) < settings.threshold - settings.hysteresis;
    // Suppressed, it does not rise; an alarm already up is not cleared by
    // a new segment, only by the value coming back.
    if (watch.suppressedSince)
        return Observation{false, watch.active ? cleared : true, deviation};
    return Observation{beyond, cleared, deviation};
}

std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observeRate(qint64 ms,
                                                                       const Reading &reading)
{
    const AlarmSettings &settings = m_config[Kind::Rate];
    Watch &watch = m_watch[size_t(Kind::Rate)];
    if (!reading.processValue.isValid())
        return std::nullopt;
    watch.samples.emplace_back(ms, reading.processValue.number);

    // The reference is the newest reading at least a window old, so the
    // rate is always measured over the whole window or a little more.
    const qint64 windowStart = ms - qint64(settings.windowSeconds) * 1000;
    // Drops the oldest sample only while the next one is old enough too. With a 60 s window and
    // samples every 20 s, at 80 s the sample of 0 s goes and that of 20 s is the reference.
    while (watch.samples.size() > 1 && watch.samples[1].first <= windowStart)
        watch.samples.pop_front();
    const auto &[referenceTime, referenceValue] = watch.samples.front();
    // Until the samples span a whole window there is no rate, so the alarm neither rises nor
    // clears.
    if (referenceTime > windowStart)
        return std::nullopt;
    // Rates are per minute: from 500 to 530 in 90 s gives 20.
    const double minutes = secondsBetween(referenceTime, ms) / 60.0;
    const double rate = (reading.processValue.number - referenceValue) / minutes;
    // The watched speed: the rise, the fall, or either.
    const double watched = settings.direction == Direction::Rising ? rate
            : settings.direction == Direction::Falling             ? -rate
                                                                   : std::abs(rate);
    // The limits apply to the watched speed, but the value kept is the signed rate: a fall of 20
    // per minute is reported as -20.
    return Observation{watched > settings.threshold,
                       watched < settings.threshold - settings.hysteresis, rate};
}

// Moves an alarm on one observation, and returns true only when its state changed. Clearing takes
// effect at once; only the rise waits for the delay.
bool AlarmEvaluator::apply(Kind kind, qint64 ms, const QDateTime &when,
                           const std::optional<Observation> &observation)
{
    // A reading without the values the alarm needs neither confirms nor
    // clears it: "no reading" tells of that.
    if (!observation)
        return false;
    m_status[size_t(kind)].current = observation->value;
    Watch &watch = m_watch[size_t(kind)];
    if (watch.active) {
        if (!observation->cleared)
            return false;
        watch.active = false;
        return change(kind, Event::Clear, when, observation->value);
    }
    // One reading back within the limit cancels the wait, so the delay must pass without a break.
    // With 30 s, beyond at 0 s, back at 20 s and beyond again at 25 s, the rise comes no earlier
    // than 55 s.
    if (!observation->beyond) {
        watch.pendingSince.reset();
        return false;
    }
    if (!watch.pendingSince)
        watch.pendingSince = ms;
    // A delay of zero passes on the very first reading beyond the limit.
    if (secondsBetween(*watch.pendingSince, ms) < m_config[kind].delaySeconds)
        return false;
    watch.active = true;
    watch.pendingSince.reset();
    return change(kind, Event::Rise, when, observation->value);
}

// Does not go through apply(), because its delay runs from the last valid value, not from the
// first missing one. With 30 s and a last valid value at 10 s, it rises at the first reading from
// 40 s on.
bool AlarmEvaluator::noReading(qint64 ms, const QDateTime &when, const Reading &reading)
{
    Watch &watch = m_watch[size_t(Kind::NoReading)];
    AlarmStatus &status = m_status[size_t(Kind::NoReading)];
    if (reading.processValue.isValid()) {
        watch.lastValid = ms;
        status.current = 0;
        if (!watch.active)
            return false;
        watch.active = false;
        return change(Kind::NoReading, Event::Clear, when, 0);
    }
    // When no valid value has been seen yet, the count starts at this reading.
    if (!watch.lastValid)
        watch.lastValid = ms;
    const double without = secondsBetween(*watch.lastValid, ms);
    status.current = without;
    if (watch.active || without < m_config[Kind::NoReading].delaySeconds)
        return false;
    watch.active = true;
    return change(Kind::NoReading, Event::Rise, when, without);
}

// The dates and values are updated even when the state stays the same; the result tells only
// whether the state moved.
bool AlarmEvaluator::change(Kind kind, Event event, const QDateTime &when, double value)
{
    AlarmStatus &status = m_status[size_t(kind)];
    const State next = nextState(status.state, event);
    if (event == Event::Rise) {
        status.since = when;
        status.returned = QDateTime();
        // The threshold is copied at the rise, so the status shows the limit that was crossed.
        if (kind != Kind::SafetyRefused)
            status.threshold = thresholdOf(kind, m_config[kind]);
    } else if (event == Event::Clear) {
        status.returned = when;
    }
    if (!std::isnan(value)) {
        status.value = value;
        status.current = value;
    }
    if (next == status.state)
        return false;
    status.state = next;
    return true;
}

bool AlarmEvaluator::acknowledge(Kind kind)
{
    // The empty date is harmless, as only a rise or a clear stores one.
    return change(kind, Event::Acknowledge, QDateTime(), nan);
}

bool AlarmEvaluator::setSafetyRefused(bool refused, const QDateTime &when)
{
    // A repeated report is ignored, which keeps the date of the first rise.
    if (isActive(status(Kind::SafetyRefused).state) == refused)
        return false;
    return change(Kind::SafetyRefused, refused ? Event::Rise : Event::Clear, when, nan);
}

bool AlarmEvaluator::canShelve(Kind kind, const AlarmConfig &config)
{
    return kind != Kind::SafetyRefused && !config[kind].safeReaction;
}

// The alarm goes on being evaluated while shelved. Shelving it again replaces the earlier end.
bool AlarmEvaluator::shelve(Kind kind, int seconds, qint64 ms, const QDateTime &when)
{
    if (!canShelve(kind, m_config) || seconds <= 0)
        return false;
    // The steady clock decides the end and the date below only shows it. Widening before
    // multiplying avoids overflow for long durations.
    m_shelvedUntil[size_t(kind)] = ms + qint64(seconds) * 1000;
    m_status[size_t(kind)].shelvedUntil = when.addSecs(seconds);
    return true;
}

int AlarmEvaluator::shelvedCount() const
{
    int count = 0;
    for (const std::optional<qint64> &until : m_shelvedUntil)
        count += until.has_value();
    return count;
}

QList<Kind> AlarmEvaluator::restart(qint64 ms, const QDateTime &when)
{
    Q_UNUSED(ms);
    QList<Kind> changed;
    for (Kind kind : allKinds) {
        AlarmStatus &status = m_status[size_t(kind)];
        bool moved = isActive(status.state) && change(kind, Event::Clear, when, nan);
        // The steady clock starts again with the acquisition: a shelving
        // counted on the last one ends here.
        if (m_shelvedUntil[size_t(kind)]) {
            m_shelvedUntil[size_t(kind)].reset();
            status.shelvedUntil = QDateTime();
            moved = true;
        }
        if (moved)
            changed << kind;
    }
    // Unlike setConfig(), this also forgets reported conditions, which must be reported again to
    // count in the new acquisition.
    m_watch = {};
    return changed;
}

// Shelved alarms are included, since shelving does not alter the state.
int AlarmEvaluator::shownCount() const
{
    int count = 0;
    for (const AlarmStatus &status : m_status)
        count += status.state != State::Normal;
    return count;
}

} // namespace alarms
