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
// port and no clock: each reading comes with its time, so a table of
// readings and instants tells exactly what it does.
class AlarmEvaluator
{
public:
    explicit AlarmEvaluator(const AlarmConfig &config = {});

    // New settings: the alarms whose settings changed start watching again,
    // and one turned off clears.
    QList<Kind> setConfig(const AlarmConfig &config, const QDateTime &when);
    const AlarmConfig &config() const { return m_config; }

    // The reading taken at `when`: the alarms whose state changed.
    QList<Kind> evaluate(const QDateTime &when, const Reading &reading);

    // The operator saw the alarm; true when that changed its state.
    bool acknowledge(Kind kind);
    // The safe reaction's write refused (active) or at last taken, or no
    // longer owed (inactive); true when the state changed.
    bool setSafetyRefused(bool refused, const QDateTime &when);

    // A new acquisition: what was watched is forgotten; an alarm still
    // active and unacknowledged stays shown as returned, an acknowledged one
    // goes back to normal. The alarms whose state changed.
    QList<Kind> restart(const QDateTime &when);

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
        std::optional<QDateTime> pendingSince; // beyond, waiting out the delay
        // Deviation: armed once the value came inside the band.
        bool armed = false;
        std::optional<double> lastTargetSetpoint;
        std::optional<OperatingMode> lastMode;
        // Rate: the valid readings of the last window, oldest first.
        std::deque<std::pair<QDateTime, double>> samples;
        // No reading: the last valid reading, or the first reading seen.
        std::optional<QDateTime> lastValid;
    };

    std::optional<Observation> observe(Kind kind, const QDateTime &when, const Reading &reading);
    std::optional<Observation> observeDeviation(const QDateTime &when, const Reading &reading);
    std::optional<Observation> observeRate(const QDateTime &when, const Reading &reading);
    bool apply(Kind kind, const QDateTime &when, const std::optional<Observation> &observation);
    bool noReading(const QDateTime &when, const Reading &reading);
    bool change(Kind kind, Event event, const QDateTime &when, double value);

    AlarmConfig m_config;
    std::array<Watch, 5> m_watch{};
    std::array<AlarmStatus, kindCount> m_status{};
};

} // namespace alarms
