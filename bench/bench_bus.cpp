// The round of a bus: N controllers on one simulated line, each read in
// turn with the block read (the five floats, then the mode), against the
// round's compliant floor; and the round of the others while one
// controller is off, with and without its probe.
#include "link/busround.h"
#include "link/controllerlink.h"
#include "session/buscore.h"
#include "sim/ptyserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Figures
{
    double medianMs = 0.0;
    double worstMs = 0.0;
    int failed = 0; // rounds in which a live controller's reading did not come
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct BusRun
{
    Figures all; // every controller answering
    Figures others; // one off, between its probes
    Figures probe; // one off, the round with its probe
    QString notRun;
};

QList<BusController> controllersOf(int n)
{
    QList<BusController> list;
    for (int i = 1; i <= n; ++i)
        list << BusController{QStringLiteral("four%1").arg(i), i, QString()};
    return list;
}

// Times `rounds` rounds; the clock the round rule reads is moved by a
// whole probe period before each round (probeEach), else so little that no
// probe falls due within the row (under 30 s for 29 rounds).
Figures timeRounds(BusCore &bus, qint64 &nowMs, int rounds, bool probeEach, int dead)
{
    std::vector<double> ms;
    Figures figures;
    for (int r = 0; r < rounds; ++r) {
        nowMs += probeEach ? BusRound::probePeriodMs : BusRound::probePeriodMs / 30;
        int good = 0;
        QElapsedTimer timer;
        timer.start();
        bus.runRound({});
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        for (int i = 0; i < bus.size(); ++i)
            good += bus.round().isMuted(i) ? 0 : 1;
        if (good != bus.size() - dead)
            ++figures.failed;
    }
    figures.medianMs = median(ms);
    figures.worstMs = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
    return figures;
}

BusRun runBus(qint32 baud, int n, int rounds)
{
    BusRun run;
    ServerOptions options;
    for (int i = 1; i <= n; ++i)
        options.slaveIds << i;
    options.wireTiming = true;
    options.line.baud = baud;
    PtyServer server(options);
    QString error;
    if (!server.start(&error)) {
        run.notRun = error;
        return run;
    }
    LineSettings line;
    line.baud = baud;
    line.blockRead = true;

    // The log lines, journals and snapshots go to a folder of their own.
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    {
        ControllerLink link;
        link.setLineSettings(line);
        BusCore bus(link, controllersOf(n), {});
        qint64 nowMs = 0;
        bus.setClock([&nowMs] { return nowMs; });
        if (!bus.start(server.slavePath(), std::nullopt)) {
            run.notRun = QStringLiteral("the bus did not start");
        } else {
            bus.runRound({}); // the first round after the start, untimed
            run.all = timeRounds(bus, nowMs, rounds, false, 0);
            if (n > 1) {
                // The middle controller goes off; the round that finds it
                // silent is not timed.
                server.setDead(n / 2 + 1, true);
                nowMs += 1000;
                bus.runRound({});
                run.others = timeRounds(bus, nowMs, rounds, false, 1);
                run.probe = timeRounds(bus, nowMs, std::max(3, rounds / 4), true, 1);
            }
        }
        bus.stop();
    }
    QDir::setCurrent(previous);
    return run;
}

QString ratio(double value, double floor)
{
    return floor > 0 ? QString::number(value / floor, 'f', 3) : QStringLiteral("-");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("The round of a bus of 1, 4 and 10 controllers against its floor."));
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Rounds per row, 3 to 29 (default 20)."),
                                          QStringLiteral("N"), QStringLiteral("20"));
    parser.addOption(roundsOption);
    parser.process(app);
    // Past 29 rounds a probe would fall due within the rows without one.
    const int rounds = std::clamp(parser.value(roundsOption).toInt(), 3, 29);

    std::printf("Bus round: N controllers on one simulated line (wire timing, strict framing), "
                "each read\nin turn with the block read then the mode, its log line, journal and "
                "snapshot written;\n%d rounds per row. One off: the middle controller stops "
                "answering; its probe comes once\nper %lld s, so a round carries it at most "
                "once per %lld s.\n\n",
                rounds, BusRound::probePeriodMs / 1000, BusRound::probePeriodMs / 1000);
    std::printf("%6s %3s %-22s %10s %10s %10s %8s %8s %6s\n", "baud", "N", "round", "median ms",
                "worst ms", "floor ms", "/ floor", "goal", "failed");
    for (const qint32 baud : {9600, 19200}) {
        LineSettings line;
        line.baud = baud;
        for (const int n : {1, 4, 10}) {
            const BusRun run = runBus(baud, n, rounds);
            if (!run.notRun.isEmpty()) {
                std::printf("%6d %3d not run: %s\n", baud, n, qPrintable(run.notRun));
                continue;
            }
            const double floor = busrules::roundFloorMs(line, n);
            std::printf("%6d %3d %-22s %10.2f %10.2f %10.2f %8s %8s %6d\n", baud, n,
                        "all answering", run.all.medianMs, run.all.worstMs, floor,
                        qPrintable(ratio(run.all.medianMs, floor)), "1.05", run.all.failed);
            if (n < 2)
                continue;
            const double othersFloor = busrules::roundFloorMs(line, n - 1);
            std::printf("%6d %3d %-22s %10.2f %10.2f %10.2f %8s %8s %6d\n", baud, n,
                        "one off, no probe", run.others.medianMs, run.others.worstMs, othersFloor,
                        qPrintable(ratio(run.others.medianMs, othersFloor)), "1.05",
                        run.others.failed);
            // Its goal: 1.05 x the others' floor, plus one first-byte bound.
            const double probeGoal = 1.05 * othersFloor + busrules::probeCostMs(line);
            std::printf("%6d %3d %-22s %10.2f %10.2f %10.2f %8s %8.3f %6d\n", baud, n,
                        "one off, its probe", run.probe.medianMs, run.probe.worstMs, othersFloor,
                        qPrintable(ratio(run.probe.medianMs, othersFloor)), probeGoal / othersFloor,
                        run.probe.failed);
        }
    }
    std::printf("\n(floor = for each controller answering, its block read (8 + 25 characters) and "
                "its mode\n read (8 + 9), each with the master's 3.5-character silence and the "
                "slave's; goal = the\n most the round may take over its floor: 1.05, and with "
                "the probe one first-byte bound\n (%d ms at 9600, plus the request) more; "
                "failed = rounds in which a live controller was\n not read)\n",
                LineSettings{}.firstByteBoundMs());
    return 0;
}
