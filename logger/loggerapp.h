#pragma once

#include "acquisition/acquisitionengine.h"
#include "acquisition/renderthread.h"
#include "link/controllerlink.h"
#include "link/reading.h"
#include "logger/loggeroptions.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Where the logger's lines go: readings to one, errors and monitor lines to
// the other. Each call is one whole line, without its terminator.
struct LoggerConsole
{
    std::function<void(const QString &)> out;
    std::function<void(const QString &)> err;
};

// The headless view of an acquisition: the link, the engine and the timer
// thread that the window would own, with the readings printed instead of
// shown. Cycles run on the thread of this object, which must be the thread
// of the event loop.
class LoggerApp : public QObject, public MeasurementPacing
{
    Q_OBJECT
public:
    LoggerApp(const LoggerOptions &options, LoggerConsole console, QObject *parent = nullptr);
    ~LoggerApp() override;

    // Reads what the acquisition is to be published with: the --mqtt URL,
    // else config/config_mqtt.ini. False, with the reason, when those
    // settings are wrong; without either, nothing is published.
    bool preparePublishing(QString *error);
    // Opens the port and takes the first reading; false, the reason printed,
    // when the acquisition cannot start.
    bool start();
    // Stops the pacing and closes the link; a cycle under way has finished,
    // since cycles run on this thread. Emits stopped once.
    void stop();

    void runMeasurementCycle() override;
    qint32 measurementDelay() const override;

    // "31/12/2026 09:15:05  cycle 3  PV 25.3  wSP 25.3  tSP 30  T_OP 0  wOP 12.5
    // Automatique  connecté", on one line.
    static QString readingLine(const QDateTime &when, qint32 cycle, const Reading &reading,
                               const QString &linkState);
    static QString linkStateText(const ControllerLink &link);
    QString healthSummary() const;

    AcquisitionEngine &engine() { return m_engine; }

signals:
    void stopped();

private:
    void connectEngine();

    LoggerOptions m_options;
    LoggerConsole m_console;
    std::atomic<qint32> m_delaySeconds;
    ControllerLink m_link;
    AcquisitionEngine m_engine{m_link};
    RenderThread m_renderThread;
    std::optional<MqttSettings> m_publishing;
    std::unique_ptr<MqttPublisher> m_publisher;
    bool m_stopped = false;
};
