// How long the measurement cycle takes on a 9600-baud line, next to an
// independent Modbus master on the same simulator and to what the line
// itself allows; how long a start takes when the controller is silent; and
// whether a cycle gets dearer as the acquisition log grows.
#include "app/kolvane.h"
#include "link/modbus.h"
#include "link/controllerlink.h"
#include "sim/ptyserver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>

#include <modbus/modbus.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr double bitsPerByte = 10.0; // start, 8 data, stop
constexpr double baud = 9600.0;

const modbus::Parameter sixReads[] = {
        modbus::Parameter::ProcessValue,   modbus::Parameter::WorkingSetpoint,
        modbus::Parameter::TargetSetpoint, modbus::Parameter::TargetOutput,
        modbus::Parameter::WorkingOutput,  modbus::Parameter::OperatingMode,
};

struct Figures
{
    double medianMs = 0.0;
    double worstMs = 0.0;
};

Figures figuresOf(std::vector<qint64> nanoseconds)
{
    if (nanoseconds.empty())
        return {};
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const size_t n = nanoseconds.size();
    const double median = n % 2
            ? double(nanoseconds[n / 2])
            : (double(nanoseconds[n / 2 - 1]) + double(nanoseconds[n / 2])) / 2.0;
    return {median / 1e6, double(nanoseconds.back()) / 1e6};
}

qint64 nanosecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

double wireMs(int bytes)
{
    return bytes * bitsPerByte * 1000.0 / baud;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file reports no size, so it is read whole rather than to atEnd().
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "kolvane-bench: %s\n", qPrintable(what));
    std::exit(1);
}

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
std::unique_ptr<KOLVANE> startedWindow(const QString &device)
{
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(device);
    w->on_pushButton_1_3_clicked();
    if (!w->link.port())
        fail(QStringLiteral("the window could not open ") + device);
    w->renderThread.runState.storeRelease(0);
    return w;
}

bool cycleFailed(const KOLVANE &w)
{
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
    const bool even = cycle % 2 == 0;
    w.maDialog.requestedMode = even ? 2 : 1;
    w.tspDialog.requestPending = 1;
    w.tspDialog.requestedValue = even ? 30.0 : 25.0;
    w.topDialog.requestPending = 1;
    w.topDialog.requestedValue = even ? 40.0 : 10.0;
}

struct Sample
{
    std::vector<qint64> nanoseconds;
    int failed = 0;
};

struct ProgramRun
{
    Sample reads;
    Sample writesAndReads;
    Sample readsOnly; // the link alone: no fields, no data files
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
        const QString value = (w.*read)();
        failed = failed || value == QLatin1String("Error") || value == QLatin1String("-1");
    }
    return failed;
}

ProgramRun runProgram(const QString &device, int cycles)
{
    ProgramRun run;
    std::unique_ptr<KOLVANE> w = startedWindow(device);
    for (int i = 0; i < cycles; ++i) {
        run.reads.nanoseconds.push_back(nanosecondsOf([&] { w->runMeasurementCycle(); }));
        run.reads.failed += cycleFailed(*w);
    }
    for (int i = 0; i < cycles; ++i) {
        bool failed = false;
        run.readsOnly.nanoseconds.push_back(nanosecondsOf([&] { failed = readSix(*w); }));
        run.readsOnly.failed += failed;
    }
    for (int i = 0; i < cycles; ++i) {
        setRequests(*w, i);
        // A refused write shows only as a monitor line.
        w->ui.textEdit_2_1->clear();
        run.writesAndReads.nanoseconds.push_back(nanosecondsOf([&] { w->runMeasurementCycle(); }));
        run.writesAndReads.failed += cycleFailed(*w)
                || w->ui.textEdit_2_1->toPlainText().contains(QStringLiteral("==> Erreur"));
    }
    return run;
}

struct Words
{
    uint16_t words[2];
};

// The controller's order: the high word goes to the first register.
Words wordsOf(quint32 pattern)
{
    return {{uint16_t(pattern >> 16), uint16_t(pattern & 0xFFFF)}};
}

Words wordsOf(float value)
{
    return wordsOf(std::bit_cast<quint32>(value));
}

ProgramRun runLibmodbus(const QString &device, int cycles)
{
    modbus_t *master = modbus_new_rtu(qPrintable(device), 9600, 'N', 8, 1);
    if (!master)
        fail(QStringLiteral("modbus_new_rtu: ") + QString::fromLocal8Bit(modbus_strerror(errno)));
    modbus_set_slave(master, 1);
    if (modbus_connect(master) != 0)
        fail(QStringLiteral("modbus_connect: ") + QString::fromLocal8Bit(modbus_strerror(errno)));

    auto readSixRegisters = [master] {
        int failed = 0;
        for (modbus::Parameter p : sixReads) {
            uint16_t words[2];
            failed += modbus_read_registers(master, modbus::registerOf(p), 2, words) != 2;
        }
        return failed;
    };

    ProgramRun run;
    for (int i = 0; i < cycles; ++i) {
        int failed = 0;
        run.reads.nanoseconds.push_back(nanosecondsOf([&] { failed = readSixRegisters(); }));
        run.reads.failed += failed != 0;
    }
    for (int i = 0; i < cycles; ++i) {
        // The same values as the program's cycle writes.
        const bool even = i % 2 == 0;
        const std::pair<modbus::Parameter, Words> writes[] = {
                {modbus::Parameter::OperatingMode,
                 wordsOf(even ? modbus::modeManualPattern : modbus::modeAutomaticPattern)},
                {modbus::Parameter::TargetSetpoint, wordsOf(even ? 30.0f : 25.0f)},
                {modbus::Parameter::TargetOutput, wordsOf(even ? 40.0f : 10.0f)},
        };
        int failed = 0;
        run.writesAndReads.nanoseconds.push_back(nanosecondsOf([&] {
            for (const auto &[parameter, value] : writes)
                failed += modbus_write_registers(master, modbus::registerOf(parameter), 2,
                                                 value.words)
                        != 2;
            failed += readSixRegisters();
        }));
        run.writesAndReads.failed += failed != 0;
    }
    modbus_close(master);
    modbus_free(master);
    return run;
}

struct StartRun
{
    Sample starts;
    bool allSilent = true;
};

StartRun runSilentStarts(PtyServer &server, int starts)
{
    StartRun run;
    auto w = std::make_unique<KOLVANE>();
    w->rs232Dialog.ui.lineEdit->setText(server.slavePath());
    for (int i = 0; i < starts; ++i) {
        server.queueFault(Fault::silent());
        run.starts.nanoseconds.push_back(nanosecondsOf([&] { w->on_pushButton_1_3_clicked(); }));
        w->renderThread.runState.storeRelease(0);
        server.clearFaults();
        if (!w->link.port())
            fail(QStringLiteral("the window could not open ") + server.slavePath());
        // Every value must have come out as "Error", or the controller was not silent.
        run.allSilent = run.allSilent && w->ui.lineEdit_1_1->text() == QLatin1String("Error")
                && w->ui.lineEdit_1_4->text() == QLatin1String("Error");
    }
    return run;
}

struct LongRun
{
    Figures first;
    Figures last;
    long residentAfterFirstKiB = -1;
    long residentAtEndKiB = -1;
    int failed = 0;
    qint64 logBytes = 0;
};

LongRun runLong(const QString &device, int cycles, int window)
{
    LongRun run;
    std::unique_ptr<KOLVANE> w = startedWindow(device);
    std::vector<qint64> all;
    all.reserve(size_t(cycles));
    for (int i = 0; i < cycles; ++i) {
        all.push_back(nanosecondsOf([&] { w->runMeasurementCycle(); }));
        run.failed += cycleFailed(*w);
        if (i + 1 == std::min(cycles, window))
            run.residentAfterFirstKiB = residentKiB();
    }
    run.residentAtEndKiB = residentKiB();
    const auto head = std::min(all.size(), size_t(window));
    run.first = figuresOf({all.begin(), all.begin() + qsizetype(head)});
    run.last = figuresOf({all.end() - qsizetype(head), all.end()});
    run.logBytes = QFileInfo(w->engine.logFileName()).size();
    return run;
}

QString ratio(double numerator, double denominator)
{
    return denominator > 0.0 ? QString::number(numerator / denominator, 'f', 2)
                             : QStringLiteral("-");
}

void printRow(const char *cycle, const char *by, Figures f, const QString &vsLibmodbus,
              const QString &vsWire, const QString &failed)
{
    QString line = QString::asprintf("%-20s %-11s %10.2f %10.2f %13s %9s %7s", cycle, by,
                                     f.medianMs, f.worstMs, qPrintable(vsLibmodbus),
                                     qPrintable(vsWire), qPrintable(failed));
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    std::printf("%s\n", qPrintable(line));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Times the measurement cycle against the controller simulator."));
    parser.addHelpOption();
    const QCommandLineOption cyclesOption(QStringLiteral("cycles"),
                                          QStringLiteral("Cycles per timed figure (default 50)."),
                                          QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption turnaroundOption(
            QStringLiteral("turnaround"), QStringLiteral("Simulator's reply delay (default 2)."),
            QStringLiteral("MS"), QStringLiteral("2"));
    const QCommandLineOption startsOption(
            QStringLiteral("starts"),
            QStringLiteral("Starts with a silent controller (default 5)."), QStringLiteral("N"),
            QStringLiteral("5"));
    const QCommandLineOption longOption(QStringLiteral("long"),
                                        QStringLiteral("Cycles of the long run (default 10000)."),
                                        QStringLiteral("N"), QStringLiteral("10000"));
    parser.addOptions({cyclesOption, turnaroundOption, startsOption, longOption});
    parser.process(app);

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
    const int longCycles = positive(longOption, 1);
    constexpr int longWindow = 100;

    // The window writes config/ and data/ relative to where it runs.
    const QString previousDir = QDir::currentPath();
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        fail(QStringLiteral("no temporary working directory"));

    ServerOptions wired;
    wired.wireTiming = true;
    wired.turnaroundMs = turnaround;
    std::unique_ptr<PtyServer> server = startServer(wired);

    // libmodbus takes the same terminal once the window has released it.
    const ProgramRun program = runProgram(server->slavePath(), cycles);
    const ProgramRun reference = runLibmodbus(server->slavePath(), cycles);
    const StartRun silent = runSilentStarts(*server, starts);
    server.reset();

    const std::unique_ptr<PtyServer> fast = startServer(ServerOptions{});
    const LongRun longRun = runLong(fast->slavePath(), longCycles, longWindow);

    const double readLimit = 6 * (wireMs(modbus::readRequestLength + modbus::readReplyLength) + turnaround);
    const double writeLimit
            = 3 * (wireMs(modbus::writeRequestLength + modbus::writeReplyLength) + turnaround)
            + readLimit;

    std::printf("Measurement cycle: %d cycles each, simulator with 9600-baud wire timing and a %d "
                "ms turnaround.\n",
                cycles, turnaround);
    std::printf("libmodbus runs on the same simulator, after the window has closed its port.\n\n");
    std::printf("%-20s %-11s %10s %10s %13s %9s %7s\n", "cycle", "by", "median ms", "worst ms",
                "/ libmodbus", "/ wire", "failed");
    const Figures programReads = figuresOf(program.reads.nanoseconds);
    const Figures libmodbusReads = figuresOf(reference.reads.nanoseconds);
    const Figures programWrites = figuresOf(program.writesAndReads.nanoseconds);
    const Figures libmodbusWrites = figuresOf(reference.writesAndReads.nanoseconds);
    printRow("6 reads", "program", programReads,
             ratio(programReads.medianMs, libmodbusReads.medianMs),
             ratio(programReads.medianMs, readLimit), QString::number(program.reads.failed));
    const Figures readsOnly = figuresOf(program.readsOnly.nanoseconds);
    printRow("", "reads only", readsOnly, ratio(readsOnly.medianMs, libmodbusReads.medianMs),
             ratio(readsOnly.medianMs, readLimit), QString::number(program.readsOnly.failed));
    printRow("", "libmodbus", libmodbusReads, {}, ratio(libmodbusReads.medianMs, readLimit),
             QString::number(reference.reads.failed));
    printRow("", "wire limit", {readLimit, readLimit}, {}, {}, {});
    printRow("3 writes + 6 reads", "program", programWrites,
             ratio(programWrites.medianMs, libmodbusWrites.medianMs),
             ratio(programWrites.medianMs, writeLimit),
             QString::number(program.writesAndReads.failed));
    printRow("", "libmodbus", libmodbusWrites, {}, ratio(libmodbusWrites.medianMs, writeLimit),
             QString::number(reference.writesAndReads.failed));
    printRow("", "wire limit", {writeLimit, writeLimit}, {}, {}, {});
    std::printf(
            "(program = the whole cycle, data files included; reads only = the window's six read\n"
            " operations alone; ratios of medians; failed = cycles with a value or write that did\n"
            " not come through)\n\n");

    // Drain, then six reads that each wait out their first byte in vain.
    const double startBound
            = (1 + 6) * ControllerLink::firstByteWaits * ControllerLink::firstBytePollMs;
    const Figures startFigures = figuresOf(silent.starts.nanoseconds);
    std::printf("Start with a silent controller: %d starts, same simulator.\n\n", starts);
    std::printf("%-32s %10s %10s %10s\n", "", "median ms", "worst ms", "bound ms");
    std::printf("%-32s %10.2f %10.2f %10.2f\n", "start", startFigures.medianMs,
                startFigures.worstMs, startBound);
    std::printf("(bound = drain + six unanswered reads, each %d waits of %d ms%s)\n\n",
                ControllerLink::firstByteWaits, ControllerLink::firstBytePollMs,
                silent.allSilent ? ""
                                 : "; WARNING: some values were read, the silence did not hold");

    const int window = std::min(longCycles, longWindow);
    std::printf("Long run: %d cycles, simulator WITHOUT wire timing and with no turnaround.\n\n",
                longCycles);
    std::printf("%-32s %10s %10s %10s\n", "", "median ms", "worst ms", "VmRSS kB");
    const QByteArray firstLabel = QStringLiteral("cycles 1-%1").arg(window).toUtf8();
    const QByteArray lastLabel
            = QStringLiteral("cycles %1-%2").arg(longCycles - window + 1).arg(longCycles).toUtf8();
    std::printf("%-32s %10.2f %10.2f %10ld\n", firstLabel.constData(), longRun.first.medianMs,
                longRun.first.worstMs, longRun.residentAfterFirstKiB);
    std::printf("%-32s %10.2f %10.2f %10ld\n", lastLabel.constData(), longRun.last.medianMs,
                longRun.last.worstMs, longRun.residentAtEndKiB);
    std::printf("(last/first median %s; acquisition log %lld bytes at the end; %d failed cycles)\n",
                qPrintable(ratio(longRun.last.medianMs, longRun.first.medianMs)),
                static_cast<long long>(longRun.logBytes), longRun.failed);

    QDir::setCurrent(previousDir);
    return 0;
}
