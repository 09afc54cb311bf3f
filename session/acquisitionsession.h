#pragma once

#include "acquisition/acquisitionengine.h"
#include "acquisition/journal.h"
#include "acquisition/renderthread.h"
#include "link/controllerlink.h"
#include "link/reading.h"
#include "mqtt/mqttsettings.h"
#include "session/buscore.h"
#include "session/parthandle.h"
#include "session/sessionpart.h"
#include "settings/controllersfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>

#include <QVariant>

#include <atomic>
#include <functional>
#include <vector>
#include <optional>

class SessionCore;
class SessionPart;
struct SessionNews;

// The answer to one exchange a view asked for outside the cycles ("Tester
// la liaison", a reading on demand): queued behind the cycle under way and
// answered on the view's thread. The session owns it; once finished, the
// view may delete it (deleteLater).
class LinkReply : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool isFinished() const { return m_finished; }
    // False when the session ended before the exchange could run.
    bool wasRun() const { return m_run; }
    QVariant result() const { return m_result; }

    // Called on the reply's thread, once.
    void finish(bool run, const QVariant &result);

signals:
    void finished();

private:
    bool m_finished = false;
    bool m_run = false;
    QVariant m_result;
};

// What an acquisition is started with.
struct SessionSettings
{
    QString portName;
    // Publishes the acquisition when set.
    std::optional<MqttSettings> publishing;
    // The line as the controller is set: address, speed, framing, block read.
    LineSettings line = {};
    // A bus (config_regulateurs.ini): each controller read in turn, its
    // files in data/<name>/, its topics under <prefix>/<name>. Empty: the
    // one controller at the line's address, as always.
    QList<BusController> controllers = {};
};

// One acquisition session: the link, the engine, the pacing, the publisher
// and the data folder's lock, with a state of its own. The link and the
// engine run on the session's own thread, so no wait of the exchange ever
// runs on the thread of a view; the window and the logger create one
// session each, hand it the operator's requests and listen to it.
//
// The session object itself lives in the view's thread: its state, its
// signals and the mirrors below (start time, log name, cycle count, the
// link's report) belong to that thread and change only through queued
// calls from the session's thread.
class AcquisitionSession : public QObject, public MeasurementPacing
{
    Q_OBJECT
public:
    enum class State {
        Idle, // nothing started yet, or stopped
        Starting,
        Running,
        Stopping,
        Failed, // the last start did not succeed
    };
    Q_ENUM(State)

    explicit AcquisitionSession(QObject *parent = nullptr);
    ~AcquisitionSession() override;

    // Whole seconds between two cycles; called on the timer thread.
    void setDelaySource(std::function<qint32()> delay);
    // How long one second of the delay lasts: 1000 ms, but in the tests'
    // quick builds, whose cycles come sooner and nothing else changes.
    // Before the first start.
    void setDelaySecondMs(int ms) { m_delaySecondMs = ms; }
    // The operator's requests at each tick, taken on the view's thread: each
    // is consumed by the cycle that sees it.
    void setRequestSource(std::function<PendingRequests()> requests);
    // On a bus, the controller the requests of a tick go to (its index in
    // SessionSettings::controllers), read with them; the first without it.
    void setRequestTarget(std::function<int()> target);
    // A rule run once per cycle (a program, the alarms); the session takes
    // it and moves it to its thread. Before the first start. The view keeps
    // the handle (queued commands, queued signals), never the pointer.
    // controller: on a bus, the controller (its index in
    // SessionSettings::controllers) whose cycles, writes and journal the
    // part has; -1, the one controller without a bus.
    template <typename Part> PartHandle<Part> addPart(Part *part, int controller = -1)
    {
        adopt(part, controller);
        return PartHandle<Part>(part, this);
    }

    // A start while running ends the acquisition under way and begins a new
    // one, with a new log.
    void start(const SessionSettings &settings);
    // The cycle under way finishes, the log ends with its last reading, the
    // lock is released and the link closed.
    void stop();

    State state() const { return m_state; }
    bool isAcquiring() const { return m_state == State::Starting || m_state == State::Running; }
    QDateTime startTime() const { return m_startTime; }
    QString logFileName() const { return m_logFileName; }
    qint32 cycleCount() const { return m_cycleCount; }
    // Cycles the session's thread has finished, the start's included.
    qint64 cyclesDone() const { return m_cyclesDone; }
    LinkReport link() const { return m_link; }
    RenderThread &pacing() { return m_pacing; }

    // The tick: takes the requests and hands the cycle to the session's
    // thread. Returns at once.
    void runMeasurementCycle() override;
    qint32 measurementDelay() const override;
    qint64 measurementIntervalMs() const override
    {
        return qint64(measurementDelay()) * m_delaySecondMs;
    }

    // A single exchange a view asks for outside the cycles: work runs on the
    // session's thread with its link and engine, after what is queued
    // before it, and its result comes back in the reply. Asked on the
    // session's own thread, it runs at once. The acquisition's own work
    // never goes through here. work must hold no reference to the caller's
    // locals: it may run after the caller stopped waiting.
    using LinkWork = std::function<QVariant(ControllerLink &, AcquisitionEngine &)>;
    LinkReply *exchange(LinkWork work);
    // Runs the calling thread's events until the reply is finished, gone
    // with its session, or the application quits; the result, invalid when
    // it did not run. On the session's thread the reply is already finished.
    // The caller checks that the reply is still there (QPointer) before
    // touching it again.
    static QVariant waitFor(LinkReply *reply);
    // True on the session's own thread.
    bool isSessionThread() const;

signals:
    void stateChanged(AcquisitionSession::State state);
    void trace(const QString &line);
    // The engine's debug trace, in order with trace.
    void detail(const QString &line);
    void started(const QDateTime &start, const QString &logFileName);
    void startFailed(const QString &portName, const QString &reason);
    void readingTaken(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                      const Reading &reading);
    void requestWritten(const QDateTime &when, qint32 cycle, const RequestResult &result);
    void journaled(const journal::Event &event);
    void dataFileNotWritten(const QString &path);
    void dataFilesWritten();
    void linkChanged(const LinkReport &report);
    // A cycle, the start's reading included, as one value: its log line was
    // on disk, the parts and the publisher had it, before this is emitted.
    void cycleRecorded(const CycleRecord &record);
    // After the start's reading or a cycle's, once all of it was handled.
    void cycleFinished(qint32 cycle);
    // On a bus, each controller's start reading and each of its cycles, in
    // the round's order, instead of readingTaken.
    void controllerCycle(const BusCycle &cycle);

private:
    void adopt(SessionPart *part, int controller);
    void setState(State state);
    // The core's news, on this thread: the mirrors, then the signals.
    void receive(const SessionNews &news);
    // Runs call on the session's thread with the core, after what is queued.
    void toCore(std::function<void(SessionCore &)> call);
    void buildCore();

    QThread m_thread;
    // Lives on m_thread and receives the work handed to it; the core itself
    // is built there when the thread starts and only touched there.
    QObject m_gate;
    SessionCore *m_core = nullptr; // read and written on m_thread only
    // Set by the destructor (the view's thread), read on m_thread: the work
    // still queued is dropped and the exchange under way ends early.
    std::atomic<bool> m_closing{false};
    RenderThread m_pacing;
    std::function<qint32()> m_delay; // set before the pacing ticks, then only read
    int m_delaySecondMs = 1000; // set before the pacing ticks, then only read
    std::function<PendingRequests()> m_requests;
    std::function<int()> m_requestTarget;

    State m_state = State::Idle;
    QDateTime m_startTime;
    QString m_logFileName;
    qint32 m_cycleCount = 0;
    qint64 m_cyclesDone = 0;
    LinkReport m_link;
};
