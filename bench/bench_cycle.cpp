// What the measurement cycle costs on a 9600-baud line, next to two other
// Modbus masters on the same simulator and to the least a master that keeps
// RTU's silences can take; how long a cycle keeps the window's event loop
// from running; what the data files' syncs add; how much CPU the program
// burns with its device gone; how long a start takes against a silent
// controller; and whether memory, descriptors or the cycle's cost grow over
// a long acquisition.
#include "acquisition/datafiles.h"
#include "app/kolvane.h"
#include "dialogs/linesettingsform.h"
#include "link/controllerlink.h"
#include "link/modbus.h"
#include "link/sequencerules.h"
#include "sim/ptyserver.h"
#include "trend/trendtab.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <modbus/modbus.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

namespace {

// The order libmodbus reads the registers in. It matches the order of the member functions in
// readSix, so both masters put the same six requests on the line; a change to one list has to be
// made in the other too.
const modbus::Parameter sixReads[] = {
        modbus::Parameter::ProcessValue,   modbus::Parameter::WorkingSetpoint,
        modbus::Parameter::TargetSetpoint, modbus::Parameter::TargetOutput,
        modbus::Parameter::WorkingOutput,  modbus::Parameter::OperatingMode,
};

// What the link waits before each request: the silence, in whole milliseconds.
const int linkSilenceMs = int(std::ceil(modbus::interFrameSilenceMs));

// Median and worst of a set of timings, in milliseconds. Both stay 0 when there was nothing to
// measure, and ratio() turns such a zero into a dash.
struct Figures
{
    double medianMs = 0.0;
    double worstMs = 0.0;
};

// Takes its vector by value because it sorts it: callers keep their samples in the order they were
// measured.
Figures figuresOf(std::vector<qint64> nanoseconds)
{
    if (nanoseconds.empty())
        return {};
    std::sort(nanoseconds.begin(), nanoseconds.end());
    // An even count has no middle element, so the two central ones are averaged. For 4, 1, 3 and 2
    // ms the sorted list is 1, 2, 3, 4: the median is (2 + 3) / 2 = 2.5 ms and the worst, the last
    // element, is 4 ms.
    const size_t n = nanoseconds.size();
    const double median = n % 2
            ? double(nanoseconds[n / 2])
            : (double(nanoseconds[n / 2 - 1]) + double(nanoseconds[n / 2])) / 2.0;
    return {median / 1e6, double(nanoseconds.back()) / 1e6};
}

// Wall-clock time of one call, on the calling thread. Work that only posts something to another
// thread must therefore wait for the result itself, as runCycleAndWait does, or just the posting
// is timed.
qint64 nanosecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

// Resident memory as the kernel counts it, in kB, or -1 when the status file cannot be opened or
// has no such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file reports no size, so it is read whole rather than to atEnd().
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The label is six characters long, so mid(6) leaves the padded number and its unit. From
        // "VmRSS:   51200 kB" trimming gives "51200 kB", and the first piece before a space is
        // 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Heap bytes in use, in KiB. Large blocks that malloc maps on their own are counted in hblkhd and
// not in uordblks, so the sum is needed to see them grow as well.
long heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// The entries of this folder are links to whatever each descriptor has open. The System filter is
// needed beside Files, since pipes, sockets and terminals are not regular files and would drop out
// of the count.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// User plus system time of the whole process so far, all threads included. It is a running total,
// so a caller takes it before and after and subtracts, as runDeviceGone does.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Ends the whole bench with status 1. Being noreturn, it lets callers such as startServer and
// startedWindow carry on after the check without a value for the failed case.
[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "kolvane-bench: %s\n", qPrintable(what));
    std::exit(1);
}

// The returned server has already started: a failure ends the process here, so callers use the
// pointer without a check. The terminal lasts as long as the pointer, which the caller owns.
std::unique_ptr<PtyServer> startServer(const ServerOptions &options)
{
    auto server = std::make_unique<PtyServer>(options);
    QString error;
    if (!server->start(&error))
        fail(QStringLiteral("simulator: ") + error);
    return server;
}

// A window that has gone through its own start on the given terminal. The
// benchmark paces the cycles itself, so the timer thread is sent back idle.
// The session answers on the window's loop: a start or a cycle is done once
// the session says so.
void waitWhileStarting(KOLVANE &w)
{
    // Waiting for events keeps the loop turning, which the session needs to deliver its answer,
    // without spinning the CPU. There is no time limit here: the wait ends when the session leaves
    // Starting, whether the start worked or not, so callers check started() afterwards.
    while (w.session.state() == AcquisitionSession::State::Starting)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void runCycleAndWait(KOLVANE &w)
{
    // The count is taken before the cycle is launched; taken afterwards, it could already include
    // this cycle and the wait would look for one more. It also needs a running session with the
    // window's own pacing idle, or a paced cycle could end the wait in place of this one.
    const qint64 before = w.session.cyclesDone();
    w.runMeasurementCycle();
    while (w.session.cyclesDone() == before)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Running is the one state that counts as a good start; anything else found once Starting is over
// is treated as a failure.
bool started(const KOLVANE &w)
{
    return w.session.state() == AcquisitionSession::State::Running;
}

std::unique_ptr<KOLVANE> startedWindow(const QString &device,
                                       const LineSettings &line = LineSettings{})
{
    // The window is driven as an operator would drive it: the device and line settings go into the
    // dialog first, then the start button's handler is called. The handler's work goes on after it
    // returns, hence the wait before the state is judged.
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(device);
    w->rs232Dialog.ui.lineSettings->setSettings(line);
    w->on_pushButton_1_3_clicked();
    waitWhileStarting(*w);
    if (!started(*w))
        fail(QStringLiteral("the window could not open ") + device);
    w->renderThread.runState.storeRelease(0);
    return w;
}

bool cycleFailed(const KOLVANE &w)
{
    // Failure is read from what the window shows, so this must be called after runCycleAndWait has
    // returned and before another cycle changes the fields. Four fields are looked at, and one bad
    // text is enough to count the cycle as failed.
    for (const QLineEdit *field :
         {w.ui.lineEdit_1_1, w.ui.lineEdit_1_2, w.ui.lineEdit_1_3, w.ui.lineEdit_1_4}) {
        if (field->text() == QLatin1String("Error") || field->text() == QLatin1String("-1"))
            return true;
    }
    return false;
}

// Alternate values, so that every write really changes the controller.
void setRequests(KOLVANE &w, int cycle)
{
    // Cycle 0 asks for mode 2, 30.0 and 40.0, cycle 1 for mode 1, 25.0 and 10.0, and so on in
    // turn. runLibmodbus writes the same sequence, so the write rows compare equal work. The
    // pending flags are set again for each cycle, beside the values they belong to.
    const bool even = cycle % 2 == 0;
    w.maDialog.requestedMode = even ? 2 : 1;
    w.tspDialog.requestPending = 1;
    w.tspDialog.requestedValue = even ? 30.0 : 25.0;
    w.topDialog.requestPending = 1;
    w.topDialog.requestedValue = even ? 40.0 : 10.0;
}

// Requests the simulator did not listen to: broken, or begun within the
// silence after its reply.
quint64 unheardBy(const PtyServer &server)
{
    // Both counters run on for the server's whole life. A single master's share is the difference
    // between two calls, one before its cycles and one after.
    const ServerCounters c = server.counters();
    return c.brokenFrames + c.earlyRequests;
}

// Timings of one table row, one entry per timed cycle. Failed cycles keep their entry, so the
// waiting they cost shows in the median and the worst; failed only says how many of them there
// were.
struct Sample
{
    std::vector<qint64> nanoseconds;
    int failed = 0;
    quint64 unheard = 0;
};

// One master's results for the three kinds of cycle. A sample that was not run stays empty. When
// notRun holds text, printMasterTable prints it in place of the figures.
struct MasterRun
{
    Sample reads;
    Sample writesAndReads;
    Sample blockAndMode; // the five floats in one read, then the mode
    QString notRun; // why the master could not run, when it could not
};

// The window's six read operations, in the cycle's order; true when one failed.
bool readSix(KOLVANE &w)
{
    using Read = QString (KOLVANE::*)();
    const Read reads[] = {
            &KOLVANE::readProcessValue, &KOLVANE::readWorkingSetpoint, &KOLVANE::readTargetSetpoint,
            &KOLVANE::readTargetOutput, &KOLVANE::readWorkingOutput,   &KOLVANE::readOperatingMode,
    };
    bool failed = false;
    for (Read read : reads) {
        // The read is made before its result is joined with the earlier ones, so all six are
        // called even after a failure. Folding the call into the || expression would skip the rest
        // and make failed cycles look short.
        const QString value = (w.*read)();
        failed = failed || value == QLatin1String("Error") || value == QLatin1String("-1");
    }
    return failed;
}

// The same window measured with its full cycle and with its six read functions called directly;
// the gap between the two rows is what the rest of the cycle costs.
struct ProgramRun
{
    MasterRun cycle;
    Sample readsOnly; // the link alone: no fields, no data files
};

// Runs work once per cycle, with the event loop's pending work done between
// cycles, untimed, as the window's loop would.
void sample(Sample &into, const PtyServer &server, int cycles, const std::function<bool(int)> &work)
{
    // Taken when the timed cycles begin, so requests lost earlier, for instance during
    // runProgramCycle's warm-up, are not charged to this row.
    const quint64 unheardBefore = unheardBy(server);
    for (int i = 0; i < cycles; ++i) {
        bool failed = false;
        // Just the call to work is inside the clock. Its result leaves through a captured
        // variable, since nanosecondsOf takes a function without a return value.
        into.nanoseconds.push_back(nanosecondsOf([&] { failed = work(i); }));
        into.failed += failed;
        QCoreApplication::processEvents();
    }
    // This is assigned, while the timings and failures above are added to: each Sample should be
    // filled by one call, or the unheard count would cover the last call alone.
    into.unheard = unheardBy(server) - unheardBefore;
}

// Untimed cycles before a row's timed ones: a new link earns the trust of
// its controller's answer time over this many clean cycles, and watches
// the guard's 30 ms behind two equal last replies until then. A week-long
// run is in the state after them.
constexpr int warmUpCycles = SequenceRules::guardedSequences + 1;

// The window's cycle on a line set so, without requests: six reads, or
// the block read and the mode; timed after warmUpCycles.
Sample runProgramCycle(const PtyServer &server, int cycles, const LineSettings &line)
{
    // The window is local, so it is gone when the function returns and the terminal is free for
    // the next master. Failures in the warm-up cycles are not counted, since sample() starts after
    // them.
    Sample into;
    std::unique_ptr<KOLVANE> w = startedWindow(server.slavePath(), line);
    for (int i = 0; i < warmUpCycles; ++i) {
        runCycleAndWait(*w);
        QCoreApplication::processEvents();
    }
    sample(into, server, cycles, [&](int) {
        runCycleAndWait(*w);
        return cycleFailed(*w);
    });
    return into;
}

ProgramRun runProgram(const PtyServer &server, int cycles)
{
    // One window serves all three rows, and they are timed from its first cycle without a warm-up,
    // unlike in runProgramCycle. The writes come last because they replace the setpoint and mode
    // that main gave the controller, which the two read rows are meant to meet unchanged.
    ProgramRun run;
    std::unique_ptr<KOLVANE> w = startedWindow(server.slavePath());
    sample(run.cycle.reads, server, cycles, [&](int) {
        runCycleAndWait(*w);
        return cycleFailed(*w);
    });
    sample(run.readsOnly, server, cycles, [&](int) { return readSix(*w); });
    sample(run.cycle.writesAndReads, server, cycles, [&](int i) {
        // Setting the requests, clearing the monitor and searching it are all inside the timed
        // work. The clearing has to come before the cycle: an error line left over from one cycle
        // would otherwise mark the following ones as failed too.
        setRequests(*w, i);
        // A refused write shows only as a monitor line.
        w->ui.textEdit_2_1->clear();
        runCycleAndWait(*w);
        return cycleFailed(*w)
                || w->ui.textEdit_2_1->toPlainText().contains(QStringLiteral("==> Erreur"));
    });
    return run;
}

// Two registers' worth of data. Wrapping the array in a struct lets wordsOf return it by value and
// lets the write call take a plain pointer to it.
struct Words
{
    uint16_t words[2];
};

// The controller's order: the high word goes to the first register.
Words wordsOf(quint32 pattern)
{
    // For example 0x43160000, the bits of 150.0, gives 0x4316 for the first register and 0x0000
    // for the second.
    return {{uint16_t(pattern >> 16), uint16_t(pattern & 0xFFFF)}};
}

// Keeps the float's bits rather than converting its value: 30.0f becomes 0x41F00000, hence the
// words 0x41F0 and 0x0000, where a numeric conversion would give the integer 30. The f suffix at
// the calls matters, because a double would fit both overloads equally and not compile.
Words wordsOf(float value)
{
    return wordsOf(std::bit_cast<quint32>(value));
}

// libmodbus sends each request as soon as the reply before it has come;
// given a silence, it sleeps that long first, as a compliant master waits.
MasterRun runLibmodbus(const PtyServer &server, int cycles, qint32 baud = 9600,
                       double silenceMs = 0.0, bool withWrites = true)
{
    // The settings are 8 data bits, no parity and one stop bit. The calls below block this thread,
    // so its event loop does not turn during a cycle and the simulator cannot depend on it to
    // answer.
    modbus_t *master = modbus_new_rtu(qPrintable(server.slavePath()), baud, 'N', 8, 1);
    if (!master)
        fail(QStringLiteral("modbus_new_rtu: ") + QString::fromLocal8Bit(modbus_strerror(errno)));
    // Both settings go in before the first exchange. The timeout is passed as zero seconds plus
    // microseconds, and libmodbus accepts fewer than a million of those, so the program's
    // first-byte bound has to stay under 1000 ms.
    modbus_set_slave(master, 1);
    // The program's bound for a reply to begin, so that a failure costs both the same.
    modbus_set_response_timeout(master, 0, LineSettings{}.timing().firstByteBoundMs * 1000);
    if (modbus_connect(master) != 0)
        fail(QStringLiteral("modbus_connect: ") + QString::fromLocal8Bit(modbus_strerror(errno)));

    // A silence of 1.75 ms becomes 1,750,000 ns here. The seconds part is fixed at zero and
    // nanosleep refuses a full second of nanoseconds, so the silence must stay below 1000 ms.
    // Zero, the default, skips the sleep altogether.
    const timespec silence{0, long(silenceMs * 1e6)};
    auto keepSilence = [silence, silenceMs] {
        if (silenceMs > 0.0)
            nanosleep(&silence, nullptr);
    };
    auto readRegisters = [master, &keepSilence](quint16 first, int count) {
        keepSilence();
        // The values read are thrown away, since only the exchange is being timed. The buffer
        // holds the largest read made here, the block, so count must not exceed blockRegisters.
        // libmodbus returns the number of registers read, or -1 on failure, so any other count
        // means failure.
        uint16_t words[modbus::blockRegisters];
        return modbus_read_registers(master, first, count, words) == count;
    };
    auto readSixRegisters = [&readRegisters] {
        bool failed = false;
        // The read stands to the left of the || so that it is made even when an earlier one
        // failed. The other way round, the first failure would end the exchanges and shorten the
        // cycle.
        for (modbus::Parameter p : sixReads)
            failed = !readRegisters(modbus::registerOf(p), 2) || failed;
        return failed;
    };

    MasterRun run;
    sample(run.reads, server, cycles, [&](int) { return readSixRegisters(); });
    sample(run.blockAndMode, server, cycles, [&](int) {
        // The block's result is stored first and judged after the mode read, so both exchanges
        // take place, in this order, whatever the first one gives.
        const bool block = readRegisters(modbus::registerOf(modbus::Parameter::ProcessValue),
                                         modbus::blockRegisters);
        return !readRegisters(modbus::registerOf(modbus::Parameter::OperatingMode), 2) || !block;
    });
    // runAtSpeed stops here: its tables have no write row, and the controller keeps the heating
    // state it was given. writesAndReads is then left empty.
    if (!withWrites) {
        modbus_close(master);
        modbus_free(master);
        return run;
    }
    sample(run.writesAndReads, server, cycles, [&](int i) {
        // The same values as the program's cycle writes.
        const bool even = i % 2 == 0;
        const std::pair<modbus::Parameter, Words> writes[] = {
                {modbus::Parameter::OperatingMode,
                 wordsOf(even ? modbus::modeManualPattern : modbus::modeAutomaticPattern)},
                {modbus::Parameter::TargetSetpoint, wordsOf(even ? 30.0f : 25.0f)},
                {modbus::Parameter::TargetOutput, wordsOf(even ? 40.0f : 10.0f)},
        };
        bool failed = false;
        // Each write is an exchange of its own and waits out its own silence. As with the reads,
        // the call is on the left of the ||, so a refused write does not keep the following ones
        // from being sent. Success is a return of 2, the number of registers written.
        for (const auto &[parameter, value] : writes) {
            keepSilence();
            failed = modbus_write_registers(master, modbus::registerOf(parameter), 2, value.words)
                            != 2
                    || failed;
        }
        // Reads first, then the writes' outcome: with the operands swapped, one failed write would
        // drop all six reads from the cycle and from its time.
        return readSixRegisters() || failed;
    });
    // Freeing the context does not close the port, so the close has to come first. It also
    // releases the terminal, which the next master needs to itself.
    modbus_close(master);
    modbus_free(master);
    return run;
}

// pymodbus's client in its own process: the script times its cycles and
// prints one line per cycle, "reads|writes NANOSECONDS FAILED".
MasterRun runPymodbus(const PtyServer &server, int cycles, const QString &python,
                      const QString &script, qint32 baud = 9600)
{
    MasterRun run;
    // The script is a separate process, but its requests reach the server in this one, so lost
    // requests are still counted here while the timings come from the script's output.
    const quint64 unheardBefore = unheardBy(server);
    QProcess process;
    process.start(python,
                  {script, server.slavePath(), QString::number(cycles), QString::number(baud)});
    if (!process.waitForStarted()) {
        run.notRun = python + QStringLiteral(": ") + process.errorString();
        return run;
    }
    // No time limit, as the run's length grows with the cycle count. This blocks the thread
    // without turning its event loop, so the server has to answer the script without that loop's
    // help.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray error = process.readAllStandardError().trimmed();
        // A Python traceback ends with the exception's own message, so the last line of the error
        // output is kept as the reason. Splitting gives at least one piece even for empty text, so
        // there is a last one to take.
        run.notRun = QString::fromLocal8Bit(error.split('\n').constLast());
        return run;
    }
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Lines with any other number of fields are passed over, among them the empty piece that
        // follows the final line break.
        if (fields.size() != 3)
            continue;
        // Besides "reads", the script's lines may start with "block"; any other first word counts
        // as writes. The line "block 81250000 0" adds 81.25 ms to the block row, and its "0" means
        // that the cycle did not fail.
        Sample &into = fields[0] == "reads" ? run.reads
                : fields[0] == "block"      ? run.blockAndMode
                                            : run.writesAndReads;
        into.nanoseconds.push_back(fields[1].toLongLong());
        into.failed += fields[2] != "0";
    }
    // Its two kinds of cycle share one process; the requests it lost are
    // shown once, on the reads.
    run.reads.unheard = unheardBy(server) - unheardBefore;
    // A script that ends normally but prints too few or too many cycles is not trusted with a row:
    // each of the three kinds must have exactly the requested number. Otherwise notRun gets the
    // three counts, and the table shows those instead.
    if (int(run.reads.nanoseconds.size()) != cycles
        || int(run.writesAndReads.nanoseconds.size()) != cycles
        || int(run.blockAndMode.nanoseconds.size()) != cycles)
        run.notRun = QStringLiteral("the script printed %1, %2 and %3 cycles, not %4")
                             .arg(run.reads.nanoseconds.size())
                             .arg(run.writesAndReads.nanoseconds.size())
                             .arg(run.blockAndMode.nanoseconds.size())
                             .arg(cycles);
    return run;
}

// The compliant masters side by side at one speed: the program, pymodbus
// and libmodbus keeping the silence, six reads and block + mode each.
struct SpeedRun
{
    // Used three times over: for the simulator's wire timing, for the window's own settings, and
    // later in main for the floor of this speed's rows. One copy keeps the three from drifting
    // apart.
    LineSettings line;
    Sample programSix;
    Sample programBlock;
    Sample programAtRest; // six reads, the controller at rest in automatic
    MasterRun pymodbus;
    MasterRun libmodbus;
};

SpeedRun runAtSpeed(qint32 baud, int cycles, int turnaround, const QString &python,
                    const QString &script)
{
    SpeedRun run;
    // Set before it is copied into the server's options below, so that the simulated wire and the
    // masters run at the same speed.
    run.line.baud = baud;
    ServerOptions wired;
    wired.wireTiming = true;
    wired.turnaroundMs = turnaround;
    wired.line = run.line;
    std::unique_ptr<PtyServer> server = startServer(wired);
    // As the operator's controller would be in a run: heating, so that no
    // two replies of a cycle are alike (see the readme).
    server->withModel([](ControllerModel &model) {
        // The request is given straight to the model, so it causes no traffic on the terminal and
        // leaves the request counters alone. 0x43160000 is 150.0 as an IEEE 754 single.
        model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
        model.step(95);
    });
    run.programSix = runProgramCycle(*server, cycles, run.line);
    // A copy, since run.line itself must stay on six reads: it is used again below for libmodbus's
    // silence and for the at-rest row.
    LineSettings block = run.line;
    block.blockRead = true;
    run.programBlock = runProgramCycle(*server, cycles, block);
    run.pymodbus = runPymodbus(*server, cycles, python, script, baud);
    // The silence comes from this line's own settings, as it depends on the speed. The false
    // leaves out the writes.
    run.libmodbus = runLibmodbus(*server, cycles, baud, run.line.interFrameSilenceMs(), false);
    server.reset();
    // At rest, wOP's reply (0 %) is byte for byte the automatic mode's, so
    // the link watches after the mode read.
    run.programAtRest = runProgramCycle(*startServer(wired), cycles, run.line);
    return run;
}

// The longest stretch in which the window's event loop could not run, from
// a cycle posted to the loop as the timer thread posts its tick until the
// loop is idle again (the chart's queued replot included).
qint64 stallOfCycle(KOLVANE &w)
{
    // A timer with interval zero fires once per turn of the loop, so the gap between two of its
    // beats is the time the loop was held up by something else. The longest gap is the stall.
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    qint64 last = 0;
    qint64 longest = 0;
    int beatsAfter = -1;
    const qint64 before = w.session.cyclesDone();
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        // The first gap is measured from the clock's start, since last begins at 0. The clock is
        // read at the top of each beat, so the beat's own work belongs to the gap that follows.
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        // The beat that first sees the cycle done sets the count to 0 and raises it to 1 at once;
        // the loop quits when it reaches 4, three beats later. Those extra turns let work that the
        // cycle queued for the loop run inside the measurement.
        if (beatsAfter < 0 && w.session.cyclesDone() != before)
            beatsAfter = 0;
        if (beatsAfter >= 0 && ++beatsAfter > 3)
            loop.quit();
    });
    // A guard: if the cycle does not end within 20 seconds, the loop quits anyway and the longest
    // gap so far is returned. With the loop as its context object, the timer does nothing once
    // this function has returned.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    clock.start();
    heartbeat.start();
    // Queued, so that the cycle starts from within the loop, between two beats, and the time its
    // start takes shows up as a gap.
    QMetaObject::invokeMethod(
            &w, [&w] { w.runMeasurementCycle(); }, Qt::QueuedConnection);
    loop.exec();
    return longest;
}

// The first silent cycle is kept apart because it has another bound: all its six exchanges go
// unanswered, while the cycles after it try one. allSilent says whether the link really took the
// controller as silent on each later cycle; if not, the printed bound does not apply and main adds
// a warning.
struct StallRun
{
    Sample normal;
    qint64 firstSilentNs = 0;
    Sample silentAfter;
    bool allSilent = true;
};

StallRun runStalls(PtyServer &server, int cycles, int silentCycles)
{
    StallRun run;
    std::unique_ptr<KOLVANE> w = startedWindow(server.slavePath());
    for (int i = 0; i < cycles; ++i) {
        run.normal.nanoseconds.push_back(stallOfCycle(*w));
        run.normal.failed += cycleFailed(*w);
    }
    // Queued once for the first silent cycle and all those after it: the measurement counts on the
    // silence lasting until clearFaults below, and allSilent is the check on that. Clearing it
    // matters because main goes on using the same server.
    server.queueFault(Fault::silent());
    run.firstSilentNs = stallOfCycle(*w);
    for (int i = 0; i < silentCycles; ++i) {
        run.silentAfter.nanoseconds.push_back(stallOfCycle(*w));
        run.allSilent = run.allSilent && w->session.link().status == LinkStatus::ControllerSilent;
    }
    server.clearFaults();
    return run;
}

// The three lists grow together, one entry each per round, while failed adds up the failures of
// all three kinds of write.
struct SyncRun
{
    std::vector<qint64> log; // datafiles::appendLines: append, fdatasync
    std::vector<qint64> snapshot; // datafiles::writeSnapshot: QSaveFile, folder fsync
    std::vector<qint64> plain; // an append without any sync
    int failed = 0;
};

// In the working folder, so on the file system the cycles write to.
SyncRun runSyncs(int count)
{
    SyncRun run;
    // Both paths are relative, so this has to run after main has moved into its temporary folder.
    const QString logPath = QStringLiteral("data/bench-sync-log.txt");
    const QString plainPath = QStringLiteral("data/bench-plain-log.txt");
    const datafiles::ValueTexts reading{QStringLiteral("24.31"), QStringLiteral("25.00"),
                                        QStringLiteral("25.00"), QStringLiteral("10.00"),
                                        QStringLiteral("9.87"),  QStringLiteral("1")};
    QDir().mkpath(datafiles::dataDirectory);
    for (int i = 0; i < count; ++i) {
        // One time stamp and one line of text serve all three writes of a round. Doing the three
        // in turn, rather than in three separate loops, spreads any change in the disk's load over
        // all of them.
        const QDateTime now = QDateTime::currentDateTime();
        const QString line = datafiles::dataLine(now, i, reading);
        bool ok = true;
        run.log.push_back(nanosecondsOf([&] { ok = datafiles::appendLines(logPath, {line}); }));
        run.failed += !ok;
        run.snapshot.push_back(nanosecondsOf([&] { ok = datafiles::writeSnapshot(now, reading); }));
        run.failed += !ok;
        // Opening, writing and closing are all timed; the close is what passes QFile's buffered
        // bytes on to the system, so leaving it out would time little more than a copy in memory.
        run.plain.push_back(nanosecondsOf([&] {
            QFile file(plainPath);
            ok = file.open(QIODevice::Append | QIODevice::Text)
                    && file.write(line.toLocal8Bit() + '\n') > 0;
            file.close();
        }));
        run.failed += !ok;
    }
    // The two log files are this bench's own and are removed by name. The snapshots are left in
    // place and go with the temporary folder.
    QFile::remove(logPath);
    QFile::remove(plainPath);
    return run;
}

struct GoneRun
{
    QString notRun;
    double cpuMs = 0.0;
    double wallMs = 0.0;
    int cyclesRun = 0;
    LinkHealth health;
    LinkStatus state = LinkStatus::NotConnected;
};

// A simulator process killed under a started window: its terminal is gone
// without a hang-up, and every poll of the port fails. The window runs its
// own pacing and event loop meanwhile.
GoneRun runDeviceGone(const QString &simulator, int seconds)
{
    GoneRun run;
    QProcess sim;
    sim.setReadChannel(QProcess::StandardOutput);
    sim.start(simulator, {});
    // The simulator's first output line is the path of its terminal, so the wait is both for the
    // process to come up and for the terminal to exist. After five seconds without output the
    // measurement is given up.
    if (!sim.waitForStarted() || !sim.waitForReadyRead(5000)) {
        run.notRun = simulator + QStringLiteral(": ") + sim.errorString();
        return run;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine().trimmed());
    // startedWindow is not used here for two reasons: it ends the bench when the start fails,
    // where this case is reported as not run, and it idles the timer thread, whose pacing is part
    // of what is measured.
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(device);
    // The shortest delay, so that the pacing runs cycles against the lost link too.
    w->parametresDialog.ui.lineEdit->setText(QStringLiteral("5"));
    w->on_pushButton_1_3_clicked();
    waitWhileStarting(*w);
    if (!started(*w)) {
        sim.kill();
        sim.waitForFinished();
        run.notRun = QStringLiteral("the window could not open ") + device;
        return run;
    }
    // The process has to have ended before the counters are read, so that the measured time begins
    // with the device already gone.
    sim.kill();
    sim.waitForFinished();
    const qint32 cyclesBefore = w->session.cycleCount();
    // The figure covers the whole process. main destroys its server before calling this and starts
    // the next one after it, so no simulator thread adds its own CPU time.
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    run.cpuMs = cpuMs() - cpuBefore;
    run.wallMs = double(wall.elapsed());
    run.cyclesRun = w->session.cycleCount() - cyclesBefore;
    run.health = w->session.link().health;
    run.state = w->session.link().status;
    return run;
}

// Two views of the same starts: how long each took, and how long the window's loop was held
// meanwhile. A start can take long while the loop keeps turning, so the two are reported in
// separate tables.
struct StartRun
{
    Sample starts; // from the press to the start's end
    Sample stalls; // the window's loop meanwhile
    bool allSilent = true;
};

// A press of "Démarrage" while the loop beats: the longest stall of the
// loop until the start is done, and (into starts) how long the start took.
qint64 stallOfStart(KOLVANE &w, Sample *starts)
{
    // A press during a run would ask what to do: the run ends first, untimed.
    w.session.stop();
    // stop() only begins the end of the run, which completes on the window's loop; a press while
    // still Stopping would not be the plain start that is to be timed.
    while (w.session.state() == AcquisitionSession::State::Stopping)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    qint64 last = 0;
    qint64 longest = 0;
    qint64 startNs = 0;
    bool pressed = false;
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        // The first beat does nothing but press the button, and it does so after the clock was
        // read, so the handler's own time falls into the next gap and counts as a stall. The
        // following beats rely on the handler having put the session into Starting before it
        // returned.
        if (!pressed) {
            pressed = true;
            w.on_pushButton_1_3_clicked();
        } else if (w.session.state() != AcquisitionSession::State::Starting && startNs == 0) {
            startNs = now;
            loop.quit();
        }
    });
    // If the start is still under way after 20 seconds the loop quits with startNs at 0. The
    // session is then not Running, and the check in runSilentStarts ends the bench, so such a zero
    // does not reach the table.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    clock.start();
    heartbeat.start();
    loop.exec();
    starts->nanoseconds.push_back(startNs);
    return longest;
}

StartRun runSilentStarts(PtyServer &server, int starts)
{
    StartRun run;
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(server.slavePath());
    for (int i = 0; i < starts; ++i) {
        // Set before the press, so that the start itself meets the silence, and cleared after it.
        // Each round sets it anew.
        server.queueFault(Fault::silent());
        run.stalls.nanoseconds.push_back(stallOfStart(*w, &run.starts));
        w->renderThread.runState.storeRelease(0);
        server.clearFaults();
        // Silence is no reason for a start to fail: the port opens and the session must be Running
        // even though no value could be read. A different state means that the terminal itself was
        // not opened.
        if (!started(*w))
            fail(QStringLiteral("the window could not open ") + server.slavePath());
        // Every value must have come out as "Error", or the controller was not silent.
        run.allSilent = run.allSilent && w->ui.lineEdit_1_1->text() == QLatin1String("Error")
                && w->ui.lineEdit_1_4->text() == QLatin1String("Error");
        QCoreApplication::processEvents();
    }
    return run;
}

// One row of the long run's table. The timings cover the cycles since the previous row; the other
// figures are levels at that moment, so growth is the difference between two rows.
struct LongPoint
{
    int cycle = 0;
    Figures since; // the cycles since the point before
    long residentKiB = 0;
    long heapKiB = 0;
    int descriptors = 0;
    qsizetype trendReadings = 0;
    qsizetype trendBytes = 0;
    int monitorLines = 0;
};

struct LongRun
{
    LongPoint before; // the started window, before the first cycle
    std::vector<LongPoint> points;
    int failed = 0;
    qint64 logBytes = 0;
};

LongRun runLong(const QString &device, int cycles, int pointCount)
{
    LongRun run;
    std::unique_ptr<KOLVANE> w = startedWindow(device);
    // Takes one row's figures and then empties times for the next stretch. figuresOf works on a
    // copy that is freed before memory is read, and clear() keeps the vector's capacity, so the
    // reservation made below holds for the whole run.
    const auto pointAt = [&w](int cycle, std::vector<qint64> &times) {
        LongPoint p;
        p.cycle = cycle;
        p.since = figuresOf(times);
        p.residentKiB = residentKiB();
        p.heapKiB = heapKiB();
        p.descriptors = openDescriptors();
        p.trendReadings = w->trendTab->liveModel().size();
        p.trendBytes = w->trendTab->liveModel().memoryBytes();
        p.monitorLines = w->ui.textEdit_2_1->document()->blockCount();
        times.clear();
        return p;
    };
    std::vector<qint64> times;
    // Reserved once, so that the benchmark's own bookkeeping does not grow.
    times.reserve(size_t(cycles));
    run.points.reserve(size_t(pointCount));
    // No cycle has run yet, so times is empty and this row's median and worst are 0.
    run.before = pointAt(0, times);
    int next = 1;
    for (int i = 1; i <= cycles; ++i) {
        times.push_back(nanosecondsOf([&] { runCycleAndWait(*w); }));
        run.failed += cycleFailed(*w);
        QCoreApplication::processEvents();
        // Puts the rows at even distances: 2000 cycles and 10 points give 200, 400 and so on to
        // 2000; 25 cycles give 2, 5, 7 up to 25. The last mark falls on the last cycle. There must
        // be at least as many cycles as points, or a mark would be missed and all later ones with
        // it. The 64-bit product cannot overflow for large cycle counts.
        if (i == qint64(cycles) * next / pointCount) {
            run.points.push_back(pointAt(i, times));
            ++next;
        }
    }
    run.logBytes = QFileInfo(w->session.logFileName()).size();
    return run;
}

// Two decimals, or a dash when either side is zero, which in this bench means that it was not
// measured.
QString ratio(double numerator, double denominator)
{
    return denominator > 0.0 && numerator > 0.0 ? QString::number(numerator / denominator, 'f', 2)
                                                : QStringLiteral("-");
}

// Columns that come last may be padded or empty; the spaces this leaves at the end of a line are
// cut.
void printLine(QString line)
{
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    std::printf("%s\n", qPrintable(line));
}

// One line of a master table. It borrows its texts and its sample, so both must outlive the
// printing. Position matters too: main fills rows by field order and writes out the 0.0 so that it
// can reach notRun.
struct Row
{
    const char *cycle;
    const char *master;
    const Sample *sample; // null: a computed figure
    double figureMs = 0.0;
    QString notRun = {};
};

void printMasterTable(const std::vector<Row> &rows, double floorMs, double libmodbusMs,
                      double pymodbusMs)
{
    for (const Row &row : rows) {
        // Tested before the sample, because a master that did not run still has a sample, which
        // may be empty or incomplete.
        if (!row.notRun.isEmpty()) {
            printLine(QString::asprintf("%-20s %-24s not run: %s", row.cycle, row.master,
                                        qPrintable(row.notRun)));
            continue;
        }
        // A computed floor has no spread, so the same number goes under median and worst, and the
        // ratio and count columns stay empty.
        if (!row.sample) {
            printLine(QString::asprintf("%-20s %-24s %9.2f %9.2f", row.cycle, row.master,
                                        row.figureMs, row.figureMs));
            continue;
        }
        const Figures f = figuresOf(row.sample->nanoseconds);
        printLine(QString::asprintf("%-20s %-24s %9.2f %9.2f %7s %11s %10s %6d %7llu", row.cycle,
                                    row.master, f.medianMs, f.worstMs,
                                    qPrintable(ratio(f.medianMs, floorMs)),
                                    qPrintable(ratio(f.medianMs, libmodbusMs)),
                                    qPrintable(ratio(f.medianMs, pymodbusMs)), row.sample->failed,
                                    static_cast<unsigned long long>(row.sample->unheard)));
    }
}

// The cycle in the controller's common states, six reads and block read at
// each speed: at rest in automatic (wOP 0 %, whose reply is byte for byte
// the automatic mode's), heating on a ramp, and in manual at 10 %.
struct StateRow
{
    QString state;
    qint32 baud = 9600;
    bool block = false;
    Sample sample;
    double beforeMs = 0.0; // the reference's median, 0 when none
};

QString stateKey(const QString &state, qint32 baud, bool block)
{
    // "at rest" at 9600 baud with six reads gives "at_rest|9600|six". The spaces have to go
    // because the key is one field of a raw line, which referenceRow splits at spaces; the same
    // key is what --only is compared with.
    QString key = QStringLiteral("%1|%2|%3").arg(state).arg(baud).arg(block ? "block" : "six");
    return key.replace(QLatin1Char(' '), QLatin1Char('_'));
}

// The median of one row run by a reference bench (another tree's), or 0
// with the reason in notRun.
double referenceRow(const QString &program, const QString &key, int cycles, int turnaround,
                    QString *notRun)
{
    // The other bench is asked for a single row in raw form, with the same cycle count and
    // turnaround. It is given no reference of its own, so it does not start a further one.
    QProcess process;
    process.start(program,
                  {QStringLiteral("--states"), QStringLiteral("--raw"), QStringLiteral("--only"),
                   key, QStringLiteral("--cycles"), QString::number(cycles),
                   QStringLiteral("--turnaround"), QString::number(turnaround)});
    if (!process.waitForStarted() || !process.waitForFinished(-1)
        || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *notRun = program + QStringLiteral(": ")
                + QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        return 0.0;
    }
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A raw line is the word state, the key, the median, the worst and the failed count: five
        // fields, with the median at index 2. printRawStates writes this form, so the two must be
        // changed together, and a change also breaks comparison with benches built before it.
        if (fields.size() == 5 && fields[0] == "state" && QString::fromUtf8(fields[1]) == key)
            return fields[2].toDouble();
    }
    *notRun = program + QStringLiteral(" printed no row ") + key;
    return 0.0;
}

// Each row once, or only the row keyed only; with a reference, its run of
// the same row just before each, so that both meet the same load.
std::vector<StateRow> runStates(int cycles, int turnaround, const QString &only,
                                const QString &reference, QString *referenceNotRun)
{
    // Each state is a function that prepares a fresh model; "at rest" leaves it as it starts. The
    // name becomes part of the row's key, so renaming a state changes what --only accepts and what
    // a reference bench must know.
    const std::pair<QString, std::function<void(ControllerModel &)>> states[] = {
            {QStringLiteral("at rest"), [](ControllerModel &) {}},
            {QStringLiteral("ramp"),
             [](ControllerModel &model) {
                 model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
                 model.step(95);
             }},
            {QStringLiteral("Manuel"),
             [](ControllerModel &model) {
                 model.processRequest(
                         modbus::writeRequest(modbus::registerOf(modbus::Parameter::OperatingMode),
                                              modbus::modeManualPattern));
                 model.processRequest(modbus::writeRequest(0x8006, 0x41200000)); // T_OP 10
                 model.step(95);
             }},
    };
    std::vector<StateRow> rows;
    // Two speeds, three states and two ways of reading make 12 rows, or one at most when only is
    // set. A key that matches nothing gives an empty list.
    for (const qint32 baud : {9600, 19200}) {
        for (const auto &[name, set] : states) {
            for (const bool block : {false, true}) {
                const QString key = stateKey(name, baud, block);
                if (!only.isEmpty() && key != only)
                    continue;
                StateRow row{name, baud, block, {}, 0.0};
                // Once the reference has failed, its reason is kept and it is not started again;
                // the remaining rows keep 0 as their earlier figure, which prints as a dash.
                if (!reference.isEmpty() && referenceNotRun->isEmpty())
                    row.beforeMs
                            = referenceRow(reference, key, cycles, turnaround, referenceNotRun);
                LineSettings line;
                line.baud = baud;
                line.blockRead = block;
                ServerOptions wired;
                wired.wireTiming = true;
                wired.turnaroundMs = turnaround;
                wired.line = line;
                // A new server for each row, so that neither the model's state nor a link's
                // history carries over from the row before.
                const std::unique_ptr<PtyServer> server = startServer(wired);
                server->withModel(set);
                row.sample = runProgramCycle(*server, cycles, line);
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

// One line per row, for a bench of another tree to be set beside this one.
void printRawStates(const std::vector<StateRow> &rows)
{
    for (const StateRow &row : rows) {
        const Figures f = figuresOf(row.sample.nanoseconds);
        std::printf("state %s %.3f %.3f %d\n", qPrintable(stateKey(row.state, row.baud, row.block)),
                    f.medianMs, f.worstMs, row.sample.failed);
    }
}

void printStates(const std::vector<StateRow> &rows, int cycles, int turnaround,
                 const QString &reference, const QString &referenceNotRun)
{
    std::printf("The cycle by the controller's state: the window's cycle, %d cycles per row, "
                "timed after %d untimed\n(the link's trust earned: the steady state), strict "
                "simulator with wire timing; at rest:\nautomatic, wOP 0 %% (its reply is "
                "the automatic mode's); ramp: heating to 150 °C;\nManuel: output 10 %%.%s\n\n",
                cycles, warmUpCycles,
                reference.isEmpty()
                        ? ""
                        : qPrintable(QStringLiteral("\n\"before\": %1, each row run just "
                                                    "before this one's, same options.")
                                             .arg(reference)));
    std::printf("%-8s %-14s %9s %7s %9s %7s %9s %9s %6s %6s\n", "state", "cycle", "before ms",
                "/ floor", "median ms", "/ floor", "worst ms", "floor ms", "goal", "failed");
    for (const StateRow &row : rows) {
        LineSettings line;
        line.baud = row.baud;
        // The least time for one exchange: all its bytes on the wire, a silence before the
        // request, another before the reply, and the extra turnaround. If a character took 1 ms
        // and the silence 4 ms, an 8-byte request with a 9-byte reply would need 17 + 8 = 25 ms,
        // and six reads 150 ms.
        const auto floorOf = [&line, turnaround](int requestBytes, int replyBytes) {
            return (requestBytes + replyBytes) * line.characterMs() + 2 * line.interFrameSilenceMs()
                    + turnaround;
        };
        const double floorMs = row.block
                ? floorOf(modbus::readRequestLength, modbus::blockReplyLength)
                        + floorOf(modbus::readRequestLength, modbus::readReplyLength)
                : 6 * floorOf(modbus::readRequestLength, modbus::readReplyLength);
        // How far above the floor the median may lie and still be printed as "met". With a floor
        // of 150 ms, a six-read row is met up to 159 ms and missed beyond.
        const double goal = row.block ? 1.05 : 1.06;
        const Figures f = figuresOf(row.sample.nanoseconds);
        const double beforeMs = row.beforeMs;
        const QString cycle
                = QStringLiteral("%1, %2").arg(row.block ? "block" : "6 reads").arg(row.baud);
        printLine(QString::asprintf(
                "%-8s %-14s %9s %7s %9.2f %7s %9.2f %9.2f %6.2f %6d %s", qPrintable(row.state),
                qPrintable(cycle),
                beforeMs > 0 ? qPrintable(QString::number(beforeMs, 'f', 2)) : "-",
                qPrintable(ratio(beforeMs, floorMs)), f.medianMs,
                qPrintable(ratio(f.medianMs, floorMs)), f.worstMs, floorMs, goal, row.sample.failed,
                f.medianMs <= goal * floorMs ? "met" : "missed"));
    }
    if (!referenceNotRun.isEmpty())
        std::printf("(before: not run: %s)\n", qPrintable(referenceNotRun));
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt chooses its platform plugin while QApplication is being built, so this must come first. A
    // value set by the user is kept, for instance to see the real window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Times the measurement cycle against the controller simulator."));
    parser.addHelpOption();
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("Cycles per timed figure (default 30)."),
                                          QStringLiteral("N"), QStringLiteral("30"));
    const QCommandLineOption turnaroundOption(
            QStringLiteral("turnaround"),
            QStringLiteral("Simulator's reply delay beyond the 3.5-character silence (default 0)."),
            QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption startsOption(
            QStringLiteral("starts"),
            QStringLiteral("Starts with a silent controller (default 3)."), QStringLiteral("N"),
            QStringLiteral("3"));
    const QCommandLineOption longOption(QStringLiteral("long"),
                                        QStringLiteral("Cycles of the long run (default 2000)."),
                                        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption pythonOption(
            QStringLiteral("python"),
            QStringLiteral("The Python that has pymodbus (default /usr/bin/python3)."),
            QStringLiteral("PATH"), QStringLiteral("/usr/bin/python3"));
    const QCommandLineOption statesOption(
            QStringLiteral("states"),
            QStringLiteral("Only the cycle by the controller's state (at rest, ramp, Manuel)."));
    const QCommandLineOption rawOption(QStringLiteral("raw"),
                                       QStringLiteral("With --states: one plain line per row."));
    const QCommandLineOption onlyOption(
            QStringLiteral("only"),
            QStringLiteral("With --states: only the row keyed so (at_rest|9600|six)."),
            QStringLiteral("KEY"));
    const QCommandLineOption referenceOption(
            QStringLiteral("reference"),
            QStringLiteral("A kolvane-bench of another tree, each of whose state rows is run "
                           "just before this one's and shown beside it."),
            QStringLiteral("PATH"));
    parser.addOptions({cyclesOption, turnaroundOption, startsOption, longOption, pythonOption,
                       statesOption, rawOption, onlyOption, referenceOption});
    parser.process(app);

    // Text that is not a whole number and values below the minimum both end the bench with a
    // message naming the option, so the code below works with checked numbers.
    auto positive = [&parser](const QCommandLineOption &option, int minimum) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < minimum)
            fail(QStringLiteral("--%1 needs a whole number of at least %2")
                         .arg(option.names().first())
                         .arg(minimum));
        return value;
    };
    const int cycles = positive(cyclesOption, 1);
    const int turnaround = positive(turnaroundOption, 0);
    const int starts = positive(startsOption, 1);
    // The minimum of 10 equals longPoints below: runLong needs at least one cycle per point to
    // place its rows. Raising longPoints means raising this as well.
    const int longCycles = positive(longOption, 10);
    const QString python = parser.value(pythonOption);
    // Each of its cycles fails on the strict simulator and waits out bounds:
    // a few show it.
    const int strictLibmodbusCycles = std::min(cycles, 5);
    constexpr int silentCycles = 10;
    constexpr int syncSamples = 200;
    constexpr int goneSeconds = 10;
    constexpr int longPoints = 10;

    // Found beside the bench's own executable, so the path still holds after the working folder is
    // changed below.
    const QString simulator
            = QCoreApplication::applicationDirPath() + QStringLiteral("/kolvane-sim");
    const QString script = QStringLiteral(KOLVANE_BENCH_PYMODBUS_SCRIPT);

    // The window writes config/ and data/ relative to where it runs.
    const QString previousDir = QDir::currentPath();
    // Everything that creates a window or writes data files comes after this change of folder, so
    // the user's own configuration and data are not touched. The folder is removed when workDir
    // goes out of scope.
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        fail(QStringLiteral("no temporary working directory"));

    const QString reference = parser.value(referenceOption);
    QString referenceNotRun;
    // Run in either mode: alone with --states, and otherwise first, with its table printed further
    // down among the others. --only and --reference therefore act on a full run too.
    const std::vector<StateRow> states
            = runStates(cycles, turnaround, parser.value(onlyOption), reference, &referenceNotRun);
    if (parser.isSet(statesOption)) {
        if (parser.isSet(rawOption))
            printRawStates(states);
        else
            printStates(states, cycles, turnaround, reference, referenceNotRun);
        QDir::setCurrent(previousDir);
        return 0;
    }

    // The elements of a braced list are evaluated from left to right, so the 19200-baud run starts
    // when the 9600-baud one has finished and the two do not compete for the machine.
    const std::vector<SpeedRun> speeds = {runAtSpeed(9600, cycles, turnaround, python, script),
                                          runAtSpeed(19200, cycles, turnaround, python, script)};

    ServerOptions wired;
    wired.wireTiming = true;
    wired.turnaroundMs = turnaround;
    std::unique_ptr<PtyServer> server = startServer(wired);
    server->withModel([](ControllerModel &model) {
        model.processRequest(modbus::writeRequest(0x8004, 0x43160000)); // tSP 150
        model.step(95);
    });

    // One master at a time on the terminal, each once the one before has closed it.
    const ProgramRun program = runProgram(*server, cycles);
    const MasterRun pymodbus = runPymodbus(*server, cycles, python, script);
    const MasterRun strictLibmodbus = runLibmodbus(*server, strictLibmodbusCycles);
    // Strict framing is lifted for this one row, as the main table's libmodbus leaves no silence
    // of its own. It must be back on before the stall and start measurements that follow on the
    // same server.
    server->setStrictFraming(false);
    const MasterRun relaxedLibmodbus = runLibmodbus(*server, cycles);
    server->setStrictFraming(true);
    const StallRun stalls = runStalls(*server, cycles, silentCycles);
    const StartRun silent = runSilentStarts(*server, starts);
    // Stopped here so that the simulator takes no part in the disk and CPU measurements that come
    // next.
    server.reset();

    const SyncRun syncs = runSyncs(syncSamples);
    const GoneRun gone = runDeviceGone(simulator, goneSeconds);

    // Default options, without wire timing, keep thousands of cycles short enough to run; the long
    // run looks for growth, not for the time a real line would take.
    const std::unique_ptr<PtyServer> fast = startServer(ServerOptions{});
    const LongRun longRun = runLong(fast->slavePath(), longCycles, longPoints);

    // A strict slave answers no sooner than the silence after a request, and
    // a compliant master sends no sooner than the silence after a reply.
    const auto exchangeFloor = [turnaround](int requestBytes, int replyBytes) {
        return (requestBytes + replyBytes) * modbus::characterMs + 2 * modbus::interFrameSilenceMs
                + turnaround;
    };
    const double readFloor = 6 * exchangeFloor(modbus::readRequestLength, modbus::readReplyLength);
    // Each of the three writes is an exchange with its own request, reply and silences, added to
    // the floor of the six reads that follow.
    const double writeFloor
            = 3 * exchangeFloor(modbus::writeRequestLength, modbus::writeReplyLength) + readFloor;

    std::printf("Measurement cycle: %d cycles per row (libmodbus on the strict simulator: %d), "
                "simulator with\n9600-baud wire timing, strict RTU framing and a turnaround of "
                "the %.2f ms silence + %d ms.\n\n",
                cycles, strictLibmodbusCycles, modbus::interFrameSilenceMs, turnaround);
    std::printf("%-20s %-24s %9s %9s %7s %11s %10s %6s %7s\n", "cycle", "master", "median ms",
                "worst ms", "/ floor", "/ libmodbus", "/ pymodbus", "failed", "unheard");
    // The ratio columns divide by the relaxed run. The strict one consists mostly of waited-out
    // bounds and would flatter every other row.
    const double libmodbusReadsMs = figuresOf(relaxedLibmodbus.reads.nanoseconds).medianMs;
    const double libmodbusWritesMs
            = figuresOf(relaxedLibmodbus.writesAndReads.nanoseconds).medianMs;
    const double pymodbusReadsMs = figuresOf(pymodbus.reads.nanoseconds).medianMs;
    const double pymodbusWritesMs = figuresOf(pymodbus.writesAndReads.nanoseconds).medianMs;
    printMasterTable(
            {
                    {"6 reads", "program", &program.cycle.reads},
                    {"", "program, reads only", &program.readsOnly},
                    {"", "pymodbus", &pymodbus.reads, 0.0, pymodbus.notRun},
                    {"", "libmodbus", &strictLibmodbus.reads},
                    {"", "libmodbus, relaxed sim", &relaxedLibmodbus.reads},
                    {"", "compliant floor", nullptr, readFloor},
            },
            readFloor, libmodbusReadsMs, pymodbusReadsMs);
    printMasterTable(
            {
                    {"3 writes + 6 reads", "program", &program.cycle.writesAndReads},
                    {"", "pymodbus", &pymodbus.writesAndReads, 0.0, pymodbus.notRun},
                    {"", "libmodbus", &strictLibmodbus.writesAndReads},
                    {"", "libmodbus, relaxed sim", &relaxedLibmodbus.writesAndReads},
                    {"", "compliant floor", nullptr, writeFloor},
            },
            writeFloor, libmodbusWritesMs, pymodbusWritesMs);
    std::printf(
            "(floor = each exchange's bytes + the silence before the request + the slave's\n"
            " turnaround; / libmodbus is to libmodbus on the relaxed simulator, the only way it\n"
            " works; ratios of medians; failed = cycles with a value or write that did not come\n"
            " through; unheard = requests the simulator refused as broken or early)\n"
            "The link watches %d ms after a cycle while guarding, and when its last reply\n"
            "equals the one before as long as the controller takes to answer; the controller\n"
            "here is heating, so it does neither.\n\n",
            ControllerLink::trailingQuietMs);

    // Six reads and the block read at each speed, against their floors.
    const auto floorOf = [turnaround](const LineSettings &line, int requestBytes, int replyBytes) {
        return (requestBytes + replyBytes) * line.characterMs() + 2 * line.interFrameSilenceMs()
                + turnaround;
    };
    std::printf("Six reads and block read (the five floats in one read of ten registers, then the "
                "mode),\n%d cycles per row, strict simulator with wire timing at each speed; "
                "libmodbus sleeps\nthe 3.5-character silence before each request.\n\n",
                cycles);
    std::printf("%-20s %-24s %9s %9s %7s %11s %10s %6s %7s\n", "cycle", "master", "median ms",
                "worst ms", "/ floor", "/ libmodbus", "/ pymodbus", "failed", "unheard");
    for (const SpeedRun &speed : speeds) {
        const LineSettings &line = speed.line;
        const double sixFloor
                = 6 * floorOf(line, modbus::readRequestLength, modbus::readReplyLength);
        const double blockFloor = floorOf(line, modbus::readRequestLength, modbus::blockReplyLength)
                + floorOf(line, modbus::readRequestLength, modbus::readReplyLength);
        // Kept in named variables because a Row stores a bare pointer to the text; a temporary
        // inside the table would be limited to its own expression.
        const QByteArray six = QStringLiteral("6 reads, %1").arg(line.baud).toUtf8();
        const QByteArray block = QStringLiteral("block + mode, %1").arg(line.baud).toUtf8();
        printMasterTable(
                {
                        {six.constData(), "program", &speed.programSix},
                        {"", "program, at rest", &speed.programAtRest},
                        {"", "pymodbus", &speed.pymodbus.reads, 0.0, speed.pymodbus.notRun},
                        {"", "libmodbus + silence", &speed.libmodbus.reads},
                        {"", "compliant floor", nullptr, sixFloor},
                },
                sixFloor, figuresOf(speed.libmodbus.reads.nanoseconds).medianMs,
                figuresOf(speed.pymodbus.reads.nanoseconds).medianMs);
        printMasterTable(
                {
                        {block.constData(), "program", &speed.programBlock},
                        {"", "pymodbus", &speed.pymodbus.blockAndMode, 0.0, speed.pymodbus.notRun},
                        {"", "libmodbus + silence", &speed.libmodbus.blockAndMode},
                        {"", "compliant floor", nullptr, blockFloor},
                },
                blockFloor, figuresOf(speed.libmodbus.blockAndMode.nanoseconds).medianMs,
                figuresOf(speed.pymodbus.blockAndMode.nanoseconds).medianMs);
    }
    std::printf("(floor as above at each speed: above 19200 baud the silence is 1.75 ms; the "
                "program's\n cycle includes its fields, trend and data files; \"at rest\": wOP "
                "0 %% in automatic,\n whose reply equals the mode's, so the link watches after "
                "the cycle as long as\n the controller took to answer over the last 21 cycles, "
                "and two characters;\n the program's rows are timed after %d untimed cycles, "
                "in which the link earns that trust)\n\n",
                warmUpCycles);
    printStates(states, cycles, turnaround, reference, referenceNotRun);

    const Figures normalStall = figuresOf(stalls.normal.nanoseconds);
    // A single sample, so median and worst come out equal.
    const Figures firstSilentStall = figuresOf({stalls.firstSilentNs});
    const Figures silentStall = figuresOf(stalls.silentAfter.nanoseconds);
    // An unanswered exchange costs its silence plus the wait for a first byte. With a wait of 100
    // ms, a silence of 4 ms and a resync of 50 ms, say, it would be 104 ms, and a first silent
    // cycle 6 * 104 + 50 = 674 ms.
    const double exchangeBoundMs = LineSettings{}.timing().firstByteBoundMs + linkSilenceMs;
    const double firstSilentBoundMs = 6 * exchangeBoundMs + ControllerLink::resyncQuietMs;
    std::printf("Event loop blocked per cycle (the longest stall between two turns of the "
                "window's loop,\ncycle posted as the timer thread posts it): %d normal cycles, "
                "then the controller silent.\n\n",
                cycles);
    std::printf("%-32s %10s %10s %10s\n", "", "median ms", "worst ms", "bound ms");
    const QString normalFailed = stalls.normal.failed
            ? QStringLiteral(" (%1 failed)").arg(stalls.normal.failed)
            : QString();
    std::printf("%-32s %10.2f %10.2f %10s%s\n", "normal cycle", normalStall.medianMs,
                normalStall.worstMs, "-", qPrintable(normalFailed));
    std::printf("%-32s %10.2f %10.2f %10.2f\n", "first silent cycle", firstSilentStall.medianMs,
                firstSilentStall.worstMs, firstSilentBoundMs);
    const QByteArray silentLabel
            = QStringLiteral("%1 silent cycles after").arg(silentCycles).toUtf8();
    std::printf("%-32s %10.2f %10.2f %10.2f\n", silentLabel.constData(), silentStall.medianMs,
                silentStall.worstMs, exchangeBoundMs);
    const Figures silentStartStall = figuresOf(silent.stalls.nanoseconds);
    std::printf("%-32s %10.2f %10.2f %10s\n", "start, controller silent", silentStartStall.medianMs,
                silentStartStall.worstMs, "-");
    std::printf("(the exchange runs on the session's thread: the window's loop only hands it over\n"
                " and shows what comes back)\n");
    std::printf(
            "(bounds: an unanswered exchange waits the %d ms silence and the %d ms first-byte "
            "bound;\n the first silent cycle has six of them and one %d ms resync, the "
            "next ones only one%s)\n\n",
            linkSilenceMs, LineSettings{}.timing().firstByteBoundMs, ControllerLink::resyncQuietMs,
            stalls.allSilent ? "" : "; WARNING: the link did not take the controller as silent");

    const Figures logSync = figuresOf(syncs.log);
    const Figures snapshotSync = figuresOf(syncs.snapshot);
    const Figures plainAppend = figuresOf(syncs.plain);
    const Figures programCycle = figuresOf(program.cycle.reads.nanoseconds);
    std::printf("Data files per cycle: %d samples in the working folder (%s).\n\n", syncSamples,
                qPrintable(QDir::currentPath()));
    std::printf("%-44s %10s %10s\n", "", "median ms", "worst ms");
    std::printf("%-44s %10.3f %10.3f\n", "log: append + fdatasync (appendLines)", logSync.medianMs,
                logSync.worstMs);
    std::printf("%-44s %10.3f %10.3f\n", "snapshot: QSaveFile + folder fsync",
                snapshotSync.medianMs, snapshotSync.worstMs);
    std::printf("%-44s %10.3f %10.3f\n", "plain append, no sync", plainAppend.medianMs,
                plainAppend.worstMs);
    // A cycle makes one log append and one snapshot, so their medians are added, and one plain
    // append is taken off as the cost without syncs. With 2.0, 3.0 and 0.1 ms the syncs add 4.9
    // ms, or 3.3 % of a 150 ms cycle.
    const double filesMs = logSync.medianMs + snapshotSync.medianMs;
    std::printf("(the syncs add %.3f ms to a cycle over a plain append, %.1f %% of the program's "
                "%.2f ms cycle%s)\n\n",
                filesMs - plainAppend.medianMs,
                programCycle.medianMs > 0
                        ? 100.0 * (filesMs - plainAppend.medianMs) / programCycle.medianMs
                        : 0.0,
                programCycle.medianMs,
                syncs.failed ? qPrintable(QStringLiteral("; %1 writes failed").arg(syncs.failed))
                             : "");

    std::printf("Device gone: a kolvane-sim process killed under a started window, then %d s of "
                "its event loop.\n\n",
                goneSeconds);
    if (!gone.notRun.isEmpty()) {
        std::printf("not run: %s\n\n", qPrintable(gone.notRun));
    } else {
        std::printf("CPU time %.1f ms in %.0f ms (%.2f %%); %d cycles paced meanwhile; link %s, "
                    "%llu losses, %llu reopening tries\n\n",
                    gone.cpuMs, gone.wallMs, 100.0 * gone.cpuMs / gone.wallMs, gone.cyclesRun,
                    qPrintable(linkStatusText(gone.state)),
                    static_cast<unsigned long long>(gone.health.devicesLost),
                    static_cast<unsigned long long>(gone.health.reopenAttempts));
    }

    // Drain, then the six reads of a first silent cycle.
    const double startBound = LineSettings{}.timing().firstByteBoundMs + firstSilentBoundMs;
    const Figures startFigures = figuresOf(silent.starts.nanoseconds);
    std::printf("Start with a silent controller: %d starts, same simulator.\n\n", starts);
    std::printf("%-32s %10s %10s %10s\n", "", "median ms", "worst ms", "bound ms");
    std::printf("%-32s %10.2f %10.2f %10.2f\n", "start", startFigures.medianMs,
                startFigures.worstMs, startBound);
    std::printf("(bound = the %d ms drain + a first silent cycle%s)\n\n",
                LineSettings{}.timing().firstByteBoundMs,
                silent.allSilent ? ""
                                 : "; WARNING: some values were read, the silence did not hold");

    std::printf("Long run: %d cycles, simulator WITHOUT wire timing and with no turnaround.\n\n",
                longCycles);
    std::printf("%8s %10s %10s %10s %10s %5s %10s %10s %8s\n", "cycles", "median ms", "worst ms",
                "VmRSS kB", "heap kB", "fds", "trend pts", "trend kB", "monitor");
    const auto printPoint = [](const LongPoint &p) {
        std::printf("%8d %10.2f %10.2f %10ld %10ld %5d %10lld %10lld %8d\n", p.cycle,
                    p.since.medianMs, p.since.worstMs, p.residentKiB, p.heapKiB, p.descriptors,
                    static_cast<long long>(p.trendReadings),
                    static_cast<long long>(p.trendBytes / 1024), p.monitorLines);
    };
    printPoint(longRun.before);
    for (const LongPoint &p : longRun.points)
        printPoint(p);
    // Growth is taken between the first and last points, not from the started window, so what the
    // first cycles allocate once is not mistaken for a leak. Two points are needed, or the
    // division below would be by zero.
    if (longRun.points.size() >= 2) {
        const LongPoint &first = longRun.points.front();
        const LongPoint &last = longRun.points.back();
        // With points at 200 and 2000 the factor is 1000 / 1800, so 900 kB of growth between them
        // prints as +500.0 kB per 1000 cycles.
        const double perThousand = 1000.0 / double(last.cycle - first.cycle);
        std::printf("(from cycle %d to %d, per 1000 cycles: VmRSS %+.1f kB, heap %+.1f kB, trend "
                    "model %+.1f kB;\n last/first median %s; acquisition log %lld bytes; %d failed "
                    "cycles)\n",
                    first.cycle, last.cycle,
                    double(last.residentKiB - first.residentKiB) * perThousand,
                    double(last.heapKiB - first.heapKiB) * perThousand,
                    double(last.trendBytes - first.trendBytes) / 1024.0 * perThousand,
                    qPrintable(ratio(last.since.medianMs, first.since.medianMs)),
                    static_cast<long long>(longRun.logBytes), longRun.failed);
    }

    // Back to the starting folder before workDir's destructor removes the temporary one, so the
    // process is not left standing in a deleted folder. The early return for --states does the
    // same.
    QDir::setCurrent(previousDir);
    return 0;
}
