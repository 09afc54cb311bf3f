// kolvane-bench-report: the report of a long run, made as kolvane-rapport
// makes it: its size and the time to read the files and draw the PDF, for
// a 24 h run at a 5 s delay beside a 1 h one. Also the seal's cost per line.
#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "program/program.h"
#include "record/reportmodel.h"
#include "record/runrecord.h"
#include "record/seal.h"
#include "report/reportpdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Builds two synthetic furnace runs, one of 1 h and one of 24 h, and prints their figures side by
// side. makeRun() first writes and seals the log and journal, then saves the program and the run
// record, because report::build() reads the run back from that folder. The PDF is then drawn from
// the report just built, and the single-line seals are timed last. Each run fills one Figures,
// which main() formats into the table on standard output.
struct Figures
{
    qint64 readings = 0;
    double buildMs = 0;
    double drawMs = 0;
    qint64 pdfBytes = 0;
    // The data log alone; the journal and the seals are not counted.
    qint64 logBytes = 0;
    // Mean over the log's and the journal's lines together.
    double sealUsPerLine = 0;
    int reported = 0; // readings the report counts
    double singleSealMs = 0; // one line sealed alone, as each cycle does
};

// A run of `hours` at 5 s: a ramp to 500 °C at 5 °C/min, a dwell for the
// rest, a link loss and an alarm every hour; every line written and sealed
// as the acquisition does.
Figures makeRun(const QString &root, double hours)
{
    Figures f;
    // Makes data/ as well as the run's folder, so the log, the journal and the record all have a
    // directory to go into.
    QDir(root).mkpath(QStringLiteral("data/runs/r"));
    const QDateTime start(QDate(2026, 12, 30), QTime(8, 0));
    const QString log = QDir(root).filePath(QStringLiteral("data/log.txt"));
    const QString journalPath = QDir(root).filePath(QStringLiteral("data/log_journal.txt"));
    // One reading every 5 s: 1 h gives 720 and 24 h gives 17280.
    const qint64 count = qint64(hours * 3600 / 5);
    seal::Writer sealer;
    QStringList lines{datafiles::startLine(start)};
    const QStringList first{QStringLiteral("20"), QStringLiteral("20"),
                            QStringLiteral("20"), QStringLiteral("0"),
                            QStringLiteral("0"),  QStringLiteral("Automatique")};
    for (int i = 0; i < 6; ++i)
        lines << datafiles::startBlockLine(i, first[i]);
    lines << QString() << QString() << datafiles::headingsLine();
    QElapsedTimer sealing;
    qint64 sealNs = 0;
    qint64 sealed = 0;
    // Writes a block and seals it, with the clock around the seal only, so the plain write stays
    // out of the per-line cost. The list is emptied at the end for the caller to refill, hence the
    // count is taken before that.
    const auto flush = [&](const QString &path, QStringList &out) {
        datafiles::appendLines(path, out);
        sealing.start();
        sealer.append(path, out);
        sealNs += sealing.nsecsElapsed();
        sealed += out.size();
        out.clear();
    };
    QStringList events;
    for (qint64 i = 0; i < count; ++i) {
        const QDateTime when = start.addSecs(i * 5);
        const double t = i * 5.0;
        // The cap is reached at 5760 s, reading 1152. The 1 h run therefore ends still on the
        // ramp, near 320.
        const double sp = std::min(500.0, 20.0 + t / 60.0 * 5.0);
        // Stays 1 to 3 degrees under the setpoint, less than the 5 given to the holdback below.
        const double pv = sp - 2.0 + std::sin(t / 300.0);
        // 720 readings make an hour, so two readings in each hour are lost, the first at 30 min.
        // The link is back at the next one, 10 s after the loss.
        const bool lost = i % 720 == 360 || i % 720 == 361;
        datafiles::ValueTexts v{QString::number(pv, 'g', 6), QString::number(sp, 'g', 6),
                                QString::number(sp, 'g', 6), QStringLiteral("40"),
                                QStringLiteral("40"),        QStringLiteral("Automatique")};
        // All six texts turn to Error, the mode included.
        if (lost)
            v.fill(QStringLiteral("Error"));
        lines << datafiles::dataLine(when, qint64(t), v);
        if (i % 720 == 360)
            events << journal::line({when, qint32(i), journal::kind::linkLost,
                                     QStringLiteral("Liaison perdue avec le régulateur")});
        if (i % 720 == 362)
            events << journal::line({when, qint32(i), journal::kind::linkRestored,
                                     QStringLiteral("Liaison rétablie après 10 s")});
        if (i % 720 == 100)
            events << journal::line({when, qint32(i), QStringLiteral("alarme"),
                                     QStringLiteral("Alarme « Température haute » active, non "
                                                    "acquittée")});
        // Fills the journal early in the run: the 1 h run gets one such line for each of its 720
        // readings, the 24 h run stops at 1000.
        if (i < 1000)
            events << journal::line({when, qint32(i), journal::kind::setpoint,
                                     QStringLiteral("Consigne %1 : écrite").arg(sp)});
        // Written in blocks here; the acquisition writes a line at a time.
        if (lines.size() >= 500)
            flush(log, lines);
        // One reading can add two events, so the size may step over 100 without equalling it.
        if (events.size() >= 100)
            flush(journalPath, events);
    }
    // What is left under the thresholds. In the 1 h run the log has 10 opening lines and 720
    // readings: 500 go out in the loop and 230 here.
    flush(log, lines);
    flush(journalPath, events);
    f.readings = count;
    f.logBytes = QFileInfo(log).size();
    // Nanoseconds to microseconds; the floor of 1 avoids dividing by zero if nothing was sealed.
    f.sealUsPerLine = sealNs / 1000.0 / double(std::max<qint64>(1, sealed));

    program::Program p;
    p.name = QStringLiteral("Recuit 500");
    p.holdback = program::Holdback{5, program::HoldbackSense::Band};
    program::Segment ramp;
    ramp.kind = program::SegmentKind::Ramp;
    ramp.target = 500;
    ramp.rate = 5;
    program::Segment dwell;
    dwell.kind = program::SegmentKind::Dwell;
    // The ramp takes 5760 s: 480 degrees at 5 a minute is 96 min. A 24 h run leaves 80640 s of
    // dwell; 1 h would give -2160, so the floor of 600 applies.
    dwell.durationSeconds = std::max<qint64>(600, qint64(hours * 3600) - 5760);
    p.segments = {ramp, dwell};
    const QString folder = QDir(root).filePath(QStringLiteral("data/runs/r"));
    QFile programFile(QDir(folder).filePath(runrecord::programFile));
    programFile.open(QIODevice::WriteOnly);
    programFile.write(program::toJson(p));
    // Puts the buffered JSON on disk before the report is built from the folder.
    programFile.close();
    runrecord::RunRecord r;
    r.program = p.name;
    r.start = start;
    r.end = start.addSecs(qint64(hours * 3600));
    r.result = runrecord::resultEnded;
    r.segments = {{0, start, start.addSecs(5760), 20.0}, {1, start.addSecs(5760), r.end, 500.0}};
    r.spans = {{QStringLiteral("log.txt"), 5, count + 4, QStringLiteral("log_journal.txt"), 1, 0}};
    QString error;
    runrecord::save(r, folder, &error);

    QElapsedTimer timer;
    timer.start();
    const std::optional<report::Report> built = report::build(folder, &error);
    f.buildMs = timer.nsecsElapsed() / 1e6;
    // Restarts the clock, so drawing does not include the build.
    timer.start();
    const QString pdf = QDir(folder).filePath(runrecord::reportFile);
    reportpdf::write(*built, pdf, &error);
    f.drawMs = timer.nsecsElapsed() / 1e6;
    f.pdfBytes = QFileInfo(pdf).size();
    f.reported = built->statistics.readings;
    // Sent to standard error, which keeps the table on standard output whole.
    for (const QString &problem : built->problems)
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    // A cycle's line sealed on its own: hash, append, fdatasync.
    const QString single = QDir(root).filePath(QStringLiteral("data/single.txt"));
    QList<qint64> times;
    for (int i = 0; i < 100; ++i) {
        timer.start();
        sealer.append(single, {QStringLiteral("31/12/2026 14:02:05\t%1\t25.3").arg(i)});
        times.append(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    // Entry 50 of the 100 sorted times; a median, so a few slow disk syncs do not shift the
    // figure.
    f.singleSealMs = times[times.size() / 2] / 1e6;
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // One directory per run, since both use the same file names and append to them.
    QTemporaryDir one, day;
    const Figures hour = makeRun(one.path(), 1);
    const Figures full = makeRun(day.path(), 24);
    std::printf("%-40s %12s %12s\n", "run at a 5 s delay", "1 h (ref.)", "24 h");
    std::printf("%-40s %12lld %12lld\n", "readings", hour.readings, full.readings);
    std::printf("%-40s %12.1f %12.1f\n", "log size (KiB)", hour.logBytes / 1024.0,
                full.logBytes / 1024.0);
    std::printf("%-40s %12.1f %12.1f\n", "read log + journal + seals (ms)", hour.buildMs,
                full.buildMs);
    std::printf("%-40s %12.1f %12.1f\n", "draw the PDF (ms)", hour.drawMs, full.drawMs);
    // Reading and drawing only; the time spent generating and sealing the run is left out.
    std::printf("%-40s %12.1f %12.1f\n", "report total (ms)", hour.buildMs + hour.drawMs,
                full.buildMs + full.drawMs);
    std::printf("%-40s %12.1f %12.1f\n", "report size (KiB)", hour.pdfBytes / 1024.0,
                full.pdfBytes / 1024.0);
    // To be held against the readings row above, which counts what was generated.
    std::printf("%-40s %12d %12d\n", "readings in the report", hour.reported, full.reported);
    std::printf("%-40s %12.2f %12.2f\n", "seal, 500 lines a write (us/line)", hour.sealUsPerLine,
                full.sealUsPerLine);
    std::printf("%-40s %12.3f %12.3f\n", "seal, one line a write, median (ms)", hour.singleSealMs,
                full.singleSealMs);
    return 0;
}
