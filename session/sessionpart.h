#pragma once

#include "acquisition/acquisitionengine.h"
#include "link/controllerlink.h"
#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

// What a part of the session may do in a cycle. Every call acts at once,
// on the session's thread: a write goes through the engine's echo-checked,
// counted and journaled path; an event is a monitor line, a journal line
// and an MQTT event; publish reaches the broker, if there is one.
class SessionActions
{
public:
    virtual RequestResult writeMode(OperatingMode mode) = 0;
    virtual RequestResult writeSetpoint(double value) = 0;
    virtual RequestResult writeOutput(double value) = 0;
    // kind: a short ASCII word ("programme", "alarme"); text: French.
    virtual void event(const QString &kind, const QString &text) = 0;
    virtual void publish(const QString &subtopic, const QByteArray &payload, bool retain) = 0;
    // A condition one part finds and another acts on: the program reports
    // "consigne_externe" and "maintien_depasse", which the alarms raise.
    // value: the value behind it (the target read back, the hold's seconds).
    virtual void condition(const QString &kind, bool active, double value, const QString &text)
    {
        Q_UNUSED(kind);
        Q_UNUSED(active);
        Q_UNUSED(value);
        Q_UNUSED(text);
    }

protected:
    ~SessionActions() = default;
};

// Where one cycle stands, as the parts see it.
struct CycleContext
{
    QDateTime when; // the wall clock's, for what is written and shown
    qint64 elapsedSeconds = 0; // monotonicMs in whole seconds
    qint32 cycle = 0; // 0 is the start's reading
    LinkStatus link = LinkStatus::NotConnected;
    // Since the acquisition's start, from a steady clock that a wall clock
    // set by hand or by NTP does not move: what programs, holds and alarm
    // delays are timed on.
    qint64 monotonicMs = 0;
};

// A rule the session runs once per cycle for every view: a setpoint
// program, the alarms. It lives on the session's thread; the views reach
// it only through queued calls and its signals.
class SessionPart : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // An acquisition began (its first reading follows) or ended.
    virtual void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                    SessionActions &actions)
    {
        Q_UNUSED(start);
        Q_UNUSED(logFileName);
        Q_UNUSED(actions);
    }
    virtual void acquisitionStopped(SessionActions &actions) { Q_UNUSED(actions); }

    // Before the cycle's writes: the operator's requests of this cycle, which
    // a part may read (an operator's setpoint suspends a program) and add to
    // (the program's setpoint). Not called for the start's reading.
    virtual void beforeWrites(const CycleContext &context, PendingRequests &requests,
                              SessionActions &actions)
    {
        Q_UNUSED(context);
        Q_UNUSED(requests);
        Q_UNUSED(actions);
    }

    // After the cycle's reading, and after it was shown, logged and published.
    virtual void afterReading(const CycleContext &context, const Reading &reading,
                              SessionActions &actions)
    {
        Q_UNUSED(context);
        Q_UNUSED(reading);
        Q_UNUSED(actions);
    }

    // Lines of the log or the journal once they are on the disk, in the
    // file's order (the integrity seal). Nothing may be journaled from here.
    virtual void linesWritten(const QString &path, const QStringList &lines)
    {
        Q_UNUSED(path);
        Q_UNUSED(lines);
    }

    // Each write of the cycle, the operator's and the parts' own.
    virtual void requestWritten(const CycleContext &context, const RequestResult &result,
                                SessionActions &actions)
    {
        Q_UNUSED(context);
        Q_UNUSED(result);
        Q_UNUSED(actions);
    }

    // Another part's condition (see SessionActions::condition).
    virtual void conditionChanged(const CycleContext &context, const QString &kind, bool active,
                                  double value, const QString &text, SessionActions &actions)
    {
        Q_UNUSED(context);
        Q_UNUSED(kind);
        Q_UNUSED(active);
        Q_UNUSED(value);
        Q_UNUSED(text);
        Q_UNUSED(actions);
    }
};
