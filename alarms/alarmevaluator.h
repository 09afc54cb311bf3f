#pragma once

#include "alarms/alarmsettings.h"
#include "alarms/alarmstate.h"
#include "link/reading.h"

#include <QDateTime>
#include <QList>

#include <array>
#include <deque>
#include <optional>

namespace alarms {

// Decides, reading after reading, which alarms rise and clear. It has no
// port and no clock: each reading comes with its instant on a steady clock
// (milliseconds, what delays, windows and suppressions count on) and its
// wall-clock time (what the operator reads), so a table of readings and
// instants tells exactly what it does, whatever the wall clock did.
class AlarmEvaluator
{
public:
    explicit AlarmEvaluator(const AlarmConfig &config = {});

    // New settings: the alarms whose settings changed start watching again,
    // and one turned off clears.
    QList<Kind> setConfig(const AlarmConfig &config, qint64 ms, const QDateTime &when);
    QList<Kind> setConfig(const AlarmConfig &config, const QDateTime &when)
    {
        return setConfig(config, when.toMSecsSinceEpoch(), when);
    }
    const AlarmConfig &config() const { return m_config; }

    // The reading taken at `ms` (steady) and `when` (wall): the alarms whose
    // state changed, or whose shelving ended.
    QList<Kind> evaluate(qint64 ms, const QDateTime &when, const Reading &reading);
    // The wall clock taken as the steady one, for tables that need no other.
    QList<Kind> evaluate(const QDateTime &when, const Reading &reading)
    {
        return evaluate(when.toMSecsSinceEpoch(), when, reading);
    }

    // Another part's condition behind ExternalSetpoint or HoldExceeded:
    // true when the alarm's state changed.
    bool condition(Kind kind, bool active, double value, const QString &note, qint64 ms,
                   const QDateTime &when);

    // The operator saw the alarm; true when that changed its state.
    bool acknowledge(Kind kind);
    // The safe reaction's write refused (active) or at last taken, or no
    // longer owed (inactive); true when the state changed.
    bool setSafetyRefused(bool refused, const QDateTime &when);

    // Set aside for `seconds`: evaluated and journaled, not shown nor beeped.
    // Never an alarm with a safe reaction, nor the refusal: false then.
    bool shelve(Kind kind, int seconds, qint64 ms, const QDateTime &when);
    static bool canShelve(Kind kind, const AlarmConfig &config);
    int shelvedCount() const;

    // A new acquisition: what was watched is forgotten; an alarm still
    // active and unacknowledged stays shown as returned, an acknowledged one
    // goes back to normal. The alarms whose state changed.
    QList<Kind> restart(qint64 ms, const QDateTime &when);
    QList<Kind> restart(const QDateTime &when) { return restart(when.toMSecsSinceEpoch(), when); }

    const AlarmStatus &status(Kind kind) const { return m_status[size_t(kind)]; }
    // Alarms not in their normal state.
    int shownCount() const;

private:
    // What one reading tells of a watched condition.
    struct Observation
    {
        bool beyond = false; // past the threshold
        bool cleared = false; // back past the threshold and its hysteresis
        double value = 0;
    };

    struct Watch
    {
        bool active = false;
        std::optional<qint64> pendingSince; // beyond, waiting out the delay
        // Deviation: kept from arming since this instant, after a step of
        // the target, a start or a return to "Automatique".
        std::optional<qint64> suppressedSince;
        bool seenReading = false;
        std::optional<double> lastTargetSetpoint;
        std::optional<OperatingMode> lastMode;
        // Rate: the valid readings of the last window, oldest first.
        std::deque<std::pair<qint64, double>> samples;
        // No reading: the last valid reading, or the first reading seen.
        std::optional<qint64> lastValid;
        // A condition another part reports.
        bool conditionOn = false;
        double conditionValue = 0;
    };

    std::optional<Observation> observe(Kind kind, qint64 ms, const Reading &reading);
    std::optional<Observation> observeDeviation(qint64 ms, const Reading &reading);
    std::optional<Observation> observeRate(qint64 ms, const Reading &reading);
    bool apply(Kind kind, qint64 ms, const QDateTime &when,
               const std::optional<Observation> &observation);
    bool noReading(qint64 ms, const QDateTime &when, const Reading &reading);
    bool change(Kind kind, Event event, const QDateTime &when, double value);

    AlarmConfig m_config;
    std::array<Watch, configuredCount> m_watch{};
    std::array<AlarmStatus, kindCount> m_status{};
    std::array<std::optional<qint64>, kindCount> m_shelvedUntil{}; // steady clock
};

} // namespace alarms
