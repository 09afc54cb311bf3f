#pragma once

#include "link/linesettings.h"
#include "sim/controllermodel.h"
#include "sim/rtuframer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

// One way a reply can go wrong on the line.
struct Fault
{
    enum class Kind {
        Drop, // request handled, reply lost
        CorruptCrc, // both CRC bytes inverted
        Exception, // exception reply with exceptionCode; request not handled
        Garbage, // random bytes of the reply's length in its place
        LeadingGarbage, // one random byte before the reply
        Late, // reply delayMs late
        Short, // reply cut after bytesKept bytes
        Silent, // no requests heard for silentMs
        Duplicate, // reply sent twice, gapMs apart
        Echo, // the request's own bytes back before the reply, as from a
              // half-duplex adapter that hears what it sends
        Busy, // reply delayMs late, requests heard meanwhile lost
        WrongAddress, // the reply carries exceptionCode as its address, CRC redone:
                      // a controller set to another's address
        Twin, // a second reply, gapMs behind, with another value: a second
              // controller set to the same address
    };
    static constexpr int kindCount = 13;

    Kind kind = Kind::Drop;
    quint8 exceptionCode = 0;
    int delayMs = 0;
    int gapMs = 0;
    int silentMs = 0; // 0: until cleared
    int bytesKept = 0; // 0: a random length

    static Fault drop() { return {.kind = Kind::Drop}; }
    static Fault corruptCrc() { return {.kind = Kind::CorruptCrc}; }
    static Fault exception(quint8 code) { return {.kind = Kind::Exception, .exceptionCode = code}; }
    static Fault garbage() { return {.kind = Kind::Garbage}; }
    static Fault leadingGarbage() { return {.kind = Kind::LeadingGarbage}; }
    static Fault late(int ms) { return {.kind = Kind::Late, .delayMs = ms}; }
    static Fault shortReply(int bytesKept) { return {.kind = Kind::Short, .bytesKept = bytesKept}; }
    static Fault silent(int ms = 0) { return {.kind = Kind::Silent, .silentMs = ms}; }
    static Fault duplicate(int gapMs) { return {.kind = Kind::Duplicate, .gapMs = gapMs}; }
    static Fault echo() { return {.kind = Kind::Echo}; }
    static Fault busy(int ms) { return {.kind = Kind::Busy, .delayMs = ms}; }
    static Fault twin(int gapMs) { return {.kind = Kind::Twin, .gapMs = gapMs}; }
    static Fault wrongAddress(quint8 address)
    {
        return {.kind = Kind::WrongAddress, .exceptionCode = address};
    }

    // A short English name, for status lines and reports.
    static const char *name(Kind kind);
};

// Shares of replies that get each fault when none is scripted; one draw per
// reply, so the shares must not add up to more than 1.
struct FaultShares
{
    double drop = 0.0;
    double corruptCrc = 0.0;
    double exception = 0.0;
    double garbage = 0.0; // half replaced, half a leading byte
    double late = 0.0;
    double shortReply = 0.0; // cut at a random length
    double duplicate = 0.0;
    double echo = 0.0;
    double busy = 0.0;

    quint8 exceptionCode = ControllerModel::DeviceFailure;
    int lateMs = 500; // of late and busy replies: past the whole wait of a polling master
    int duplicateGapMs = 20;

    double total() const
    {
        return drop + corruptCrc + exception + garbage + late + shortReply + duplicate + echo
                + busy;
    }
};

struct ServerOptions
{
    QString linkPath; // empty: no symlink
    bool wireTiming = false;
    // Off for masters that send their next request without the 3.5-character
    // silence after a reply; frames are then cut by their length.
    bool strictFraming = true;
    int turnaroundMs = 0;
    double speedUp = 1.0;
    FaultShares faultShares;
    quint32 seed = 1;
    // The slave's address, and the speed and framing that pace the wire
    // and time the strict framing; its block read setting is not used.
    LineSettings line;
    // A read of more than one value is refused with exception 02.
    bool refuseBlockReads = false;
    // Several controllers on the one line, each its own model, setpoints and
    // scripted faults: their addresses, the first being the one the
    // single-controller calls (model(), queueFault()...) reach. Empty: the
    // line's address alone.
    QList<int> slaveIds;
    // Those that start without answering, as if switched off.
    QList<int> deadIds;
};

struct ServerCounters
{
    quint64 frames = 0; // every delimited frame, whatever became of it
    quint64 served = 0; // requests the model answered
    // Frames strict framing did not listen to: a gap of more than 1.5
    // characters inside, or begun within the silence after a reply.
    quint64 brokenFrames = 0;
    quint64 earlyRequests = 0;
    quint64 lostWhileBusy = 0; // begun while a busy reply was pending
    // Heard while the client had set its port to another speed or other
    // stop bits: on a real line these would be garbled, so they go
    // unanswered. (A pseudo-terminal keeps no parity to compare.)
    quint64 lineMismatches = 0;
    // Copies of a reply meant to begin within the silence behind it that
    // the simulator, kept from the processor, began only after that
    // silence: the master may by then have sent its next request, a fault
    // other than the one asked for. A copy found late before it begins is
    // not sent at all, and counted apart.
    quint64 lateCopies = 0;
    quint64 droppedCopies = 0;
    quint64 toDeadSlaves = 0; // requests to a controller switched off
    std::array<quint64, Fault::kindCount> faults{};

    quint64 faultsOf(Fault::Kind kind) const { return faults[std::size_t(kind)]; }
};

// Serves a ControllerModel on a pseudo-terminal, as a controller on a USB
// serial adapter would be seen by a client. A worker thread delimits the
// requests, asks the model and writes the replies. Every public function may
// be called from any thread.
class PtyServer
{
public:
    explicit PtyServer(const ServerOptions &options = {});
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    bool start(QString *errorMessage = nullptr);
    // Ends the worker, closes the terminal and removes the symlink.
    void stop();
    bool isRunning() const;

    // The adapter pulled out: the client's device reports a hang-up.
    void hangUp();
    // Plugged back in: a new terminal, the symlink pointing to it.
    bool recreate(QString *errorMessage = nullptr);

    QString slavePath() const;
    QString linkPath() const;

    void setWireTiming(bool on);
    bool wireTiming() const;
    void setStrictFraming(bool on);
    bool strictFraming() const;
    void setTurnaroundMs(int ms);
    int turnaroundMs() const;
    void setSpeedUp(double factor);
    double speedUp() const;

    void setRandomFaults(const FaultShares &shares, quint32 seed);
    // Each queued fault goes to one future reply of the first controller,
    // in order, before any random one.
    void queueFault(const Fault &fault);
    // The same for the controller at address.
    void queueFault(int address, const Fault &fault);
    // Empties every controller's queue and ends their silences.
    void clearFaults();
    ServerCounters counters() const;

    // The controllers' addresses, the first one's first.
    QList<int> addresses() const { return m_addresses; }
    // A controller switched off stops answering until switched on again.
    void setDead(int address, bool dead);
    bool isDead(int address) const;

    // A copy brought up to the present: of the first controller, or of the
    // one at address (the first for an address it does not serve).
    ControllerModel model();
    ControllerModel model(int address);
    void withModel(const std::function<void(ControllerModel &)> &change);
    void withModel(int address, const std::function<void(ControllerModel &)> &change);

private:
    using Clock = std::chrono::steady_clock;

    // A new terminal, the link pointed at it, the worker serving it.
    bool bringUp(QString *errorMessage);
    bool openTerminal(QString *errorMessage);
    void closeTerminal();
    bool pointLink(QString *errorMessage);
    void startWorker();
    void stopWorker();

    void serve(int masterFd, int slaveFd);
    // Whether the client has set the terminal as the simulated line is.
    bool clientLineMatches() const;
    void handleFrame(const RtuFramer::Frame &frame);
    // Index of the controller at that address, or -1.
    int slaveIndex(int address) const;
    std::optional<Fault> takeFault(int slave, Clock::time_point now);
    void applyFault(const Fault &fault, QByteArray &reply);
    void advanceModel();
    // Reads what the master has sent so far into the framer.
    void receive();
    // Keeps listening while it waits; false when the worker is to stop.
    bool waitUntil(Clock::time_point due);
    bool sendReply(const QByteArray &reply, bool paced);
    // end: where given, the instant just before the last byte was written.
    bool transmit(const QByteArray &bytes, bool paced, Clock::time_point *end = nullptr,
                  Clock::time_point *first = nullptr);
    void sendCopy(const QByteArray &reply, bool paced, int gapMs);

    // Guarded by m_controlMutex; only start, stop, hangUp and recreate
    // change them, and the worker never takes this mutex.
    mutable std::mutex m_controlMutex;
    int m_masterFd = -1;
    int m_slaveFd = -1;
    QString m_slavePath;
    std::thread m_worker;

    // Set once at construction.
    const QString m_linkPath;
    const quint8 m_address; // the first controller's
    const QList<int> m_addresses;
    const std::chrono::nanoseconds m_byteTime;
    const std::chrono::nanoseconds m_frameEndTime;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::atomic<bool> m_stopping{false};

    // The worker's own.
    int m_workerFd = -1;
    int m_workerSlaveFd = -1; // the terminal's settings are the client's
    const LineSettings m_line;
    RtuFramer m_framer;
    Clock::time_point m_busyFrom;
    Clock::time_point m_busyUntil;
    Clock::time_point m_replyEnd; // the last reply's, as sendReply stamped it

    // Guarded by m_optionsMutex.
    mutable std::mutex m_optionsMutex;
    bool m_wireTiming;
    bool m_strictFraming;
    int m_turnaroundMs;
    FaultShares m_shares;
    std::mt19937 m_random;
    // One per controller, in m_addresses' order.
    std::vector<std::deque<Fault>> m_scripted;
    std::vector<std::optional<Clock::time_point>> m_silentUntil;
    std::vector<bool> m_dead;
    ServerCounters m_counters;

    // Guarded by m_modelMutex; the speed-up belongs here because changing
    // it must not rescale time that has already passed.
    mutable std::mutex m_modelMutex;
    std::vector<ControllerModel> m_models; // in m_addresses' order
    double m_speedUp;
    Clock::time_point m_lastAdvance;
};
