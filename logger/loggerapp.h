#pragma once

#include "link/controllerlink.h"
#include "link/reading.h"
#include "logger/loggeroptions.h"
#include "mqtt/mqttsettings.h"
#include "composition/sessionparts.h"
#include "session/acquisitionsession.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class AlarmPart;

// Where the logger's lines go: readings to one, errors and monitor lines to
// the other. Each call is one whole line, without its terminator.
struct LoggerConsole
{
    std::function<void(const QString &)> out;
    std::function<void(const QString &)> err;
};

// The headless view of an acquisition: a session, with the readings
// printed instead of shown.
class LoggerApp : public QObject
{
    Q_OBJECT
public:
    LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent = nullptr);
    ~LoggerApp() override;

    // Reads what the acquisition is to be published with: the --mqtt URL,
    // else config/config_mqtt.ini. False, with the reason, when those
    // settings are wrong; without either, nothing is published.
    bool preparePublishing(QString *error);
    // Opens the port and takes the first reading, on the session's thread;
    // startFailed comes, with the reason printed, when it cannot start.
    void start();
    // Through the session's stop: the cycle under way finishes, the log ends
    // with its last reading. Emits stopped once, when it has.
    void stop();

    // "31/12/2026 09:15:05  cycle 3  PV 25.3  wSP 25.3  tSP 30  T_OP 0  wOP 12.5
    // Automatique  connecté", on one line.
    static QString readingLine(const QDateTime &when, qint32 cycle, const Reading &reading,
                               const QString &linkState);

    AcquisitionSession &session() { return m_session; }
    // The session's parts as every front-end has them, the program and its
    // record with them or not; once, before the start (which composes them
    // without a program otherwise).
    const sessionparts::Parts &composeParts(bool withProgram);
    // On a bus, each controller's parts as every front-end has them, from
    // its own description (sessionparts::forController), the program and
    // its record with them for the controllers withProgram names; once,
    // before the start (which composes them without a program otherwise).
    const std::vector<sessionparts::Parts> &
    composeBusParts(const std::function<bool(const BusController &)> &withProgram);

signals:
    void startFailed();
    void stopped();

private:
    void connectSession();
    void finish();

    LoggerOptions m_options;
    LoggerConsole m_console;
    std::atomic<qint32> m_delaySeconds;
    AcquisitionSession m_session;
    sessionparts::Parts m_parts; // handles: the parts live on the session's thread
    bool m_composed = false;
    std::optional<MqttSettings> m_publishing;
    std::vector<sessionparts::Parts> m_busParts; // handles, by controller
    bool m_busComposed = false;
    QMap<int, LinkReport> m_busLinks; // each controller's, as its last cycle told it
    bool m_stopRequested = false;
    bool m_stopped = false;
};
