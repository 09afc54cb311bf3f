// What the "Courbes" tab costs as an acquisition grows: one reading added
// and drawn while following, a redraw of the whole span, opening a log of
// the same length, and the heap the chart's data holds.
#include "acquisition/datafiles.h"
#include "trend/trendchart.h"
#include "trend/trendtab.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace trend;

namespace {

const QDateTime t0(QDate(2024, 3, 4), QTime(8, 0, 0));
constexpr int step = 5; // seconds between readings
// How long the loop is watched after the log is shown.
constexpr int settleMs = 500;

// Slow waves with now and then an error, a manual stretch and a request,
// so that gaps, shading and markers are drawn too.
Reading readingAt(qint64 i)
{
    const double t = double(i);
    Reading r{Value::valid(60 + 20 * std::sin(t / 700)),
              Value::valid(60 + 20 * std::sin(t / 900)),
              Value::valid(80),
              Value::valid(40 + 30 * std::sin(t / 300)),
              Value::valid(40 + 30 * std::cos(t / 500)),
              ModeValue::valid((i / 5000) % 4 == 3 ? OperatingMode::Manual
                                                   : OperatingMode::Automatic)};
    if (i % 997 == 0)
        r.processValue = Value::error();
    return r;
}

void feed(TrendTab &tab, qint64 from, qint64 to)
{
    for (qint64 i = from; i < to; ++i) {
        tab.addReading(t0.addSecs(i * step), readingAt(i));
        if (i % 20000 == 10000)
            tab.addRequest(t0.addSecs(i * step), {RequestKind::Setpoint, 75, WriteOutcome::Done});
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Small blocks in use plus the large ones glibc maps on their own.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

void redraw(TrendTab &tab)
{
    tab.chart()->replot(QCustomPlot::rpImmediateRefresh);
}

// Each sample: one reading added, then the event loop runs the queued
// replot and paints, as it does in the program.
double followMs(TrendTab &tab, qint64 &next, int samples)
{
    std::vector<double> ms;
    for (int s = 0; s < samples; ++s) {
        QElapsedTimer timer;
        timer.start();
        feed(tab, next, next + 1);
        ++next;
        QCoreApplication::processEvents();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

double fullRedrawMs(TrendTab &tab, int samples)
{
    tab.setSpanIndex(4);
    std::vector<double> ms;
    for (int s = 0; s < samples; ++s) {
        QElapsedTimer timer;
        timer.start();
        redraw(tab);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

QString writeLog(qint64 count, const QString &dir)
{
    const QString path = dir + QStringLiteral("/log.txt");
    QFile::remove(path);
    datafiles::LogAppender log(path);
    log.writeLine(datafiles::startLine(t0));
    const datafiles::ValueTexts first = textsOf(readingAt(0));
    for (int i = 0; i < 6; ++i)
        log.writeLine(datafiles::startBlockLine(i, first[size_t(i)]));
    log.writeLine(QString());
    log.writeLine(QString());
    log.writeLine(datafiles::headingsLine());
    for (qint64 i = 0; i < count; ++i)
        log.writeLine(datafiles::dataLine(t0.addSecs(i * step), i * step, textsOf(readingAt(i))));
    return log.finish() ? path : QString();
}

// openLog() on the window's thread, as the tests and the export use it; the
// heap's highest point over it, sampled every millisecond by a thread.
double openLogMs(const QString &path, double *peakBytes)
{
    TrendTab tab;
    tab.resize(1200, 700);
    tab.show();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const double before = heapBytes();
    std::atomic_bool done{false};
    double peak = 0;
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, heapBytes() - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer timer;
    timer.start();
    QString error;
    const bool opened = tab.openLog(path, &error);
    if (opened)
        redraw(tab);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    done = true;
    sampler.join();
    *peakBytes = std::max(peak, heapBytes() - before);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    return ms;
}

// The open as the operator makes it: off the window's thread, the loop
// turning meanwhile.
struct BackgroundOpen
{
    double shownMs = -1; // until the log is drawn
    double longestStallMs = 0; // the longest the loop did not turn
    double peakBytes = 0; // heap above the empty tab's, at its highest
    double heldBytes = 0; // heap above it once shown
};

BackgroundOpen openInBackground(const QString &path)
{
    BackgroundOpen result;
    TrendTab tab;
    tab.resize(1200, 700);
    tab.show();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const double before = heapBytes();
    QElapsedTimer timer;
    timer.start();
    tab.openLogInBackground(path);
    // Shown once the chart has drawn the log, as the window's loop draws it:
    // the bench draws nothing itself.
    bool drawn = false;
    QObject::connect(tab.chart(), &QCustomPlot::afterReplot, &tab, [&] {
        if (tab.isShowingLog() && !drawn) {
            drawn = true;
            result.shownMs = double(timer.nsecsElapsed()) / 1e6;
        }
    });
    // One call, one turn of the loop (with a time bound, processEvents()
    // runs turns on until it is spent, and two would count as one stall).
    qint64 lastTurn = timer.nsecsElapsed();
    qint64 lastSample = lastTurn;
    while (!drawn && timer.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 now = timer.nsecsElapsed();
        result.longestStallMs = std::max(result.longestStallMs, double(now - lastTurn) / 1e6);
        // The heap's walk takes its arenas' locks: once a millisecond, not
        // at every turn, or it slows the loading thread down.
        if (now - lastSample >= 1000000) {
            lastSample = now;
            result.peakBytes = std::max(result.peakBytes, heapBytes() - before);
        }
        lastTurn = now;
    }
    // What the window does once it is shown counts too: the statistics of
    // the view, the queued replots, the progress dialog's end.
    const qint64 settled = timer.nsecsElapsed() + settleMs * 1000000;
    while (timer.nsecsElapsed() < settled) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 now = timer.nsecsElapsed();
        result.longestStallMs = std::max(result.longestStallMs, double(now - lastTurn) / 1e6);
        lastTurn = now;
    }
    result.heldBytes = heapBytes() - before;
    result.peakBytes = std::max(result.peakBytes, result.heldBytes);
    return result;
}

// The opening table's row for `readings` of another build's
// kolvane-bench-trend, run as a child: its shown ms, longest stall, peak and
// held bytes per reading.
bool referenceOpen(const QString &program, qint64 readings, int samples, BackgroundOpen *out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program,
                {QStringLiteral("--max"), QString::number(readings), QStringLiteral("--samples"),
                 QString::number(samples)});
    if (!child.waitForFinished(900000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        std::fprintf(stderr, "%s did not run to its end\n", qPrintable(program));
        return false;
    }
    const QStringList lines
            = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    bool inOpens = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("opening a log")))
            inOpens = true;
        const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!inOpens || cells.size() != 7 || cells[0] != QString::number(readings))
            continue;
        out->shownMs = cells[3].toDouble();
        out->longestStallMs = cells[4].toDouble();
        out->peakBytes = cells[5].toDouble() * double(readings);
        out->heldBytes = cells[6].toDouble() * double(readings);
        return true;
    }
    std::fprintf(stderr, "%s printed no opening of %lld readings\n", qPrintable(program),
                 (long long)readings);
    return false;
}

double medianOf(const std::vector<BackgroundOpen> &opens, double BackgroundOpen::*figure)
{
    std::vector<double> values;
    for (const BackgroundOpen &o : opens)
        values.push_back(o.*figure);
    return median(values);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-bench-trend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("Times the trend tab with growing acquisitions."));
    parser.addHelpOption();
    const QCommandLineOption maxOption(QStringLiteral("max"),
                                       QStringLiteral("Largest size, a power of ten (default "
                                                      "1000000)."),
                                       QStringLiteral("N"), QStringLiteral("1000000"));
    const QCommandLineOption samplesOption(
            QStringLiteral("samples"), QStringLiteral("Samples per timed figure (default 200)."),
            QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption referenceOption(
            QStringLiteral("reference"),
            QStringLiteral("Another build's kolvane-bench-trend: its opening of the largest log "
                           "is compared with this build's, turn about."),
            QStringLiteral("PATH"));
    const QCommandLineOption roundsOption(
            QStringLiteral("rounds"),
            QStringLiteral("Openings of each build against the reference (default 3)."),
            QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({maxOption, samplesOption, referenceOption, roundsOption});
    parser.process(app);
    const qint64 maxSize = parser.value(maxOption).toLongLong();
    const int samples = std::max(1, parser.value(samplesOption).toInt());
    const QString reference = parser.value(referenceOption);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    std::printf("chart 1200x700 px, 5 curves, one reading every %d s; times in ms (medians)\n\n",
                step);
    std::printf("%10s %12s %12s %12s %12s %12s %14s\n", "readings", "fill s", "follow 1 h",
                "follow all", "full redraw", "open log", "bytes/rd/curve");
    struct Opens
    {
        double syncMs;
        double syncPeak;
        BackgroundOpen background;
    };
    std::vector<std::pair<qint64, Opens>> opens;
    for (qint64 n = 1000; n <= maxSize; n *= 10) {
        auto tab = std::make_unique<TrendTab>();
        tab->resize(1200, 700);
        tab->show();
        QCoreApplication::processEvents();
        tab->startLive(t0);
        tab->setSpanIndex(1);
        QCoreApplication::processEvents();
        // The widget's own buffers are there before any reading.
        const double heapBefore = heapBytes();
        QElapsedTimer fill;
        fill.start();
        feed(*tab, 0, n);
        QCoreApplication::processEvents();
        const double fillS = double(fill.nsecsElapsed()) / 1e9;
        const double bytes = (heapBytes() - heapBefore) / double(n) / 5;

        qint64 next = n;
        const double follow1h = followMs(*tab, next, samples);
        tab->setSpanIndex(4);
        QCoreApplication::processEvents();
        const double followAll = followMs(*tab, next, samples);
        const double full = fullRedrawMs(*tab, std::max(5, samples / 10));
        tab.reset();
        const QString log = writeLog(n, dir.path());
        double syncPeak = 0;
        const double open = log.isEmpty() ? -1 : openLogMs(log, &syncPeak);
        opens.push_back({n, {open, syncPeak, openInBackground(log)}});
        std::printf("%10lld %12.2f %12.2f %12.2f %12.2f %12.1f %14.1f\n", (long long)n, fillS,
                    follow1h, followAll, full, open, bytes);
        std::fflush(stdout);
    }

    std::printf("\nopening a log: openLog() on the window's thread, then as \"Ouvrir un "
                "enregistrement…\" does it, off that thread; heap bytes per reading\n\n"
                "%10s %12s %12s %12s %14s %12s %12s\n",
                "readings", "open ms", "open peak", "shown ms", "longest stall", "peak", "held");
    for (const auto &[n, o] : opens) {
        const BackgroundOpen &b = o.background;
        std::printf("%10lld %12.1f %12.1f %12.1f %14.1f %12.1f %12.1f\n", (long long)n, o.syncMs,
                    o.syncPeak / double(n), b.shownMs, b.longestStallMs, b.peakBytes / double(n),
                    b.heldBytes / double(n));
    }
    std::fflush(stdout);
    if (reference.isEmpty() || opens.empty())
        return 0;

    // Turn about, so that the machine's load weighs on both alike.
    const qint64 n = opens.back().first;
    const QString log = writeLog(n, dir.path());
    std::vector<BackgroundOpen> theirs, ours;
    for (int r = 0; r < rounds; ++r) {
        BackgroundOpen other;
        if (!referenceOpen(reference, n, samples, &other))
            return 1;
        theirs.push_back(other);
        ours.push_back(openInBackground(log));
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    std::printf("\nopening a log of %lld readings off the window's thread, this build against %s, "
                "turn about, medians of %d\n\n%-34s %10s %12s %12s\n",
                (long long)n, qPrintable(reference), rounds, "figure", "goal", "reference",
                "this build");
    const auto row = [&](const char *name, const char *goal, double BackgroundOpen::*figure,
                         double scale) {
        std::printf("%-34s %10s %12.1f %12.1f\n", name, goal, medianOf(theirs, figure) * scale,
                    medianOf(ours, figure) * scale);
    };
    row("shown, ms", "<= 1500", &BackgroundOpen::shownMs, 1);
    row("held, bytes per reading", "<= 100", &BackgroundOpen::heldBytes, 1 / double(n));
    row("peak, MB", "<= 150", &BackgroundOpen::peakBytes, 1e-6);
    row("longest stall of the loop, ms", "<= 16", &BackgroundOpen::longestStallMs, 1);
    return 0;
}
