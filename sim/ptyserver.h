#pragma once

#include "sim/controllermodel.h"

#include <QByteArray>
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

// One way a reply can go wrong on the line.
struct Fault
{
    enum class Kind {
        Drop, // request handled, reply lost
        CorruptCrc, // both CRC bytes inverted
        Exception, // exception reply with the given code; request not handled
        Garbage, // random bytes of the reply's length in its place
        LeadingGarbage, // one random byte before the reply
        Late, // reply after the given delay
        Short, // reply cut after the given number of bytes
        Silent, // no requests heard for the given time, 0 = until cleared
    };
    static constexpr int kindCount = 8;

    Kind kind = Kind::Drop;
    int amount = 0; // exception code, milliseconds or bytes, by kind

    static Fault drop() { return {Kind::Drop, 0}; }
    static Fault corruptCrc() { return {Kind::CorruptCrc, 0}; }
    static Fault exception(quint8 code) { return {Kind::Exception, code}; }
    static Fault garbage() { return {Kind::Garbage, 0}; }
    static Fault leadingGarbage() { return {Kind::LeadingGarbage, 0}; }
    static Fault late(int ms) { return {Kind::Late, ms}; }
    static Fault shortReply(int bytesKept) { return {Kind::Short, bytesKept}; }
    static Fault silent(int ms = 0) { return {Kind::Silent, ms}; }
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

    quint8 exceptionCode = ControllerModel::DeviceFailure;
    int lateMs = 500; // past the whole wait of a polling master

    double total() const { return drop + corruptCrc + exception + garbage + late + shortReply; }
};

struct ServerOptions
{
    QString linkPath; // empty: no symlink
    bool wireTiming = false;
    int turnaroundMs = 0;
    double speedUp = 1.0;
    FaultShares faultShares;
    quint32 seed = 1;
};

struct ServerCounters
{
    quint64 frames = 0; // every delimited frame, whatever became of it
    quint64 served = 0; // requests the model answered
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
    void setTurnaroundMs(int ms);
    int turnaroundMs() const;
    void setSpeedUp(double factor);
    double speedUp() const;

    void setRandomFaults(const FaultShares &shares, quint32 seed);
    // Each queued fault goes to one future reply, in order, before any
    // random one.
    void queueFault(const Fault &fault);
    // Empties the queue and ends a silence.
    void clearFaults();
    ServerCounters counters() const;

    // A copy brought up to the present.
    ControllerModel model();
    void withModel(const std::function<void(ControllerModel &)> &change);

private:
    using Clock = std::chrono::steady_clock;

    // A new terminal, the link pointed at it, the worker serving it.
    bool bringUp(QString *errorMessage);
    bool openTerminal(QString *errorMessage);
    void closeTerminal();
    bool pointLink(QString *errorMessage);
    void startWorker();
    void stopWorker();

    void serve(int masterFd);
    void handleFrame(int masterFd, const QByteArray &frame, Clock::time_point firstByte);
    std::optional<Fault> takeFault(Clock::time_point now);
    void applyFault(const Fault &fault, QByteArray &reply);
    void advanceModel();
    bool waitUntil(Clock::time_point due);
    bool writeReply(int masterFd, const QByteArray &reply, bool paced);

    // Guarded by m_controlMutex; only start, stop, hangUp and recreate
    // change them, and the worker never takes this mutex.
    mutable std::mutex m_controlMutex;
    int m_masterFd = -1;
    int m_slaveFd = -1;
    QString m_slavePath;
    std::thread m_worker;

    // Set once at construction.
    const QString m_linkPath;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::atomic<bool> m_stopping{false};

    // Guarded by m_optionsMutex.
    mutable std::mutex m_optionsMutex;
    bool m_wireTiming;
    int m_turnaroundMs;
    FaultShares m_shares;
    std::mt19937 m_random;
    std::deque<Fault> m_scripted;
    std::optional<Clock::time_point> m_silentUntil;
    ServerCounters m_counters;

    // Guarded by m_modelMutex; the speed-up belongs here because changing
    // it must not rescale time that has already passed.
    mutable std::mutex m_modelMutex;
    ControllerModel m_model;
    double m_speedUp;
    Clock::time_point m_lastAdvance;
};
