#include "alarms/alarmevaluator.h"

#include <cmath>
#include <limits>

namespace alarms {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to) / 1000.0;
}

} // namespace

AlarmEvaluator::AlarmEvaluator(const AlarmConfig &config) : m_config(config)
{
    for (Kind kind : allKinds)
        m_status[size_t(kind)].kind = kind;
}

QList<Kind> AlarmEvaluator::setConfig(const AlarmConfig &config, const QDateTime &when)
{
    QList<Kind> changed;
    for (Kind kind : configuredKinds) {
        if (config[kind] == m_config[kind])
            continue;
        Watch &watch = m_watch[size_t(kind)];
        const bool active = watch.active && config[kind].enabled;
        if (watch.active && !active && change(kind, Event::Clear, when, nan))
            changed << kind;
        // Still active under new limits: the next reading clears it or not.
        watch = Watch{};
        watch.active = active;
        if (active)
            m_status[size_t(kind)].threshold
                    = kind == Kind::NoReading ? config[kind].delaySeconds : config[kind].threshold;
    }
    m_config = config;
    return changed;
}

QList<Kind> AlarmEvaluator::evaluate(const QDateTime &when, const Reading &reading)
{
    QList<Kind> changed;
    for (Kind kind : configuredKinds) {
        if (!m_config[kind].enabled)
            continue;
        const bool moved = kind == Kind::NoReading
                ? noReading(when, reading)
                : apply(kind, when, observe(kind, when, reading));
        if (moved)
            changed << kind;
    }
    return changed;
}

std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observe(Kind kind, const QDateTime &when,
                                                                   const Reading &reading)
{
    const AlarmSettings &settings = m_config[kind];
    const double pv = reading.processValue.number;
    switch (kind) {
    case Kind::High:
        if (!reading.processValue.isValid())
            return std::nullopt;
        return Observation{pv > settings.threshold, pv < settings.threshold - settings.hysteresis,
                           pv};
    case Kind::Low:
        if (!reading.processValue.isValid())
            return std::nullopt;
        return Observation{pv<settings.threshold, pv> settings.threshold + settings.hysteresis, pv};
    case Kind::Deviation:
        return observeDeviation(when, reading);
    case Kind::Rate:
        return observeRate(when, reading);
    default:
        return std::nullopt;
    }
}

std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observeDeviation(const QDateTime &when,
                                                                            const Reading &reading)
{
    Q_UNUSED(when);
    const AlarmSettings &settings = m_config[Kind::Deviation];
    Watch &watch = m_watch[size_t(Kind::Deviation)];
    if (reading.mode.isValid()) {
        // Back in "Automatique" the value may be anywhere: it must first
        // find the band again.
        if (reading.mode.mode != watch.lastMode)
            watch.armed = false;
        watch.lastMode = reading.mode.mode;
    }
    if (reading.targetSetpoint.isValid()) {
        // A new setpoint: a furnace on its way there is not late.
        if (watch.lastTargetSetpoint && *watch.lastTargetSetpoint != reading.targetSetpoint.number)
            watch.armed = false;
        watch.lastTargetSetpoint = reading.targetSetpoint.number;
    }
    if (!reading.processValue.isValid() || !reading.workingSetpoint.isValid()
        || !reading.mode.isValid())
        return std::nullopt;

    const double deviation = reading.processValue.number - reading.workingSetpoint.number;
    if (reading.mode.mode != OperatingMode::Automatic)
        return Observation{false, true, deviation};
    if (!watch.armed && std::abs(deviation) <= settings.threshold)
        watch.armed = true;
    if (!watch.armed)
        return Observation{false, true, deviation};
    return Observation{std::abs(deviation) > settings.threshold,
                       std::abs(deviation) < settings.threshold - settings.hysteresis, deviation};
}

std::optional<AlarmEvaluator::Observation> AlarmEvaluator::observeRate(const QDateTime &when,
                                                                       const Reading &reading)
{
    const AlarmSettings &settings = m_config[Kind::Rate];
    Watch &watch = m_watch[size_t(Kind::Rate)];
    if (!reading.processValue.isValid())
        return std::nullopt;
    watch.samples.emplace_back(when, reading.processValue.number);

    // The reference is the newest reading at least a window old, so the
    // rise is always measured over the whole window or a little more.
    const QDateTime windowStart = when.addSecs(-settings.windowSeconds);
    while (watch.samples.size() > 1 && watch.samples[1].first <= windowStart)
        watch.samples.pop_front();
    const auto &[referenceTime, referenceValue] = watch.samples.front();
    if (referenceTime > windowStart)
        return std::nullopt;
    const double minutes = secondsBetween(referenceTime, when) / 60.0;
    const double rate = (reading.processValue.number - referenceValue) / minutes;
    return Observation{rate > settings.threshold, rate < settings.threshold - settings.hysteresis,
                       rate};
}

bool AlarmEvaluator::apply(Kind kind, const QDateTime &when,
                           const std::optional<Observation> &observation)
{
    // A reading without the values the alarm needs neither confirms nor
    // clears it: "no reading" tells of that.
    if (!observation)
        return false;
    Watch &watch = m_watch[size_t(kind)];
    if (watch.active) {
        if (!observation->cleared)
            return false;
        watch.active = false;
        return change(kind, Event::Clear, when, observation->value);
    }
    if (!observation->beyond) {
        watch.pendingSince.reset();
        return false;
    }
    if (!watch.pendingSince)
        watch.pendingSince = when;
    if (secondsBetween(*watch.pendingSince, when) < m_config[kind].delaySeconds)
        return false;
    watch.active = true;
    watch.pendingSince.reset();
    return change(kind, Event::Rise, when, observation->value);
}

bool AlarmEvaluator::noReading(const QDateTime &when, const Reading &reading)
{
    Watch &watch = m_watch[size_t(Kind::NoReading)];
    if (reading.processValue.isValid()) {
        watch.lastValid = when;
        if (!watch.active)
            return false;
        watch.active = false;
        return change(Kind::NoReading, Event::Clear, when, 0);
    }
    if (!watch.lastValid)
        watch.lastValid = when;
    const double without = secondsBetween(*watch.lastValid, when);
    if (watch.active || without < m_config[Kind::NoReading].delaySeconds)
        return false;
    watch.active = true;
    return change(Kind::NoReading, Event::Rise, when, without);
}

bool AlarmEvaluator::change(Kind kind, Event event, const QDateTime &when, double value)
{
    AlarmStatus &status = m_status[size_t(kind)];
    const State next = nextState(status.state, event);
    if (event == Event::Rise) {
        status.since = when;
        status.returned = QDateTime();
        if (kind != Kind::SafetyRefused)
            status.threshold = kind == Kind::NoReading ? m_config[kind].delaySeconds
                                                       : m_config[kind].threshold;
    } else if (event == Event::Clear) {
        status.returned = when;
    }
    if (!std::isnan(value))
        status.value = value;
    if (next == status.state)
        return false;
    status.state = next;
    return true;
}

bool AlarmEvaluator::acknowledge(Kind kind)
{
    return change(kind, Event::Acknowledge, QDateTime(), nan);
}

bool AlarmEvaluator::setSafetyRefused(bool refused, const QDateTime &when)
{
    if (isActive(status(Kind::SafetyRefused).state) == refused)
        return false;
    return change(Kind::SafetyRefused, refused ? Event::Rise : Event::Clear, when, nan);
}

QList<Kind> AlarmEvaluator::restart(const QDateTime &when)
{
    QList<Kind> changed;
    for (Kind kind : allKinds)
        if (isActive(m_status[size_t(kind)].state) && change(kind, Event::Clear, when, nan))
            changed << kind;
    m_watch = {};
    return changed;
}

int AlarmEvaluator::shownCount() const
{
    int count = 0;
    for (const AlarmStatus &status : m_status)
        count += status.state != State::Normal;
    return count;
}

} // namespace alarms
