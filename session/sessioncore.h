#pragma once

#include "acquisition/acquisitionengine.h"
#include "link/controllerlink.h"
#include "session/acquisitionsession.h"
#include "session/buscore.h"
#include "session/sessionpart.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <vector>

class MqttPublisher;

// The session's work on its own thread: the link, the engine, the
// publisher and the parts, all created, used and destroyed there.
class SessionCore : public QObject, public SessionActions
{
    Q_OBJECT
public:
    explicit SessionCore(AcquisitionSession *session);
    ~SessionCore() override;

    void addPart(SessionPart *part);
    void start(const SessionSettings &settings);
    // target: on a bus, the controller the requests go to.
    void runCycle(PendingRequests requests, int target = 0);
    void stop();

    ControllerLink link;
    AcquisitionEngine engine{link};

    RequestResult writeMode(OperatingMode mode) override;
    RequestResult writeSetpoint(double value) override;
    RequestResult writeOutput(double value) override;
    void event(const QString &kind, const QString &text) override;
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override;
    // Told to every part, the one that reported it included.
    void condition(const QString &kind, bool active, double value, const QString &text) override;

private:
    void connectEngine();
    void preparePublisher(const std::optional<MqttSettings> &settings);
    void endAcquisition();
    void reportLink();
    // cyclesAhead: 1 for the cycle about to run, before the engine counts it.
    CycleContext context(const QDateTime &when, int cyclesAhead = 0) const;
    // Runs on the view's thread, with the session's object.
    void toSession(std::function<void(AcquisitionSession &)> call);

    AcquisitionSession *const m_session;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::vector<std::unique_ptr<SessionPart>> m_parts;
    Reading m_lastReading;
    // Started with each acquisition: the cycles' monotonic time.
    QElapsedTimer m_steady;
    // A bus's round, on this thread's link, while one is started.
    std::unique_ptr<BusCore> m_bus;
    bool startBus(const SessionSettings &settings);
};
