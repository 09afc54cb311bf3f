// The acquisition session with no window at all: its state, its thread, and
// what two acquisitions in a row leave in the data folder.
#include "acquisition/datafiles.h"
#include "acquisition/folderlock.h"
#include "acquisition/journal.h"
#include "session/acquisitionsession.h"
#include "session/sessionpart.h"
#include "sim/ptyserver.h"
#include "support/scratchfiles.h"
#include "support/sessionwait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <memory>

namespace {

// The pattern is the shared constant, so the expected rows follow it if it changes. The header
// date in expectedLog has its pattern written out instead, and a change of format there makes the
// comparison fail.
QString stamp(const QDateTime &t)
{
    return t.toString(datafiles::lineStampPattern);
}

using State = AcquisitionSession::State;

// What the views hear of a session.
struct Listener
{
    QList<State> states;
    QList<QDateTime> times;
    QList<qint64> elapsed;
    QList<journal::Event> journaled;

    // Connected without a receiver object, so the lambdas run directly in the thread that emits,
    // with no queue between. The lists fill in emission order, and times[i] and elapsed[i] come
    // from the same reading.
    explicit Listener(AcquisitionSession &session)
    {
        QObject::connect(&session, &AcquisitionSession::stateChanged,
                         [this](State state) { states << state; });
        QObject::connect(&session, &AcquisitionSession::readingTaken,
                         [this](const QDateTime &when, qint64 seconds, qint32, const Reading &) {
                             times << when;
                             elapsed << seconds;
                         });
        QObject::connect(&session, &AcquisitionSession::journaled,
                         [this](const journal::Event &event) { journaled << event; });
    }
};

// Builds the whole log as it must stand on disk: ten header lines, then one row per reading.
// targets[i] is the target setpoint at reading i, and targets[0] also goes in the header, so the
// list needs at least one entry and no fewer than times. The other columns are constants because
// init() holds the simulated model still.
QString expectedLog(const QDateTime &start, const QList<QDateTime> &times,
                    const QList<qint64> &elapsed, const QStringList &targets)
{
    // The mode line is followed by two empty lines, which puts the column titles at index 9 and
    // the first reading at index 10. The line counts in startCyclesStopAndStartAgain rest on this
    // layout.
    QString text = "Date et heure de départ : " + start.toString("dd/MM/yyyy - HH:mm:ss")
            + "\nTempérature : 20\nConsigne de travail : 20\nConsigne visée : " + targets[0]
            + "\nPuissance de Sortie cible souhaitée : 0\nPuissance de Sortie : 0\n"
              "Mode de fonctionnement : Automatique\n\n\n"
              "Date et heure de la mesure\tTemps écoulé (s)\tTempérature (°C)\t"
              "Consigne de travail (°C)\tConsigne visée (°C)\tPuissance de Sortie cible (%)\t"
              "Puissance de Sortie (%)\tMode\n";
    // Row 0 is the reading taken by the start itself, so row i belongs to cycle i.
    for (qsizetype i = 0; i < times.size(); ++i)
        text += stamp(times[i]) + '\t' + QString::number(elapsed[i]) + "\t20\t20\t" + targets[i]
                + "\t0\t0\tAutomatique\n";
    return text;
}

// Records the instants the parts are handed.
class ContextRecorder : public SessionPart
{
public:
    // Written on the session's thread, read by the test once the cycle is
    // done (the cycle's end is a queued call, which orders the two).
    QList<CycleContext> seen;
    QList<CycleContext> written; // of each write of the cycle

    // The write goes out in cycle 3 alone, and wallClockSetForwardAndBack queues no request of its
    // own, so requestWritten has to be called exactly once there.
    void beforeWrites(const CycleContext &context, PendingRequests &,
                      SessionActions &actions) override
    {
        // A part's own write, before the engine runs the cycle.
        if (context.cycle == 3)
            actions.writeSetpoint(42.0);
    }
    // Also called for the reading of the start, before cycle 1: that is the entry in which the
    // test finds 0 ms.
    void afterReading(const CycleContext &context, const Reading &, SessionActions &) override
    {
        seen << context;
    }
    void requestWritten(const CycleContext &context, const RequestResult &,
                        SessionActions &) override
    {
        written << context;
    }
};

// Clocks the test sets and the session's thread reads.
struct FakeClocks
{
    // Atomic because one thread stores while another loads. The two values are separate atomics
    // and not one snapshot, so the test changes them between cycles; otherwise a cycle could pair
    // a new wall time with an old steady one.
    std::atomic<qint64> wallMs{0};
    std::atomic<qint64> steadyMs{0};

    // The functions hold this and not the current values, so a store made after the engine has
    // received them shows the next time it asks for the time.
    CycleClocks clocks()
    {
        return {[this] { return QDateTime::fromMSecsSinceEpoch(wallMs.load()); },
                [this] { return steadyMs.load(); }};
    }
};

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so no test sees the files, faults or setpoints of another. Inside a test the
// server outlives a stop, so its setpoint carries over to the next start.
class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startCyclesStopAndStartAgain();
    void theExchangeRunsOffTheCallersThread();
    void failedStartAndStopWhileIdle();
    void closingCutsASilentCycleShort();
    void anExchangeAskedOnTheSessionThreadRunsAtOnce();
    void journalLinesReadBack_data();
    void journalLinesReadBack();
    void wallClockSetForwardAndBack();
    void unansweredWriteIsNoRefusal();
    void readingCarriesItsCyclesLink();

private:
    // Runs one cycle and returns once it is over, so callers can check files, signals and link
    // state on the next line.
    void runCycle(const PendingRequests &requests = {});

    TemporaryCurrentDir m_scratch;
    std::unique_ptr<PtyServer> m_server;
    // Declared after the server, hence destroyed before it, the same order that cleanup() follows.
    std::unique_ptr<AcquisitionSession> m_session;
    // What the next cycle has to write. It is emptied when the session collects it, so a setpoint
    // given to one cycle is not sent again by the following one.
    PendingRequests m_next;
    QString m_portName;
};

// Sets up a scratch folder, a simulated controller and a session that is still idle; each test
// does its own start.
void TestSession::init()
{
    m_scratch.enter();
    // Made absolute after entering the scratch folder, since it is built from the current
    // directory. The server puts its link there, and the same string is the port name that the
    // journal must show.
    m_portName = QDir::current().absoluteFilePath(QStringLiteral("controller"));
    ServerOptions options;
    options.linkPath = m_portName;
    m_server = std::make_unique<PtyServer>(options);
    m_server->setSpeedUp(0.0); // the values read are the model's, exactly
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_session = std::make_unique<AcquisitionSession>();
    // The test ticks itself; the pacing never fires within an hour.
    m_session->setDelaySource([] { return 3600; });
    // std::exchange hands over the pending requests and leaves an empty set behind in one step.
    m_session->setRequestSource([this] { return std::exchange(m_next, PendingRequests{}); });
}

// The session goes first: its end still writes to the journal, which lies in the scratch folder,
// and it must not lose its controller in the middle of an exchange. The folder is left last.
void TestSession::cleanup()
{
    m_session.reset();
    m_server.reset();
    m_scratch.leave();
}

// The requests must be in place before the cycle is triggered, because the session collects them
// through the request source. The default argument clears whatever an earlier call might have
// left.
void TestSession::runCycle(const PendingRequests &requests)
{
    m_next = requests;
    QVERIFY(runAndWaitForCycle(*m_session, [this] { m_session->runMeasurementCycle(); }));
}

// Follows a complete acquisition and then a second one on the same session object: three cycles
// with a setpoint written in the second, a stop, a byte for byte check of both files, and a new
// start that must get new files and a cycle count from zero.
void TestSession::startCyclesStopAndStartAgain()
{
    Listener heard(*m_session);
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    runCycle();
    PendingRequests setpoint;
    setpoint.setpoint = 150.0;
    runCycle(setpoint);
    runCycle();
    // Kept now, because the second start below replaces the session's start time and log name.
    const QDateTime firstStart = m_session->startTime();
    const QString firstLog = m_session->logFileName();
    QCOMPARE(m_session->cycleCount(), 3);
    QVERIFY(QFileInfo::exists(datafiles::lockPath));

    m_session->stop();
    QVERIFY(waitForIdle(*m_session));
    QCOMPARE(heard.states,
             (QList<State>{State::Starting, State::Running, State::Stopping, State::Idle}));
    QCOMPARE(m_session->link().status, LinkStatus::NotConnected);
    // Released: another acquisition can take the folder at once.
    {
        // The inner scope ends this lock before the second start further down needs the same
        // folder.
        DataFolderLock other(datafiles::lockPath);
        QCOMPARE(other.acquire(), DataFolderLock::Result::Held);
    }

    // Four rows for three cycles, the first being the start's own reading. The setpoint sent with
    // cycle 2 already shows in the row of cycle 2, since a cycle writes before it reads: hence 20,
    // 20, 150, 150.
    QCOMPARE(readBytes(firstLog),
             locallyEncoded(expectedLog(firstStart, heard.times, heard.elapsed,
                                        {"20", "20", "150", "150"})));
    const QString firstJournal = journal::pathFor(firstLog);
    QCOMPARE(firstJournal, firstLog.chopped(4) + "_journal.txt");
    const QList<journal::Event> events = heard.journaled;
    // Start, setpoint and stop. The cycle column reads 0, 2 and 3: the start comes before any
    // cycle, the request carries the cycle that wrote it, and the stop carries the last cycle
    // done.
    QCOMPARE(events.size(), 3);
    QCOMPARE(readBytes(firstJournal),
             locallyEncoded(datafiles::isoTime(events[0].when)
                            + "\t0\tdebut\tAcquisition démarrée sur le port " + m_portName + "\n"
                            + datafiles::isoTime(events[1].when)
                            + "\t2\tconsigne\tConsigne 150 : écrite\n"
                            + datafiles::isoTime(events[2].when)
                            + "\t3\tfin\tAcquisition arrêtée après 3 cycles\n"));
    // The journal's first line and the log's header must give the same instant, not two readings
    // of the clock taken moments apart.
    QCOMPARE(events[0].when, firstStart);

    // A second start in another second: a log and a journal of its own.
    QTest::qWait(1100 - QTime::currentTime().msec() % 1000);
    // The connections stay in place, so only the lists are emptied before the second run.
    heard.states.clear();
    heard.times.clear();
    heard.elapsed.clear();
    heard.journaled.clear();
    QSignalSpy states(m_session.get(), &AcquisitionSession::stateChanged);
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    runCycle();
    // Starting, then Running; the cycle that has just been run adds no state change of its own.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states[1][0].value<State>(), State::Running);
    QVERIFY(m_session->logFileName() != firstLog);
    QCOMPARE(m_session->cycleCount(), 1);
    // Each run also has a journal beside its log, so the count of two shows that journals are not
    // taken for logs.
    QCOMPARE(acquisitionLogs("data").size(), 2);
    const QStringList secondLog
            = QString::fromLocal8Bit(readBytes(m_session->logFileName())).split('\n');
    // Index 3 of the header is the target setpoint. It reads 150 at once because the server kept
    // running between the two acquisitions and still holds the value written in the first.
    QCOMPARE(secondLog.value(3), QStringLiteral("Consigne visée : 150"));
    // Ten header lines, the start's reading and one cycle, plus the empty piece that split() gives
    // after the final line break.
    QCOMPARE(secondLog.size(), 10 + 2 + 1);
    m_session->stop();
    QVERIFY(waitForIdle(*m_session));
    const QList<journal::Event> second
            = journal::parse(readBytes(journal::pathFor(m_session->logFileName())));
    QCOMPARE(second.size(), 2);
    QCOMPARE(second.last().kind, journal::kind::stop);
    QCOMPARE(second.last().cycle, 1);
}

// Compares thread pointers gathered inside the session's thread with the test's own: the link, its
// port and the work handed over must share one thread, and that thread must not be the caller's.
void TestSession::theExchangeRunsOffTheCallersThread()
{
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    QThread *linkThread = nullptr;
    QThread *portThread = nullptr;
    QThread *workThread = nullptr;
    // The lambda fills local variables by reference and they are read right after the call, so
    // onLinkThread must not return before the lambda has run.
    onLinkThread(*m_session, [&](ControllerLink &link, AcquisitionEngine &) {
        linkThread = link.thread();
        portThread = link.port() ? link.port()->thread() : nullptr;
        workThread = QThread::currentThread();
    });
    QVERIFY(linkThread != QThread::currentThread());
    QCOMPARE(portThread, linkThread);
    QCOMPARE(workThread, linkThread);
    QVERIFY(!m_session->isSessionThread());

    // Every reading arrives here, taken there.
    QList<bool> takenOnSessionThread;
    // With this as receiver, the lambda runs in the test object's thread even though the signal is
    // emitted in another one. A single false means one reading, delivered on the caller's side.
    connect(m_session.get(), &AcquisitionSession::readingTaken, this,
            [&] { takenOnSessionThread << m_session->isSessionThread(); });
    runCycle();
    QCOMPARE(takenOnSessionThread, QList<bool>{false});
}

// Destroys the session while a cycle is stuck on a mute controller, and checks that the destructor
// waits for the exchange under way and not for the rest of the cycle.
void TestSession::closingCutsASilentCycleShort()
{
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    const QString log = m_session->logFileName();
    const qsizetype linesAtStart = readBytes(log).count('\n');
    // Silent from now on: the cycle's six reads would wait out six bounds.
    m_server->queueFault(Fault::silent());
    m_session->runMeasurementCycle();
    // Well into the cycle's first unanswered read.
    QTest::qWait(100);

    QElapsedTimer closing;
    closing.start();
    // Destroying the session is the operation being timed. The pointer is then null, and the reset
    // in cleanup() has nothing left to do.
    m_session.reset();
    const qint64 closedInMs = closing.elapsed();
    // One exchange's bound (300 ms) and the end's work, far from the six
    // bounds (1.8 s) the whole cycle would take; the margin is for a loaded
    // machine.
    QVERIFY2(closedInMs < 1200, qPrintable(QString::number(closedInMs)));

    // The cut cycle left nothing in the log; the journal says the end.
    QCOMPARE(readBytes(log).count('\n'), linesAtStart);
    const QList<journal::Event> events = journal::parse(readBytes(journal::pathFor(log)));
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().kind, journal::kind::stop);
}

// Makes an exchange from inside another one. If the inner call were queued, its reply could not be
// finished before the outer lambda returned, so isFinished() is read there, right after the call.
void TestSession::anExchangeAskedOnTheSessionThreadRunsAtOnce()
{
    // Queued, it would wait behind the very work that asks for it.
    QVariant inner;
    bool innerFinished = false;
    onLinkThread(*m_session, [&](ControllerLink &, AcquisitionEngine &) {
        LinkReply *reply = m_session->exchange(
                [](ControllerLink &, AcquisitionEngine &) { return QVariant(42); });
        innerFinished = reply->isFinished();
        inner = reply->result();
        // The reply is deleted here by the code that asked for it, after its result has been
        // copied out.
        delete reply;
    });
    QVERIFY(innerFinished);
    QCOMPARE(inner.toInt(), 42);
}

// Checks the calls that must change nothing, stop() while idle and stop() after a failure, around
// a start on a port that does not exist.
void TestSession::failedStartAndStopWhileIdle()
{
    Listener heard(*m_session);
    QSignalSpy failed(m_session.get(), &AcquisitionSession::startFailed);
    m_session->stop(); // nothing to stop
    m_session->start({QStringLiteral("/dev/kolvane-no-such-port"), std::nullopt});
    // The wait is also satisfied by a start that fails; the state list below tells which way it
    // ended.
    QVERIFY(waitForStart(*m_session));
    // The list begins with Starting, so the earlier stop() on an idle session announced nothing.
    QCOMPARE(heard.states, (QList<State>{State::Starting, State::Failed}));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QStringLiteral("/dev/kolvane-no-such-port"));
    QVERIFY(!failed[0][1].toString().isEmpty());
    // No acquisition began, so neither a start nor a stop line may be journaled.
    QVERIFY(heard.journaled.isEmpty());
    m_session->stop();
    QCOMPARE(m_session->state(), State::Failed);
    // Failed is no dead end.
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    QCOMPARE(m_session->state(), State::Running);
}

// Elapsed time runs on the steady clock whatever is done to the wall clock;
// the date column keeps the wall clock, and each jump is journaled once.
void TestSession::wallClockSetForwardAndBack()
{
    FakeClocks fake;
    const QDateTime origin(QDate(2026, 12, 31), QTime(10, 0, 0));
    fake.wallMs = origin.toMSecsSinceEpoch();
    fake.steadyMs = 7'000'000; // any origin
    // The fake outlives every cycle of this test: the session stops first.
    FakeClocks *driven = &fake;
    // The clocks are swapped through exchange(), on the thread where the engine works, and before
    // start(), so that the start's own instant already comes from the fake. The returned true
    // proves that the lambda ran.
    QVERIFY(AcquisitionSession::waitFor(
                    m_session->exchange([driven](ControllerLink &, AcquisitionEngine &engine) {
                        engine.setClocks(driven->clocks());
                        return QVariant(true);
                    }))
                    .toBool());
    auto *recorder = new ContextRecorder;
    m_session->addPart(recorder);
    Listener heard(*m_session);
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));

    struct Step
    {
        qint64 wallFromOrigin; // s
        qint64 steady; // s since the start
        QString journaled; // empty: nothing
    };
    // A jump shows as a change in wall minus steady time. Over the steps that offset is 0, 86400,
    // 86400, 82800, 82802 and -90 s. The 2 s slew does not become the new reference: the last jump
    // is counted from 82800, giving -82890 s, or -23:01:30.
    const QList<Step> steps{
            {5, 5, {}},
            {86400 + 10, 10, "Horloge du système modifiée de +1 j 00:00:00"},
            {86400 + 15, 15, {}},
            {86400 + 20 - 3600, 20, "Horloge du système modifiée de -01:00:00"},
            // An NTP slew of under an interval is no jump.
            {86400 + 25 - 3600 + 2, 25, {}},
            {30 - 90, 30, "Horloge du système modifiée de -23:01:30"},
    };
    for (const Step &step : steps) {
        // Both clocks are set while no cycle is running, since runCycle() returned at the end of
        // the previous one.
        fake.wallMs = origin.addSecs(step.wallFromOrigin).toMSecsSinceEpoch();
        fake.steadyMs = 7'000'000 + step.steady * 1000;
        const qsizetype before = heard.journaled.size();
        runCycle();
        QList<journal::Event> added;
        // Filters by kind, because cycle 3 also journals the part's setpoint, which is no clock
        // event.
        for (const journal::Event &event : heard.journaled.mid(before))
            if (event.kind == journal::kind::clock)
                added << event;
        if (step.journaled.isEmpty()) {
            QVERIFY2(added.isEmpty(), qPrintable(added.value(0).text));
        } else {
            QCOMPARE(added.size(), 1);
            QCOMPARE(added[0].text, step.journaled);
        }
        QCOMPARE(heard.elapsed.last(), step.steady);
        QCOMPARE(heard.times.last(), origin.addSecs(step.wallFromOrigin));
        QCOMPARE(recorder->seen.last().monotonicMs, step.steady * 1000);
        QCOMPARE(recorder->seen.last().elapsedSeconds, step.steady);
        QCOMPARE(recorder->seen.last().when, origin.addSecs(step.wallFromOrigin));
    }
    QCOMPARE(recorder->seen.first().monotonicMs, 0);
    // The part's write in cycle 3 is told that cycle's instant.
    QCOMPARE(recorder->written.size(), 1);
    QCOMPARE(recorder->written[0].cycle, 3);
    // Cycle 3 is the third step, 15 s after the start on the steady clock, although the wall clock
    // is by then a day ahead.
    QCOMPARE(recorder->written[0].monotonicMs, 15000);
    const QStringList log = QString::fromLocal8Bit(readBytes(m_session->logFileName())).split('\n');
    // The last data line: the wall clock's date, the steady clock's seconds.
    QVERIFY2(log.value(log.size() - 2)
                     .startsWith(stamp(origin.addSecs(-60)) + QStringLiteral("\t30\t")),
             qPrintable(log.value(log.size() - 2)));
    m_session->stop();
    QVERIFY(waitForIdle(*m_session));
}

// Tells a write that got no reply from one the controller turned down: each has its own journal
// text and its own counter.
void TestSession::unansweredWriteIsNoRefusal()
{
    Listener heard(*m_session);
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    PendingRequests setpoint;
    setpoint.setpoint = 150.0;
    // The fault hits the setpoint because a cycle writes before it reads, which makes the write
    // the first exchange after the fault is queued.
    m_server->queueFault(Fault::drop()); // handled, reply lost
    runCycle(setpoint);
    setpoint.setpoint = 160.0;
    // An exception is still an answer, so this write counts as rejected and not as unanswered.
    m_server->queueFault(Fault::exception(3));
    runCycle(setpoint);
    QStringList texts;
    for (const journal::Event &event : heard.journaled)
        texts << event.text;
    QVERIFY2(texts.contains(QStringLiteral("Consigne 150 : sans réponse du régulateur")),
             qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(QStringLiteral("Consigne 160 : refusée par le régulateur")),
             qPrintable(texts.join('|')));
    QCOMPARE(m_session->link().health.writeUnanswered, quint64(1));
    QCOMPARE(m_session->link().health.writeRejected, quint64(1));
    QVERIFY(m_session->link().health.summary().contains(
            QStringLiteral("écritures rejetées 1 · écritures sans réponse 1")));
    m_session->stop();
    QVERIFY(waitForIdle(*m_session));
}

// What a view reads of the link when a reading arrives is the link as that
// reading left it.
void TestSession::readingCarriesItsCyclesLink()
{
    QList<LinkStatus> atReading;
    connect(m_session.get(), &AcquisitionSession::readingTaken, this,
            [&] { atReading << m_session->link().status; });
    m_session->start({m_portName, std::nullopt});
    QVERIFY(waitForStart(*m_session));
    runCycle();
    QCOMPARE(atReading.last(), LinkStatus::Connected);
    // Stays in force for both cycles below, until clearFaults(). A silent cycle still announces a
    // reading, so the last two entries must both say ControllerSilent.
    m_server->queueFault(Fault::silent());
    runCycle();
    runCycle();
    const LinkStatus afterSilence = m_session->link().status;
    QCOMPARE(afterSilence, LinkStatus::ControllerSilent);
    QCOMPARE(atReading.last(), afterSilence);
    QCOMPARE(atReading.value(atReading.size() - 2), LinkStatus::ControllerSilent);
    m_server->clearFaults();
    runCycle();
    QCOMPARE(atReading.last(), LinkStatus::Connected);
    m_session->stop();
    QVERIFY(waitForIdle(*m_session));
}

// Each row gives a request and the exact French text expected for it. The mode column counts only
// for Mode requests; in the other rows it is 0 and is not compared on the way back.
void TestSession::journalLinesReadBack_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("automatic");

    QTest::newRow("setpoint written")
            << int(RequestKind::Setpoint) << 150.5 << 0 << int(WriteOutcome::Done)
            << "Consigne 150.5 : écrite" << false;
    QTest::newRow("output refused")
            << int(RequestKind::Output) << 42.0 << 0 << int(WriteOutcome::Rejected)
            << "Puissance 42 : refusée par le régulateur" << false;
    QTest::newRow("setpoint unanswered")
            << int(RequestKind::Setpoint) << 30.0 << 0 << int(WriteOutcome::Unanswered)
            << "Consigne 30 : sans réponse du régulateur" << false;
    // The text names the mode and shows no number, yet the value 2.0 has to come back, so the
    // reader must derive it from the mode.
    QTest::newRow("manual, no link")
            << int(RequestKind::Mode) << 2.0 << int(OperatingMode::Manual)
            << int(WriteOutcome::NoPort) << "Mode Manuel : non envoyée, pas de liaison" << false;
    // A program's write is told from the operator's on the way back, so that
    // a reopened log marks only what a person asked.
    QTest::newRow("program's setpoint")
            << int(RequestKind::Setpoint) << 212.25 << 0 << int(WriteOutcome::Done)
            << "Consigne 212.25 : écrite (automatique)" << true;
    QTest::newRow("safety cut, refused")
            << int(RequestKind::Output) << 0.0 << 0 << int(WriteOutcome::Rejected)
            << "Puissance 0 : refusée par le régulateur (automatique)" << true;
}

// Takes a request to an event, to a line of text, and all the way back, so that writer and reader
// of the journal cannot drift apart unnoticed.
void TestSession::journalLinesReadBack()
{
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(int, mode);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    QFETCH(bool, automatic);

    const RequestResult request{RequestKind(kind), value, WriteOutcome(outcome),
                                OperatingMode(mode), automatic};
    // An instant in summer time and one in the repeated autumn hour keep
    // their offsets through the line.
    for (const QDateTime &when : {QDateTime(QDate(2026, 7, 1), QTime(12, 0, 5), QTimeZone(7200)),
                                  QDateTime(QDate(2026, 10, 25), QTime(2, 30), QTimeZone(3600))}) {
        const journal::Event event = journal::requestEvent(when, 7, request);
        QCOMPARE(event.text, text);
        const QString line = journal::line(event);
        const std::optional<journal::Event> back = journal::parseLine(line);
        QVERIFY2(back, qPrintable(line));
        QCOMPARE(back->when, when);
        // Checked on its own because two QDateTime values are equal when they name the same
        // instant, even with different offsets.
        QCOMPARE(back->when.offsetFromUtc(), when.offsetFromUtc());
        QCOMPARE(back->cycle, 7);
        const std::optional<RequestResult> read = journal::requestOf(*back);
        QVERIFY(read);
        QCOMPARE(int(read->kind), kind);
        QCOMPARE(read->value, value);
        QCOMPARE(int(read->outcome), outcome);
        QCOMPARE(read->automatic, automatic);
        if (request.kind == RequestKind::Mode)
            QCOMPARE(int(read->mode), mode);
    }
    // Text that is no journal line must yield an empty optional, not a half-filled event.
    QVERIFY(!journal::parseLine(u"not\ta journal line"));
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_core_session.moc"
