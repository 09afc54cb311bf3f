#pragma once

#include "alarms/alarmevaluator.h"
#include "session/sessionpart.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <atomic>

#include <QMutex>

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
    void requestWritten(const CycleContext &context, const RequestResult &result,
                        SessionActions &actions) override;
    void conditionChanged(const CycleContext &context, const QString &kind, bool active,
                          double value, const QString &text, SessionActions &actions) override;

    // Reads the settings file again at each start, so that a file edited by
    // hand counts from the next acquisition; its errors go to the monitor
    // and the journal. Before the part goes to the session's thread.
    // The temperature thresholds are those of the instrument's setpoints
    // (config_liaison.ini's consigne_min and consigne_max).
    // fallback: the file read while there is nothing at path (a bus's
    // common file, for a controller without its own), looked at each start.
    void readSettingsAtEachStart(const QString &path = alarms::settingsPath,
                                 const linesettingsfile::SetpointLimits &limits = {},
                                 const QString &fallback = {});

    const alarms::AlarmEvaluator &evaluator() const { return m_evaluator; }
    // New settings, in effect from the next reading.
    void setConfig(const alarms::AlarmConfig &config);
    // The safe reaction cut the heating in this acquisition; read from any
    // thread.
    bool safeReactionTaken() const { return m_safeReactionTaken.load(); }

    // "Mise en sécurité : chauffage coupé à 02:13".
    static QString safeReactionText(const QDateTime &when);
    // "Chauffage coupé par l'alarme « Température haute » à 02:13 — le
    // régulateur est en Manuel à 0 %": the cut that stands until re-armed.
    static QString safetyCutText(alarms::Kind cause, const QDateTime &when);
    // The retained message of one alarm (see the README): state, value at
    // the transition and latest value, threshold, since, priority, shelving
    // and whether the session still runs; null for what is unknown and
    // "since" null once normal.
    static QByteArray statusJson(const alarms::AlarmStatus &status, bool sessionRunning = true);
    // The latched cut's text, empty when none stands; from any thread.
    QString safetyCut() const;
    // How long "Mettre de côté" sets an alarm aside.
    static constexpr int shelvingSeconds = 3600;

public slots:
    // The operator's, from the window; the logger never acknowledges, nor
    // does anything that only hears the broker. by: who did, for the
    // journal ("fenêtre de kolvane, utilisateur « marie »"); empty says
    // nothing of it.
    void acknowledge(int kind, const QString &by = QString());
    void acknowledgeAll(const QString &by = QString());
    // "Mettre de côté 1 h": refused (journaled) for an alarm with a safe
    // reaction.
    void shelve(int kind);
    // "Réarmer": the operator takes the cut heating back.
    void rearm();

signals:
    void alarmChanged(const alarms::AlarmStatus &status);
    // The settings in effect changed (read again at a start, or given).
    void configChanged(const alarms::AlarmConfig &config);
    // The heating was cut: a running program must stop writing its
    // setpoints. Connected directly, a program's part on the same thread
    // hears it before the next cycle's writes.
    void safeReactionDone(const QDateTime &when, const QString &text);
    // The latched cut began (its text) or ended (empty).
    void safetyCutChanged(const QString &text);
    // An alarm rose, cleared or was acknowledged: what a notifier tells.
    // Emitted on the session's thread; "rise", "clear" or "acknowledge".
    void notified(const alarms::AlarmStatus &status, const QString &event);

private:
    // What the safe reaction of one alarm still owes in its activation.
    struct Reaction
    {
        bool owed = false;
        bool modeDone = false;
        bool outputDone = false;
    };

    // cause: "acknowledge" for the operator's; else rise or clear as the
    // state moved.
    // by: who acknowledged, added to the journal's line.
    void announce(const QList<alarms::Kind> &kinds, const QString &cause = QString(),
                  const QString &by = QString());
    void publishState(alarms::Kind kind);
    void updateReactions(const QList<alarms::Kind> &changed, const CycleContext &context);
    void react(alarms::Kind cause, const CycleContext &context, SessionActions &actions);
    void setRefused(bool refused, const QDateTime &when);
    void setCut(const QString &text, const QString &why);
    void refreshLiveValues();

    alarms::AlarmEvaluator m_evaluator;
    QString m_settingsPath; // empty: the settings are only given
    QString m_settingsFallback;
    QString settingsFile() const;
    // Set before the part goes to the session's thread, then only read there.
    linesettingsfile::SetpointLimits m_limits;
    // Set between the start and the stop of an acquisition: an operator's
    // acknowledgment is told at once, not a cycle later. Only this thread
    // uses it.
    SessionActions *m_actions = nullptr;
    std::array<Reaction, 3> m_reactions{}; // High, NoReading, ExternalSetpoint
    std::atomic<bool> m_safeReactionTaken{false};
    // The last cycle's instants, for the operator's calls between cycles.
    qint64 m_lastMs = 0;
    QDateTime m_lastWhen;
    bool m_running = false;
    // The safe reaction's own writes are not the operator taking over.
    bool m_reacting = false;
    // The latest value published or shown per alarm, as text: a new one is
    // told, the same is not.
    std::array<QString, alarms::kindCount> m_liveShown{};
    // Each alarm's state as last told.
    std::array<alarms::State, alarms::kindCount> m_told{};
    // The cut standing; written on the session's thread, read by the
    // window's questions: guarded by m_cutMutex.
    mutable QMutex m_cutMutex;
    QString m_cut;
};
