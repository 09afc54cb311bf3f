#pragma once

#include "acquisition/acquisitionengine.h"
#include "link/controllerlink.h"
#include "session/acquisitionsession.h"
#include "session/buscore.h"
#include "session/sessionnews.h"
#include "session/sessionpart.h"

#include "mqtt/minutehistory.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class MqttPublisher;

// The session's work on its own thread: the link, the engine, the publisher
// and the parts, all created, used and destroyed there. Each command (a
// start, a cycle, a stop, an exchange) ends with one delivered() carrying
// what the views must hear, in order.
//
// A cycle's record goes, in this order, to the log (written and synced by
// the engine before runCycle returns), to the parts, to the publisher and
// the other listeners, then to the views.
class SessionCore : public QObject, public SessionActions
{
    Q_OBJECT
public:
    // closing: set on another thread when the session goes; the exchange
    // under way then ends at its next step.
    explicit SessionCore(const std::atomic<bool> &closing);
    ~SessionCore() override;

    // controller: on a bus, the controller whose part it is; -1 without.
    void addPart(SessionPart *part, int controller = -1);
    // Heard on this thread with every cycle's record, after the parts and
    // the publisher, before the views: one line per listener.
    void addListener(std::function<void(const CycleRecord &)> listener);
    void start(const SessionSettings &settings);
    // target: on a bus, the controller the requests go to.
    void runCycle(PendingRequests requests, int target = 0);
    void stop();
    QVariant exchange(const AcquisitionSession::LinkWork &work);

    ControllerLink link;
    AcquisitionEngine engine{link};

    RequestResult writeMode(OperatingMode mode) override;
    RequestResult writeSetpoint(double value) override;
    RequestResult writeOutput(double value) override;
    void event(const QString &kind, const QString &text) override;
    void publish(const QString &subtopic, const QByteArray &payload, bool retain) override;
    // Told to every part, the one that reported it included.
    void condition(const QString &kind, bool active, double value, const QString &text) override;

signals:
    // Queued to the session's object on the view's thread.
    void delivered(const SessionNews &news);

private:
    void collectFromEngine();
    void preparePublisher(const std::optional<MqttSettings> &settings);
    void endAcquisition();
    // The record to the parts (toParts: an acquisition is running), the
    // publisher, the listeners and the views.
    void deliver(CycleRecord record, bool toParts);
    RequestResult written(const RequestResult &result);
    CycleContext context(const CycleRecord &record) const;
    // cyclesAhead: 1 for the cycle about to run, before the engine counts it.
    CycleContext context(const CycleInstant &instant, int cyclesAhead = 0) const;
    // What the views will hear, in order; sent at the command's end, or
    // soon after when it comes between commands (a timer, a part's slot).
    void tell(sessionnews::Item item);
    void flush();
    template <typename F> void command(F &&work);

    const std::atomic<bool> &m_closing;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::vector<std::unique_ptr<SessionPart>> m_parts;
    // On a bus, each controller's parts, kept from one start to the next.
    std::vector<std::vector<std::unique_ptr<SessionPart>>> m_controllerParts;
    std::vector<std::function<void(const CycleRecord &)>> m_listeners;
    SessionNews m_news;
    int m_commandDepth = 0;
    bool m_flushQueued = false;
    // The record being delivered: the parts' writes then join it.
    CycleRecord *m_delivering = nullptr;
    CycleInstant m_instant; // of the cycle under way
    int m_cyclesAhead = 0; // 1 while the parts write before the engine counts the cycle
    // The retained <prefix>/history, minutes counted on the engine's steady
    // clock (the records' monotonicMs); on this thread only.
    MinuteHistory m_history;
    // A bus's round, on this thread's link, while one is started.
    std::unique_ptr<BusCore> m_bus;
    bool startBus(const SessionSettings &settings);
};
