#pragma once

#include "acquisition/acquisitionengine.h"
#include "link/busround.h"
#include "link/controllerlink.h"
#include "link/reading.h"
#include "mqtt/minutehistory.h"
#include "mqtt/mqttsettings.h"
#include "session/sessionpart.h"
#include "settings/controllersfile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class MqttPublisher;
class SessionPart;

// One controller's share of a round, as the views hear it.
struct BusCycle
{
    int index = 0; // in config_regulateurs.ini's order
    QDateTime when;
    qint64 elapsedSeconds = 0;
    qint32 cycle = 0; // 0 is the start's reading
    Reading reading;
    LinkReport link; // its own: state, health, since when it is silent
    bool muted = false;
    QString logFileName;
    // The cycle's writes: those before its reading first, then the parts'
    // own after it (a safety cut), in the order they went.
    std::vector<RequestResult> writes;
    int writesBeforeReading = 0;
};
Q_DECLARE_METATYPE(BusCycle)

// The controllers of one RS-485 line, served by one session: one port, and
// at each tick one round that runs each controller's cycle in turn (its
// requests, then its reading) on its own station of the link, into its own
// data/<name>/ files, journal and MQTT topics. A controller that does not
// answer is muted at its first silent exchange and then only probed every
// BusRound::probePeriodMs; its rows meanwhile are gaps, so the others'
// round keeps its length. Lives on the session's thread.
class BusCore : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<void(const QString &)> trace; // a monitor line
        std::function<void(const BusCycle &)> cycle; // each controller's, in order
        std::function<void(const QDateTime &, const QString &)> started; // the first log
        std::function<void(const QString &, const QString &)> startFailed;
    };

    BusCore(ControllerLink &link, QList<BusController> controllers, Hooks hooks,
            QObject *parent = nullptr);
    ~BusCore() override;

    // Opens the port and takes each controller's first reading. False when
    // the port does not open or no controller could start (its folder held).
    bool start(const QString &portName, const std::optional<MqttSettings> &publishing);
    // Each controller's parts, in their cycle order, given before start();
    // they belong to whoever gave them and outlive the bus.
    void setParts(int index, std::vector<SessionPart *> parts);
    // requests: by controller index; the others get none.
    void runRound(const std::map<int, PendingRequests> &requests);
    void stop();

    bool isRunning() const { return m_running; }
    int size() const { return int(m_controllers.size()); }
    const QList<BusController> &controllers() const { return m_controllers; }
    AcquisitionEngine &engine(int index) { return *m_engines.at(size_t(index)); }
    const BusRound &round() const { return m_round; }
    qint32 roundCount() const { return m_rounds; }
    // For tests and the bench: the steady clock the round rule reads.
    void setClock(std::function<qint64()> nowMs) { m_nowMs = std::move(nowMs); }

private:
    void runController(int index, BusRound::Action action, const PendingRequests &requests);
    // What the round rule's change means for the controller's journal.
    void heard(int index, BusRound::Change change, const QDateTime &when);
    // The controller's last reading to the broker and the views.
    void tell(int index, size_t writesBeforeReading);
    // The cycle's writes, then its reading, to the controller's parts;
    // returns how many of its writes came before the reading.
    size_t hearReading(int index, const CycleContext &context, const Reading &reading);
    // A reply to this controller came from another address: said once per
    // address, in the monitor and its journal.
    void checkAnswerer(int index);
    LinkReport reportOf(int index) const;
    void say(int index, const QString &line);
    // A write of a controller's part, heard by its parts at once, as a
    // single controller's are.
    void partWrote(int index, const RequestResult &result);

    // What a controller's parts may do: its own writes, journal and topics.
    class Actions;
    CycleContext contextOf(int index, const QDateTime &when, int cyclesAhead = 0) const;

    ControllerLink &m_link;
    const QList<BusController> m_controllers;
    // Not owned: the session's core keeps each controller's parts from one
    // start to the next.
    std::vector<std::vector<SessionPart *>> m_parts;
    std::vector<std::unique_ptr<Actions>> m_actions;
    Hooks m_hooks;
    std::vector<std::unique_ptr<AcquisitionEngine>> m_engines;
    std::vector<std::unique_ptr<MqttPublisher>> m_publishers;
    std::vector<bool> m_started; // the engine took its folder and began
    std::vector<QDateTime> m_mutedSince;
    std::vector<QList<int>> m_answerersTold; // the other addresses already named
    std::vector<MinuteHistory> m_histories; // each controller's <prefix>/<name>/history
    std::vector<std::vector<RequestResult>> m_writes; // of the cycle under way
    // Which of m_writes the controller's parts were already told.
    std::vector<std::vector<bool>> m_writesHeard;
    // The cycle whose reading the parts are hearing (-1: none), and the
    // context its parts' writes are told with meanwhile.
    int m_hearing = -1;
    CycleContext m_hearingContext;
    struct Taken
    {
        bool pending = false;
        QDateTime when;
        qint64 elapsedSeconds = 0;
        qint32 cycle = 0;
        Reading reading;
    };
    std::vector<Taken> m_taken; // the engine's reading, until the rule has heard it
    BusRound m_round;
    QElapsedTimer m_clock;
    std::function<qint64()> m_nowMs;
    bool m_running = false;
    qint32 m_rounds = 0;
};
