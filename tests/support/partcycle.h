#pragma once

#include "session/sessionpart.h"

#include <QDateTime>
#include <QStringList>

// A session's part run by a test without a session: the actions it asks
// for, a reading and the cycle it comes in, as the alarm and notification
// tests and the alarms' view share them.
namespace partcycle {

inline const QDateTime origin(QDate(2026, 12, 31), QTime(2, 13));

// Takes every write, as a controller that always answers would; keeps each
// event's kind and text.
class TakenActions : public SessionActions
{
public:
    QStringList kinds;
    QStringList events; // the texts, in the kinds' order

    RequestResult writeMode(OperatingMode mode) override
    {
        return {RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, WriteOutcome::Done};
    }
    RequestResult writeSetpoint(double value) override
    {
        return {RequestKind::Setpoint, value, WriteOutcome::Done};
    }
    RequestResult writeOutput(double value) override
    {
        return {RequestKind::Output, value, WriteOutcome::Done};
    }
    void event(const QString &kind, const QString &text) override
    {
        kinds << kind;
        events << text;
    }
    void publish(const QString &, const QByteArray &, bool) override { }
};

// The measure pv under a 500 °C setpoint at full power, in Automatic.
inline Reading readingOf(double pv)
{
    Reading reading;
    reading.processValue = Value::valid(pv);
    reading.workingSetpoint = Value::valid(500);
    reading.targetSetpoint = Value::valid(500);
    reading.targetOutput = Value::valid(100);
    reading.workingOutput = Value::valid(100);
    reading.mode = ModeValue::valid(OperatingMode::Automatic);
    return reading;
}

// The cycle `seconds` after origin, one every 5 s, the steady clock in step
// with the wall clock.
inline CycleContext at(int seconds, LinkStatus link = LinkStatus::Connected)
{
    return {origin.addSecs(seconds), seconds, seconds / 5, link, qint64(seconds) * 1000};
}

} // namespace partcycle
