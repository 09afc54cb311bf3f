/*
 * Runs one or more simulated controllers on a pseudo-terminal, set up from the command line.
 * main() turns the options into a ServerOptions, stopping at the first bad one, starts the server
 * and then waits in a poll() loop until a signal ends it. Signals reach the loop as bytes in a
 * pipe, so their handler does nothing but one write. Between signals the loop reads panel
 * commands, hands them to the server and prints the status. Messages and status go to stderr; the
 * terminal's name goes to stdout, where a script can pick it up.
 */
#include "sim/panel.h"
#include "sim/ptyserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Read end first, write end second. It is global because a signal handler is given nothing but the
// signal's number.
int signalPipe[2] = {-1, -1};

// The byte written says which signal came: 1 to stop, 2 to switch the
// --toggle-id controllers off or back on.
void onSignal(int number)
{
    // write() is among the few calls allowed inside a signal handler; printing or touching the
    // server here could deadlock or corrupt their state, so that work is left to the loop in
    // main().
    const char byte = number == SIGUSR1 ? 2 : 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installSignalHandlers()
{
    // The pipe has to exist before the first handler is installed, since a signal may arrive right
    // after.
    if (::pipe(signalPipe) != 0)
        return false;
    // Both ends must not block: the loop in main() reads until the pipe is empty and would
    // otherwise hang there, and the handler would hang on a full pipe.
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // With no flags set, a call that a signal interrupts may fail with EINTR instead of resuming;
    // the loop in main() allows for that.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0
            && ::sigaction(SIGUSR1, &action, nullptr) == 0;
}

// "1,2,3": distinct addresses from 1 to 247, or nothing.
std::optional<QList<int>> addressList(const QString &text)
{
    // Splitting keeps empty parts and these fail as numbers, so "1,,2" and an empty text are both
    // refused. A returned list therefore has at least one address, which lets main() take its
    // first and last without a test. Spaces around a number are accepted.
    QList<int> addresses;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int address = part.trimmed().toInt(&ok);
        if (!ok || address < LineSettings::minAddress || address > LineSettings::maxAddress
            || addresses.contains(address))
            return std::nullopt;
        addresses << address;
    }
    return addresses;
}

// Only prints; the caller chooses the exit code.
void fail(const QString &message)
{
    std::fprintf(stderr, "kolvane-sim: %s\n", qPrintable(message));
}

bool readMilliseconds(const QCommandLineParser &parser, const QString &name, int *ms)
{
    // An option that was not given counts as success and leaves the target alone, so the default
    // in ServerOptions stands.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *ms = parser.value(name).toInt(&ok);
    // A failed conversion yields 0, which is a valid delay, so only the flag tells "abc" or a
    // number too large for an int from a real zero.
    if (!ok || *ms < 0) {
        fail(QStringLiteral("--%1 wants whole milliseconds").arg(name));
        return false;
    }
    return true;
}

bool readShare(const QCommandLineParser &parser, const QString &name, double *share)
{
    // Same contract as readMilliseconds(): absent is fine and keeps the default. The limits apply
    // to one share at a time; main() checks their total.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    *share = parser.value(name).toDouble(&ok);
    if (!ok || *share < 0.0 || *share > 1.0) {
        fail(QStringLiteral("--%1 wants a share from 0 to 1").arg(name));
        return false;
    }
    return true;
}

const char *modeName(ControllerModel::Mode mode)
{
    return mode == ControllerModel::Mode::Manual ? "manual" : "automatic";
}

void printStatus(PtyServer &server)
{
    const QList<int> addresses = server.addresses();
    const ServerCounters counters = server.counters();
    for (int address : addresses) {
        // One copy serves the whole line, so its figures are taken together instead of one call at
        // a time while the process moves on.
        const ControllerModel model = server.model(address);
        // On a bus each line says its controller's address.
        if (addresses.size() > 1)
            std::fprintf(stderr, "[%d%s] ", address, server.isDead(address) ? ", off" : "");
        // QString::asprintf keeps the C locale's decimal point: under a
        // French locale printf would write "20,00" into this English line.
        const QString values = QString::asprintf(
                "PV %.2f °C  wSP %.2f °C  tSP %.2f °C  wOP %.1f %%  %s", model.processValue(),
                model.workingSetpoint(), model.targetSetpoint(), model.workingOutput(),
                modeName(model.mode()));
        // Converted to UTF-8 explicitly, so the degree sign comes out the same whatever the
        // locale.
        std::fputs(values.toUtf8().constData(), stderr);
        // With a single controller no newline is written here, and the counters below finish the
        // same line. With several, each has its own line and the counters follow on one that
        // starts with "line:".
        if (addresses.size() > 1)
            std::fprintf(stderr, "\n");
    }
    if (addresses.size() > 1)
        std::fprintf(stderr, "line:");
    // The counters belong to the shared line, not to one controller, so they are printed once. The
    // casts make each argument the type that %llu expects.
    std::fprintf(stderr, "  requests %llu  unheard: broken %llu, early %llu, busy %llu\n",
                 static_cast<unsigned long long>(counters.served),
                 static_cast<unsigned long long>(counters.brokenFrames),
                 static_cast<unsigned long long>(counters.earlyRequests),
                 static_cast<unsigned long long>(counters.lostWhileBusy));
}

} // namespace

// Returns 2 for an option that cannot be used, 1 if the signals or the server cannot be set up,
// and 0 after a normal stop.
int main(int argc, char *argv[])
{
    // Its event loop is never run, since the poll() loop below takes its place; a timer or queued
    // signal that relies on this thread's events would not fire.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Simulated temperature controller: a Modbus RTU slave (address 1 unless\n"
            "--slave-id says otherwise) on a pseudo-terminal. Prints the device path, then\n"
            "serves until SIGINT or SIGTERM. It answers its own address only; with a\n"
            "list of addresses, one controller at each, as on a shared RS-485 line.\n"
            "\n"
            "Registers (function 3 reads 1 to 125 of them, function 16 writes one value\n"
            "of two registers; each 32-bit value is its high word, then its low word):\n"
            "  0x8002-0x8003  PV    measured temperature, float, read-only\n"
            "  0x8004-0x8005  tSP   target setpoint, float\n"
            "  0x8006-0x8007  T_OP  target output power %, float 0-100\n"
            "  0x8008-0x8009  wOP   working output power %, float, read-only\n"
            "  0x800A-0x800B  wSP   working setpoint, float, read-only\n"
            "  0x8222-0x8223  m-A   mode: 00 00 00 00 automatic, 00 01 00 00 manual\n"
            "Anything else: exception 02.\n"
            "\n"
            "Framing is strict RTU unless relaxed: a request must follow the previous\n"
            "reply by 3.5 character times of silence and have no gap of more than\n"
            "1.5 inside, or it is not answered."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Numeric options with a default here can be converted whether or not they were given. Those
    // without one are read only when set, so that the value already in ServerOptions or in a local
    // variable remains; a new option has to follow one of the two ways.
    parser.addOptions({
            {QStringLiteral("link"), QStringLiteral("Keep a symlink at <path> to the device."),
             QStringLiteral("path")},
            {QStringLiteral("wire"),
             QStringLiteral("Pace the exchange as a line at the --baud speed would.")},
            {QStringLiteral("slave-id"),
             QStringLiteral("Answer this slave address, 1 to 247 (default 1); a list such as "
                            "1,2,3 serves one independent controller at each, as on an RS-485 "
                            "bus."),
             QStringLiteral("n[,n...]"), QStringLiteral("1")},
            {QStringLiteral("dead-id"),
             QStringLiteral("These controllers of --slave-id start switched off: they do not "
                            "answer until SIGUSR1."),
             QStringLiteral("n[,n...]")},
            {QStringLiteral("toggle-id"),
             QStringLiteral("SIGUSR1 switches these controllers off, or back on (default: those "
                            "of --dead-id, else the last of --slave-id)."),
             QStringLiteral("n[,n...]")},
            {QStringLiteral("baud"),
             QStringLiteral("The line's speed, 1200 to 115200, for the wire pacing and the "
                            "framing's silences (default 9600)."),
             QStringLiteral("n"), QStringLiteral("9600")},
            {QStringLiteral("parity"),
             QStringLiteral("none, even or odd (default none): one more bit a character."),
             QStringLiteral("p"), QStringLiteral("none")},
            {QStringLiteral("stop-bits"), QStringLiteral("1 or 2 (default 1)."),
             QStringLiteral("n"), QStringLiteral("1")},
            {QStringLiteral("refuse-block-read"),
             QStringLiteral("Refuse every read of more than one value (two registers) with "
                            "exception 02.")},
            {QStringLiteral("relaxed-framing"),
             QStringLiteral("Cut requests by their length and answer those that follow a "
                            "reply without the 3.5-character silence.")},
            {QStringLiteral("turnaround"),
             QStringLiteral("Wait <ms> more before each reply (default 0)."), QStringLiteral("ms")},
            {QStringLiteral("speedup"),
             QStringLiteral("Run the process <factor> times faster than real time."),
             QStringLiteral("factor")},
            {QStringLiteral("drop"), QStringLiteral("Share of replies lost."),
             QStringLiteral("share")},
            {QStringLiteral("corrupt-crc"), QStringLiteral("Share of replies with a bad CRC."),
             QStringLiteral("share")},
            {QStringLiteral("exception"),
             QStringLiteral("Share of requests refused with exception 04."),
             QStringLiteral("share")},
            {QStringLiteral("garbage"),
             QStringLiteral("Share of replies replaced by or led by random bytes."),
             QStringLiteral("share")},
            {QStringLiteral("late"), QStringLiteral("Share of replies sent late."),
             QStringLiteral("share")},
            {QStringLiteral("late-ms"),
             QStringLiteral("How late a late or busy reply is (default 500)."),
             QStringLiteral("ms")},
            {QStringLiteral("short"), QStringLiteral("Share of replies cut short."),
             QStringLiteral("share")},
            {QStringLiteral("duplicate"), QStringLiteral("Share of replies sent twice."),
             QStringLiteral("share")},
            {QStringLiteral("duplicate-gap-ms"),
             QStringLiteral("Between the two copies of a duplicated reply (default 20)."),
             QStringLiteral("ms")},
            {QStringLiteral("echo"),
             QStringLiteral("Share of requests echoed back before their reply, as by a "
                            "half-duplex RS-485 adapter."),
             QStringLiteral("share")},
            {QStringLiteral("busy"),
             QStringLiteral("Share of replies sent late, losing every request heard "
                            "meanwhile."),
             QStringLiteral("share")},
            {QStringLiteral("max-heating-rate"),
             QStringLiteral("The furnace heats at most <rate> °C per minute (default: no "
                            "limit)."),
             QStringLiteral("rate")},
            {QStringLiteral("max-cooling-rate"),
             QStringLiteral("The furnace cools at most <rate> °C per minute (default: no "
                            "limit)."),
             QStringLiteral("rate")},
            {QStringLiteral("seed"), QStringLiteral("Seed of the random faults."),
             QStringLiteral("n"), QStringLiteral("1")},
            {QStringLiteral("status"),
             QStringLiteral("Print the process state every <s> seconds (0: never)."),
             QStringLiteral("s"), QStringLiteral("10")},
            {QStringLiteral("panel"),
             QStringLiteral("Read front-panel and furnace commands from <path>, a FIFO or a "
                            "file it follows, one a line: tsp <°C> (a setpoint by hand), mode "
                            "manuel|automatique, pv <°C> (the furnace found at that "
                            "temperature), chauffe <%> (the heater's most power), muet <s> (no "
                            "reply for that long)."),
             QStringLiteral("path")},
            {QStringLiteral("quiet"),
             QStringLiteral("Prints nothing; without --link, only the terminal's name.")},
    });
    // Ends the program by itself on --help, --version or an unknown option, so the code below sees
    // only options declared above.
    parser.process(app);

    ServerOptions options;
    // Empty when --link is absent, which later decides whether the terminal's name must be printed
    // even with --quiet.
    options.linkPath = parser.value(QStringLiteral("link"));
    options.wireTiming = parser.isSet(QStringLiteral("wire"));
    options.strictFraming = !parser.isSet(QStringLiteral("relaxed-framing"));
    // Shared by the conversions below; each one overwrites it, so it has to be tested before the
    // next.
    bool ok = true;
    if (!readMilliseconds(parser, QStringLiteral("turnaround"), &options.turnaroundMs))
        return 2;
    if (parser.isSet(QStringLiteral("speedup"))) {
        options.speedUp = parser.value(QStringLiteral("speedup")).toDouble(&ok);
        if (!ok || options.speedUp <= 0.0) {
            fail(QStringLiteral("--speedup wants a positive factor"));
            return 2;
        }
    }
    // A reference, so the values read below land directly in options. The chain stops at the first
    // bad option, and the user sees one message rather than several.
    FaultShares &shares = options.faultShares;
    if (!readShare(parser, QStringLiteral("drop"), &shares.drop)
        || !readShare(parser, QStringLiteral("corrupt-crc"), &shares.corruptCrc)
        || !readShare(parser, QStringLiteral("exception"), &shares.exception)
        || !readShare(parser, QStringLiteral("garbage"), &shares.garbage)
        || !readShare(parser, QStringLiteral("late"), &shares.late)
        || !readShare(parser, QStringLiteral("short"), &shares.shortReply)
        || !readShare(parser, QStringLiteral("duplicate"), &shares.duplicate)
        || !readShare(parser, QStringLiteral("echo"), &shares.echo)
        || !readShare(parser, QStringLiteral("busy"), &shares.busy)
        || !readMilliseconds(parser, QStringLiteral("late-ms"), &shares.lateMs)
        || !readMilliseconds(parser, QStringLiteral("duplicate-gap-ms"), &shares.duplicateGapMs))
        return 2;
    // Shares that are each in range can still be too much together: 0.6 and 0.5 make 1.1.
    if (shares.total() > 1.0) {
        fail(QStringLiteral("the fault shares add up to more than 1"));
        return 2;
    }
    // An unsigned conversion, so a negative seed is refused along with text and numbers that do
    // not fit.
    options.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
    if (!ok) {
        fail(QStringLiteral("--seed wants a whole number"));
        return 2;
    }
    const int statusSeconds = parser.value(QStringLiteral("status")).toInt(&ok);
    if (!ok || statusSeconds < 0) {
        fail(QStringLiteral("--status wants whole seconds"));
        return 2;
    }
    // Two degrees of silence. --quiet drops the status, the notices of switched controllers and
    // the panel's answers, while --status 0 drops the status alone. Errors are printed in either
    // case.
    const bool silent = parser.isSet(QStringLiteral("quiet"));
    const bool quiet = silent || statusSeconds == 0;

    LineSettings &line = options.line;
    const std::optional<QList<int>> slaveIds
            = addressList(parser.value(QStringLiteral("slave-id")));
    if (!slaveIds) {
        fail(QStringLiteral("--slave-id wants an address from 1 to 247, or a list of distinct "
                            "ones: 1,2,3"));
        return 2;
    }
    // The whole list goes to the server; the line settings hold a single address and take the
    // first.
    options.slaveIds = *slaveIds;
    line.address = slaveIds->first();
    // Later choices replace earlier ones, and --toggle-id is looked at after --dead-id. With
    // --slave-id 1,2,3 a signal switches 3; adding --dead-id 2 makes it 2; adding --toggle-id 1 as
    // well makes it 1.
    QList<int> toggled{slaveIds->last()};
    for (const QString &name : {QStringLiteral("dead-id"), QStringLiteral("toggle-id")}) {
        if (!parser.isSet(name))
            continue;
        const std::optional<QList<int>> ids = addressList(parser.value(name));
        // A list that failed to parse ends the test before it is used. Every address must also be
        // in --slave-id, so the loop below never asks the server to switch a controller it was not
        // given.
        const bool served = ids && std::all_of(ids->begin(), ids->end(), [&](int id) {
                                return slaveIds->contains(id);
                            });
        if (!served) {
            fail(QStringLiteral("--%1 wants addresses of --slave-id").arg(name));
            return 2;
        }
        if (name == QLatin1String("dead-id"))
            options.deadIds = *ids;
        toggled = *ids;
    }
    if (parser.isSet(QStringLiteral("dead-id")) && !parser.isSet(QStringLiteral("toggle-id")))
        toggled = options.deadIds;
    line.baud = parser.value(QStringLiteral("baud")).toInt(&ok);
    // Any whole speed in the range is taken, not just the customary ones.
    if (!ok || line.baud < LineSettings::minBaud || line.baud > LineSettings::maxBaud) {
        fail(QStringLiteral("--baud wants a speed from 1200 to 115200"));
        return 2;
    }
    // Compared exactly, so "None" or "E" is refused rather than taken as a default.
    const QString parity = parser.value(QStringLiteral("parity"));
    if (parity == QLatin1String("none")) {
        line.parity = QSerialPort::NoParity;
    } else if (parity == QLatin1String("even")) {
        line.parity = QSerialPort::EvenParity;
    } else if (parity == QLatin1String("odd")) {
        line.parity = QSerialPort::OddParity;
    } else {
        fail(QStringLiteral("--parity wants none, even or odd"));
        return 2;
    }
    const QString stopBits = parser.value(QStringLiteral("stop-bits"));
    // Compared as text, which also refuses "1.5" and "01". After this test the choice below has
    // only two cases left.
    if (stopBits != QLatin1String("1") && stopBits != QLatin1String("2")) {
        fail(QStringLiteral("--stop-bits wants 1 or 2"));
        return 2;
    }
    line.stopBits = stopBits == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop;
    options.refuseBlockReads = parser.isSet(QStringLiteral("refuse-block-read"));

    // Done before the server starts: a signal that comes during the start waits in the pipe and
    // stops the loop as soon as it is reached.
    if (!installSignalHandlers()) {
        fail(QStringLiteral("cannot catch SIGINT and SIGTERM"));
        return 1;
    }

    // Heating first, then cooling, in the order of rateNames and of setRateLimits(). Zero stands
    // for no limit there, so it is what an absent option leaves, and a typed 0 is refused.
    double rates[2] = {0.0, 0.0};
    const QString rateNames[2]
            = {QStringLiteral("max-heating-rate"), QStringLiteral("max-cooling-rate")};
    for (int i = 0; i < 2; ++i) {
        if (!parser.isSet(rateNames[i]))
            continue;
        rates[i] = parser.value(rateNames[i]).toDouble(&ok);
        if (!ok || rates[i] <= 0.0) {
            fail(QStringLiteral("--%1 wants a positive rate in °C per minute").arg(rateNames[i]));
            return 2;
        }
    }

    // Stays -1 without --panel; the loop and the final close test for that.
    int panelFd = -1;
    if (parser.isSet(QStringLiteral("panel"))) {
        const QByteArray path = QFile::encodeName(parser.value(QStringLiteral("panel")));
        // Non-blocking: a FIFO opens without a writer, and a file is followed
        // from where it was read.
        panelFd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (panelFd < 0) {
            fail(QStringLiteral("--panel %1: %2")
                         .arg(parser.value(QStringLiteral("panel")),
                              QString::fromLocal8Bit(std::strerror(errno))));
            return 2;
        }
    }

    PtyServer server(options);
    // Set before start(), so that the process does not run for a moment without its limits.
    server.withModel([&](ControllerModel &model) { model.setRateLimits(rates[0], rates[1]); });
    QString error;
    if (!server.start(&error)) {
        fail(error);
        return 1;
    }
    // Without --link the name is the only way to reach the terminal.
    if (!silent || options.linkPath.isEmpty()) {
        std::printf("%s\n", qPrintable(server.slavePath()));
        // Into a pipe or a file stdout is buffered in full; without the flush a script waiting for
        // the name would not get it while the simulator runs.
        std::fflush(stdout);
    }

    // The panel is looked at every 200 ms; the status every statusSeconds.
    const int timeoutMs = panelFd >= 0 ? 200 : quiet ? -1 : statusSeconds * 1000;
    // Adds up the waits since the last status. With a panel each wait is 200 ms, so a status every
    // 10 s comes after 50 of them; without one a single wait covers the whole interval.
    int sinceStatusMs = 0;
    // Holds the start of a command whose newline has not arrived yet, from one round to the next.
    QByteArray pending;
    bool stopping = false;
    while (!stopping) {
        // Only the signal pipe is watched. A regular file would always be reported as readable and
        // keep the loop spinning, so the panel is read after a timeout instead.
        pollfd signalled{signalPipe[0], POLLIN, 0};
        const int ready = ::poll(&signalled, 1, timeoutMs);
        if (ready > 0) {
            // SIGUSR1 switches the --toggle-id controllers; any other signal stops.
            char byte = 0;
            // Empties the pipe, since several signals may have come during one round. Two SIGUSR1
            // bytes switch the controllers twice and leave them as they were.
            while (::read(signalPipe[0], &byte, 1) == 1) {
                if (byte != 2) {
                    // The break leaves only the inner loop; the flag ends the outer one when the
                    // continue below returns to its test.
                    stopping = true;
                    break;
                }
                // Each controller flips its own state, so a mixed list trades places: with 2 off
                // and 3 on, a signal brings 2 back and switches 3 off.
                for (int id : toggled) {
                    server.setDead(id, !server.isDead(id));
                    if (!silent)
                        std::fprintf(stderr, "controller %d %s\n", id,
                                     server.isDead(id) ? "switched off" : "back on");
                }
            }
            // After a signal the panel and the status wait for a later round, and the interrupted
            // wait is not counted towards the next status.
            continue;
        }
        // An interrupted wait is not a failure: the handler has written its byte, and the next
        // poll() finds it at once. Any other error ends the loop and goes through the same
        // shutdown as a stop signal.
        if (ready < 0 && errno != EINTR)
            break;
        if (panelFd >= 0) {
            char bytes[4096];
            // Ends on 0, the end of the file or a FIFO without a writer, and on -1, a FIFO that is
            // empty for now. The descriptor keeps its position, so lines added to a file later are
            // read in a later round.
            for (ssize_t got; (got = ::read(panelFd, bytes, sizeof bytes)) > 0;)
                pending.append(bytes, qsizetype(got));
            // Acts on complete lines only. If "tsp 1" arrives first and "50" with its newline in
            // the next round, the command is applied once, as "tsp 150". Decoding a whole line
            // also keeps a multi-byte character from being split between two reads.
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                const panel::Outcome outcome
                        = panel::apply(server, QString::fromUtf8(pending.left(end)));
                // Removes the newline with the line; left in place, it would be found again as an
                // empty command.
                pending.remove(0, end + 1);
                if (!outcome.ok)
                    fail(outcome.text);
                else if (!silent && !outcome.text.isEmpty())
                    std::fprintf(stderr, "%s\n", qPrintable(outcome.text));
            }
        }
        sinceStatusMs += timeoutMs;
        // Printed only after a wait that ran its full time, and the count restarts from zero each
        // time.
        if (ready == 0 && !quiet && sinceStatusMs >= statusSeconds * 1000) {
            sinceStatusMs = 0;
            printStatus(server);
        }
    }
    if (panelFd >= 0)
        ::close(panelFd);

    // Reached from every way out of the loop, so the server is stopped before main() returns.
    server.stop();
    return 0;
}
