#pragma once

#include "alarms/alarmevaluator.h"
#include "session/sessionpart.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <atomic>

// The alarms inside the acquisition session, for the window and the logger
// alike: each reading goes through the evaluator, each change is told to
// the monitor, the journal and MQTT (one retained message per alarm), and
// the safe reaction cuts the heating where the settings ask for it.
//
// Lives on the session's thread; views reach it by queued calls (the
// acknowledgments, new settings) and hear it through its signals.
class AlarmPart : public SessionPart
{
    Q_OBJECT
public:
    explicit AlarmPart(const alarms::AlarmConfig &config = {}, QObject *parent = nullptr);

    void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                            SessionActions &actions) override;
    void acquisitionStopped(SessionActions &actions) override;
    void afterReading(const CycleContext &context, const Reading &reading,
                      SessionActions &actions) override;

    // Reads the settings file again at each start, so that a file edited by
    // hand counts from the next acquisition; its errors go to the monitor
    // and the journal. Before the part goes to the session's thread.
    void readSettingsAtEachStart(const QString &path = alarms::settingsPath);

    const alarms::AlarmEvaluator &evaluator() const { return m_evaluator; }
    // New settings, in effect from the next reading.
    void setConfig(const alarms::AlarmConfig &config);
    // The safe reaction cut the heating in this acquisition; read from any
    // thread.
    bool safeReactionTaken() const { return m_safeReactionTaken.load(); }

    // "Mise en sécurité : chauffage coupé à 02:13".
    static QString safeReactionText(const QDateTime &when);
    // The retained message of one alarm:
    // {"state":…,"value":…,"threshold":…,"since":…}, null for what is unknown
    // and "since" null once normal.
    static QByteArray statusJson(const alarms::AlarmStatus &status);

public slots:
    // The operator's, from the window; the logger never acknowledges.
    void acknowledge(int kind);
    void acknowledgeAll();

signals:
    void alarmChanged(const alarms::AlarmStatus &status);
    // The settings in effect changed (read again at a start, or given).
    void configChanged(const alarms::AlarmConfig &config);
    // The heating was cut: a running program must stop writing its
    // setpoints. Connected directly, a program's part on the same thread
    // hears it before the next cycle's writes.
    void safeReactionDone(const QDateTime &when, const QString &text);

private:
    // What the safe reaction of one alarm still owes in its activation.
    struct Reaction
    {
        bool owed = false;
        bool modeDone = false;
        bool outputDone = false;
    };

    void announce(const QList<alarms::Kind> &kinds);
    void publishState(alarms::Kind kind);
    void updateReactions(const QList<alarms::Kind> &changed, const CycleContext &context);
    void react(alarms::Kind cause, const CycleContext &context, SessionActions &actions);
    void setRefused(bool refused, const QDateTime &when);

    alarms::AlarmEvaluator m_evaluator;
    QString m_settingsPath; // empty: the settings are only given
    // Set between the start and the stop of an acquisition: an operator's
    // acknowledgment is told at once, not a cycle later. Only this thread
    // uses it.
    SessionActions *m_actions = nullptr;
    std::array<Reaction, 2> m_reactions{}; // High, NoReading
    std::atomic<bool> m_safeReactionTaken{false};
};
