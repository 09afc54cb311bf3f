/*
 * Turns one run folder into the figures a report shows. build loads run.json first, because its
 * start is the zero of every time in seconds and its spans name the log and journal files to read.
 * Readings become points, journal lines become alarms or events, and both files of a span get a
 * seal verdict. The plan and the segment rows come last, since they need the parsed program and
 * the points in time order. Past run.json, a file that cannot be read adds a French line to
 * problems and the build goes on.
 */
#include "record/reportmodel.h"

#include "acquisition/journal.h"
#include "acquisition/logreader.h"
#include "program/executor.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Six significant digits without trailing zeros: 500.0 gives "500" and 2.50 gives "2.5".
QString number(double v)
{
    return QString::number(v, 'g', 6);
}

// Absent and infinite values both become NaN, so one isfinite test finds a gap later on.
double finiteOr(const Value &value)
{
    return value.isValid() && std::isfinite(value.number) ? value.number : qQNaN();
}

// The journal's lines first..last (1-based; last 0: to the end).
QList<journal::Event> journalLines(const QString &path, qint64 first, qint64 last,
                                   QStringList *problems)
{
    QFile file(path);
    // A journal that does not open costs the report its lines but not the rest: the caller gets an
    // empty list and a problem to show.
    if (!file.open(QIODevice::ReadOnly)) {
        problems->append(QStringLiteral("Journal %1 illisible : %2")
                                 .arg(QFileInfo(path).fileName(), file.errorString()));
        return {};
    }
    QList<journal::Event> events;
    qint64 n = 0;
    while (!file.atEnd()) {
        QByteArray bytes = file.readLine();
        ++n;
        if (n < first)
            continue;
        if (last > 0 && n > last)
            break;
        // Both kinds of line end are stripped, so parsing sees the text alone.
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        // A line that does not parse is left out but was counted in n, so the numbers stay those
        // of the file.
        if (const auto e = journal::parseLine(logreader::decodeLogLine(bytes)))
            events.append(*e);
    }
    return events;
}

// Length two intervals share: 10..20 and 15..30 give min(20, 30) - max(10, 15) = 5. Intervals
// apart from each other give a negative difference, raised to 0.
double overlap(double a0, double a1, double b0, double b1)
{
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

bool Report::sealed() const
{
    // all_of is true for an empty list, so without the first test a run with no files would count
    // as sealed.
    return !seals.isEmpty() && std::all_of(seals.begin(), seals.end(), [](const SealRow &row) {
        return row.verdict.intact();
    });
}

QString durationText(double seconds)
{
    // Rounded before the split so that carries come out right: 59.7 becomes 60 and reads "1 min 00
    // s", not "60 s". Negative lengths read as 0. For 3912, h is 1, m is 5 and r is 12.
    const qint64 s = qint64(std::llround(std::max(0.0, seconds)));
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (h > 0)
        return QStringLiteral("%1 h %2 min %3 s")
                .arg(h)
                .arg(m, 2, 10, QLatin1Char('0'))
                .arg(r, 2, 10, QLatin1Char('0'));
    if (m > 0)
        return QStringLiteral("%1 min %2 s").arg(m).arg(r, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 s").arg(r);
}

QString segmentLabel(const program::Segment &segment)
{
    switch (segment.kind) {
    case program::SegmentKind::Ramp:
        // The rate is optional: a ramp that has none is described by its duration.
        return segment.rate
                ? QStringLiteral("Rampe vers %1 °C à %2 °C/min")
                          .arg(number(segment.target), number(*segment.rate))
                : QStringLiteral("Rampe vers %1 °C en %2")
                          .arg(number(segment.target),
                               program::durationText(segment.durationSeconds.value_or(0)));
    case program::SegmentKind::Dwell:
        return QStringLiteral("Palier de %1")
                .arg(program::durationText(segment.durationSeconds.value_or(0)));
    case program::SegmentKind::Step:
        return QStringLiteral("Saut à %1 °C").arg(number(segment.target));
    case program::SegmentKind::End:
        break;
    }
    return QStringLiteral("Fin : %1").arg(program::endActionText(segment));
}

std::optional<Report> build(const QString &folder, QString *error)
{
    // load fills error when it fails. Later failures go to problems and leave error alone.
    std::optional<runrecord::RunRecord> record = runrecord::load(folder, error);
    if (!record)
        return std::nullopt;
    Report r;
    r.folder = folder;
    r.record = *record;
    const QDateTime start = record->start;
    const auto secondsOf
            = [&start](const QDateTime &t) { return double(start.msecsTo(t)) / 1000.0; };

    const settingsfile::ReadResult programBytes = settingsfile::readBounded(
            QDir(folder).filePath(runrecord::programFile), program::maximumFileBytes);
    if (programBytes.ok()) {
        const program::ParseResult parsed = program::parse(programBytes.bytes);
        r.program = parsed.program;
        if (!parsed.program)
            r.problems << QStringLiteral("programme.json : %1").arg(parsed.error);
    } else {
        r.problems << QStringLiteral("programme.json absent ou illisible");
    }

    // The data folder is the one runs/ sits in.
    const QDir data(QDir(folder).absoluteFilePath(QStringLiteral("../..")));
    const QDateTime end = record->end;
    for (qsizetype i = 0; i < record->spans.size(); ++i) {
        const runrecord::Span &span = record->spans[i];
        const bool lastSpan = i == record->spans.size() - 1;
        const QString logPath = data.filePath(span.log);
        const QString journalPath = data.filePath(span.journal);
        logreader::Log log;
        QString logError;
        // When the log cannot be read, the span's journal is still read and both its files still
        // get a verdict.
        if (!logreader::readLog(logPath, &log, &logError)) {
            r.problems << QStringLiteral("Enregistrement %1 : %2").arg(span.log, logError);
        } else {
            for (const logreader::Run &run : log.runs)
                for (const logreader::LoggedReading &reading : run.readings) {
                    // The log belongs to the acquisition, which may begin before the run and go on
                    // after it, so readings are cut by time. Without a valid end, everything from
                    // the start on is kept.
                    if (reading.when < start || (end.isValid() && reading.when > end))
                        continue;
                    r.points.append({secondsOf(reading.when),
                                     finiteOr(reading.reading.processValue),
                                     finiteOr(reading.reading.workingSetpoint)});
                    ++r.statistics.readings;
                    // The point stays in the list with its NaN, so a gap counts as a reading too.
                    if (!std::isfinite(r.points.last().pv))
                        ++r.statistics.gapRows;
                }
        }
        // A span that a break ended was not saved to its last line.
        const qint64 lastLine = lastSpan && end.isValid() ? span.lastJournalLine : 0;
        // Journal lines are chosen by number, not by time as the readings are. The saved last line
        // is the limit just for the last span of an ended run; other spans are read to the end of
        // the file.
        for (const journal::Event &e :
             journalLines(journalPath, std::max<qint64>(1, span.firstJournalLine), lastLine,
                          &r.problems)) {
            const Line line{e.when, secondsOf(e.when), e.kind, e.text};
            // Alarms have their own list, so they take no place among the limited events.
            if (e.kind == QLatin1String("alarme")) {
                r.alarms.append(line);
                continue;
            }
            if (e.kind == journal::kind::linkLost)
                ++r.statistics.linkLosses;
            if (e.kind == journal::kind::setpoint) {
                // Counted ahead of the filter below, so the total includes the writes that are not
                // listed.
                ++r.statistics.setpointWrites;
                // The program's own writes are thousands; the refused ones
                // and the operator's show.
                if (e.text.endsWith(QStringLiteral(": écrite")))
                    continue;
            }
            // Held and released again at each hold: shaded on the curve and
            // summed per segment instead.
            if (e.kind == QLatin1String("programme")
                && (e.text.contains(QStringLiteral("en attente au"))
                    || e.text.contains(QStringLiteral("revenue dans la bande"))))
                continue;
            // With 405 journal events to list, 400 are kept and eventsLeftOut ends at 5.
            if (r.events.size() < maximumEvents)
                r.events.append(line);
            else
                ++r.eventsLeftOut;
        }
        for (const QString &file : {logPath, journalPath})
            r.seals.append({QFileInfo(file).fileName(), seal::verify(file)});
    }
    // Spans are read one after the other. The segment loop takes the point at i + 1 as the next in
    // time, and totalSeconds takes the last, so both need this order.
    std::sort(r.points.begin(), r.points.end(),
              [](const Point &a, const Point &b) { return a.seconds < b.seconds; });
    // A hold with no end of its own lasts until the run's end.
    for (const runrecord::Interval &i : record->held)
        r.held.append({secondsOf(i.from), secondsOf(i.to.isValid() ? i.to : end)});
    for (const runrecord::Break &b : record->breaks) {
        r.breaks.append({secondsOf(b.stopped), secondsOf(b.resumed)});
        r.statistics.breakSeconds += b.stopped.msecsTo(b.resumed) / 1000.0;
        r.events.append({b.resumed, secondsOf(b.resumed), QStringLiteral("interruption"),
                         QStringLiteral("Reprise après une interruption de %1 (arrêt à %2)")
                                 .arg(durationText(b.stopped.msecsTo(b.resumed) / 1000.0),
                                      b.stopped.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))});
    }
    // Stable, so events of the same instant keep the order they were added in: journal lines
    // first, then the line made for a break.
    std::stable_sort(r.events.begin(), r.events.end(),
                     [](const Line &a, const Line &b) { return a.when < b.when; });
    // A run without an end is taken to last until its last reading, or 0 with no readings.
    r.totalSeconds
            = end.isValid() ? secondsOf(end) : (r.points.isEmpty() ? 0.0 : r.points.last().seconds);

    // Without the program there is no plan and there are no segment rows, but points, events,
    // breaks and seals are already filled.
    if (!r.program)
        return r;
    const program::Program &program = *r.program;
    // The plan: the profile from the start's value, nothing held.
    double value = record->segments.isEmpty() ? 0.0 : record->segments.first().startValue;
    // Not necessarily 0: a run resumed without its earlier folder is recorded from the segment it
    // was in, and the plan then starts there.
    const qsizetype firstIndex = record->segments.isEmpty() ? 0 : record->segments.first().index;
    double t = 0.0;
    QList<double> plannedStarts;
    r.plan.append({0.0, value});
    for (qsizetype i = firstIndex; i < program.segments.size(); ++i) {
        const program::Segment &s = program.segments[i];
        // Entry k belongs to segment firstIndex + k; the rows below look it up that way.
        plannedStarts.append(t);
        const double length = program::durationOf(s, value);
        const double next = program::endValueOf(s, value);
        // A second point at the same time gives the jump a vertical edge. Other kinds go in a
        // straight line to their end point: from 20, a ramp of 5760 s to 500 adds (5760, 500)
        // after (0, 20).
        if (s.kind == program::SegmentKind::Step)
            r.plan.append({t, next});
        t += length;
        value = next;
        r.plan.append({t, value});
    }

    for (const runrecord::SegmentRecord &seg : record->segments) {
        // The record and the program are separate files; an index past the program's last segment
        // has nothing to describe and would read out of range.
        if (seg.index >= program.segments.size())
            continue;
        const program::Segment &s = program.segments[seg.index];
        SegmentRow row;
        row.number = int(seg.index + 1);
        row.kind = s.kind;
        row.label = segmentLabel(s);
        const qsizetype planned = seg.index - firstIndex;
        row.plannedStart
                = planned >= 0 && planned < plannedStarts.size() ? plannedStarts[planned] : 0.0;
        // Worked out from the value the segment really began at, so it can differ from its length
        // in the plan.
        row.plannedLength = program::durationOf(s, seg.startValue);
        row.start = seg.start;
        // A segment left open ends with the run; if the run has no end either, row.end stays
        // invalid and totalSeconds bounds the figures.
        row.end = seg.end.isValid() ? seg.end : end;
        const double from = secondsOf(row.start);
        const double to = row.end.isValid() ? secondsOf(row.end) : r.totalSeconds;
        row.length = to - from;
        row.setpoint = s.kind == program::SegmentKind::Dwell
                ? seg.startValue
                : program::endValueOf(s, seg.startValue);
        const std::optional<program::Holdback> holdback = program::holdbackOf(program, seg.index);
        // Time in the band is summed for dwells, whose setpoint stays at one value. The band's
        // text is set for other kinds too when a holdback applies.
        row.hasBand = holdback.has_value() && s.kind == program::SegmentKind::Dwell;
        if (holdback) {
            const QString e = number(holdback->deviation);
            row.band = holdback->sense == program::HoldbackSense::Band
                    ? QStringLiteral("± %1 °C").arg(e)
                    : holdback->sense == program::HoldbackSense::Above
                    ? QStringLiteral("+ %1 °C").arg(e)
                    : QStringLiteral("− %1 °C").arg(e);
        }
        double sum = 0.0;
        double firstPv = qQNaN(), firstT = 0.0, lastPv = qQNaN(), lastT = 0.0;
        for (qsizetype i = 0; i < r.points.size(); ++i) {
            const Point &p = r.points[i];
            // Both ends are included, so a reading at the instant two segments meet counts in
            // each.
            if (p.seconds >= from && p.seconds <= to && std::isfinite(p.pv)) {
                ++row.readings;
                sum += p.pv;
                // The first reading replaces the initial NaN; std::min and std::max compare with
                // it and would keep it for good.
                row.minimum = row.readings == 1 ? p.pv : std::min(row.minimum, p.pv);
                row.maximum = row.readings == 1 ? p.pv : std::max(row.maximum, p.pv);
                if (!std::isfinite(firstPv)) {
                    firstPv = p.pv;
                    firstT = p.seconds;
                }
                lastPv = p.pv;
                lastT = p.seconds;
            }
            // A reading stands for the time up to the next one, within the
            // segment, unless the run stood still between them.
            if (row.hasBand && i + 1 < r.points.size() && std::isfinite(p.pv)
                && !program::outside(*holdback, row.setpoint, p.pv)) {
                const double next = r.points[i + 1].seconds;
                // With readings at 98 s and 402 s and a break from 100 s, the whole stretch is
                // dropped. With readings at 98 s and 108 s, no break and a segment ending at 105
                // s, 7 s are added.
                const bool broken
                        = std::any_of(r.breaks.begin(), r.breaks.end(), [&](const Span &b) {
                              return b.from >= p.seconds && b.from < next;
                          });
                if (!broken)
                    row.inBand += overlap(p.seconds, next, from, to);
            }
        }
        // With no readings the mean stays NaN, like the minimum and maximum, and nothing is
        // divided by 0.
        if (row.readings > 0)
            row.mean = sum / row.readings;
        for (const Span &h : r.held)
            row.held += overlap(h.from, h.to, from, to);
        if (s.kind == program::SegmentKind::Ramp) {
            // Without a rate, the mean slope in °C/min: from 20 to 500 in 7200 s is 480 / 7200 *
            // 60 = 4. A ramp of no length has none.
            row.plannedRate = s.rate        ? *s.rate
                    : row.plannedLength > 0 ? (s.target - seg.startValue) / row.plannedLength * 60.0
                                            : qQNaN();
            // Slope between the first and last valid readings, not the segment's bounds: 21 °C at
            // 10 s and 81 °C at 610 s give 60 / 600 * 60 = 6. A single reading leaves NaN.
            if (std::isfinite(firstPv) && lastT > firstT)
                row.rate = (lastPv - firstPv) / (lastT - firstT) * 60.0;
        }
        r.segments.append(row);
    }
    return r;
}

} // namespace report
