#pragma once

#include "alarms/alarmstate.h"
#include "notify/notifysettings.h"
#include "session/sessionpart.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <memory>

class CommandRunner;
class MailSender;

// Word of the alarms outside the program, from the session, so the window
// and the logger alike: the command at each rise, clear and acknowledgment,
// a mail at each rise and clear of an alarm of priority haute or moyenne.
// Hears the alarms' part through alarmEvent (connected directly: both live
// on the session's thread); every failure is a journal line.
class NotifyPart : public SessionPart
{
    Q_OBJECT
public:
    explicit NotifyPart(QObject *parent = nullptr);
    ~NotifyPart() override;

    void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                            SessionActions &actions) override;
    void acquisitionStopped(SessionActions &actions) override;
    void afterReading(const CycleContext &context, const Reading &reading,
                      SessionActions &actions) override;

    // Reads the file again at each start; before the part goes to the
    // session's thread.
    void readSettingsAtEachStart(const QString &path = notify::settingsPath);
    // On a bus, the controller the mails, the command and the events name,
    // in the place of the file's furnace; empty: the file's.
    void setFurnaceName(const QString &name) { m_furnaceName = name; }
    // Settings given once (the tests); the senders are made at the next start.
    void setSettings(const notify::NotifySettings &settings);
    // The back-off's base and the command's limit, for the tests.
    void setTimings(int retryBaseMs, int commandLimitMs);

    // The mail's text and the command's JSON for one event.
    // event: "rise", "clear" or "acknowledge".
    QString mailSubject(const alarms::AlarmStatus &status, const QString &event) const;
    QString mailBody(const alarms::AlarmStatus &status, const QString &event,
                     const QDateTime &now) const;
    QByteArray eventJson(const alarms::AlarmStatus &status, const QString &event,
                         const QDateTime &now) const;

    CommandRunner *commandRunner() const { return m_command.get(); }

public slots:
    void alarmEvent(const alarms::AlarmStatus &status, const QString &event);

signals:
    // What went to the journal, for a view that has none (tests, logger).
    void reported(const QString &text);

private:
    void say(const QString &text);
    void prepare();

    QString m_path; // empty: the settings are only given
    QString m_furnaceName;
    notify::NotifySettings m_settings;
    notify::NotifySettings m_prepared; // what the senders were made with
    bool m_haveSenders = false;
    std::unique_ptr<CommandRunner> m_command;
    std::unique_ptr<MailSender> m_mail;
    int m_retryBaseMs = 5000;
    int m_commandLimitMs = 30000;
    // Only this thread uses these.
    SessionActions *m_actions = nullptr;
    // The valid process values of the last 30 minutes (steady ms, °C).
    std::deque<std::pair<qint64, double>> m_history;
};
