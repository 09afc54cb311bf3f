/*
 * Holds a trend as parallel lists: one of times and one per curve, of equal length, in which NaN
 * stands for a gap. Readings and breaks both end in appendValues(), which also keeps each curve's
 * extremes per block of 64 entries, so that rangeOf() can skip over whole blocks. Manual and loss
 * periods follow the readings, while markers, alarm periods and holds come from requests and
 * journal events. Times never decrease, which the binary searches of the look-ups rely on. For a
 * log the order is setLog(), which empties everything first, then the events, then
 * closeAlarmPeriods(); settle() comes after the last reading.
 */
#include "trend/trendmodel.h"

#include "acquisition/journal.h"
#include "acquisition/logreader.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trend {

namespace {

constexpr double gap = std::numeric_limits<double>::quiet_NaN();
// A block without any value: whatever it is merged with wins.
constexpr Span noRange{std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()};

// The array starts uninitialised; the loop fills it because `curves` lists all five enumerators,
// whose values serve as indices here and in the model's lists.
std::array<double, 5> numbersOf(const Reading &reading)
{
    std::array<double, 5> numbers;
    for (Curve curve : curves) {
        const Value &value = valueOf(reading, fieldOf(curve));
        // NaN or an infinity (a sensor break) is a gap, as an error is.
        numbers[size_t(curve)]
                = value.isValid() && std::isfinite(value.number) ? value.number : gap;
    }
    return numbers;
}

// A mode that could not be read counts as not manual, so such a reading closes an open manual
// period.
bool isManual(const Reading &reading)
{
    return reading.mode.isValid() && reading.mode.mode == OperatingMode::Manual;
}

// Tests validity alone, not whether the number is finite: a valid but infinite value is a gap for
// numbersOf(), yet it does not make the reading a link loss. The mode is tested apart as it has
// its own member in the reading.
bool hasNoValue(const Reading &reading)
{
    for (Field field : readOrder) {
        const bool valid
                = field == Field::Mode ? reading.mode.isValid() : valueOf(reading, field).isValid();
        if (valid)
            return false;
    }
    return true;
}

// A period opens at its first reading and closes at the first reading
// that is no longer in it: the change happened somewhere in between.
void track(QList<Span> &periods, bool &open, double time, bool in)
{
    // `open` still tells the state at the previous reading, so the reading that leaves the period
    // also sets its end. With `in` false, true, true, false at times 10, 11, 12, 13, the period
    // opens as 11 to 11, grows to 12 and closes as 11 to 13.
    if (open)
        periods.last().end = time;
    else if (in)
        periods.append({time, time});
    open = in;
}

} // namespace

QString curveName(Curve curve)
{
    switch (curve) {
    case Curve::ProcessValue:
        return QStringLiteral("Température");
    case Curve::WorkingSetpoint:
        return QStringLiteral("Consigne de travail");
    case Curve::TargetSetpoint:
        return QStringLiteral("Consigne visée");
    case Curve::WorkingOutput:
        return QStringLiteral("Puissance de sortie");
    case Curve::TargetOutput:
        return QStringLiteral("Puissance de sortie cible");
    }
    return QString();
}

QString curveUnit(Curve curve)
{
    return isOutputCurve(curve) ? QStringLiteral("%") : QStringLiteral("°C");
}

bool isOutputCurve(Curve curve)
{
    return curve == Curve::WorkingOutput || curve == Curve::TargetOutput;
}

Field fieldOf(Curve curve)
{
    switch (curve) {
    case Curve::ProcessValue:
        return Field::ProcessValue;
    case Curve::WorkingSetpoint:
        return Field::WorkingSetpoint;
    case Curve::TargetSetpoint:
        return Field::TargetSetpoint;
    case Curve::WorkingOutput:
        return Field::WorkingOutput;
    case Curve::TargetOutput:
        return Field::TargetOutput;
    }
    return Field::ProcessValue;
}

// Keeps the milliseconds as the fraction: 1710234005123 ms becomes 1710234005.123.
double keyOf(const QDateTime &when)
{
    return double(when.toMSecsSinceEpoch()) / 1000.0;
}

QString Marker::text() const
{
    if (isEvent())
        return label;
    // Six significant digits without trailing zeros: 80.0 gives 80 and 80.5 gives 80.5.
    const QString number = QString::number(value, 'g', 6);
    QString shown;
    switch (kind) {
    case RequestKind::Setpoint:
        shown = QStringLiteral("Consigne %1 °C").arg(number);
        break;
    case RequestKind::Output:
        // arg() replaces %1 and leaves the lone percent sign after it, which is the unit.
        shown = QStringLiteral("Puissance %1 %").arg(number);
        break;
    case RequestKind::Mode:
        shown = QStringLiteral("Mode %1").arg(mode == OperatingMode::Manual ? valuetext::manual
                                                                            : valuetext::automatic);
        break;
    }
    // Only a request that was carried out goes without a suffix, so a failed one can be told from
    // its text alone.
    switch (outcome) {
    case WriteOutcome::Done:
        break;
    case WriteOutcome::Rejected:
        shown += QStringLiteral(" (refusée)");
        break;
    case WriteOutcome::Unanswered:
        shown += QStringLiteral(" (sans réponse)");
        break;
    case WriteOutcome::NoPort:
        shown += QStringLiteral(" (non envoyée)");
        break;
    }
    return shown;
}

// Assigning a fresh model resets every member at once, the open flags and the settled size
// included. Were that size kept, a new log with as many entries would be given the old log's
// statistics.
void TrendModel::clear()
{
    *this = TrendModel();
}

void TrendModel::append(double time, const std::array<double, 5> &values, bool manual, bool lost)
{
    // The curves and the look-ups need times in order; a clock set back
    // stacks its readings on the last time instead of scrambling them.
    if (!m_times.isEmpty())
        time = std::max(time, m_times.last());
    // The periods take the same corrected time as the curves, so that a shaded band begins and
    // ends on drawn readings.
    appendValues(time, values);
    track(m_manualPeriods, m_manualOpen, time, manual);
    track(m_lossPeriods, m_lossOpen, time, lost);
}

void TrendModel::addReading(const QDateTime &when, const Reading &reading)
{
    append(keyOf(when), numbersOf(reading), isManual(reading), hasNoValue(reading));
}

void TrendModel::addBreak(const QDateTime &when)
{
    // Nothing comes before the first reading that a break could part it from, so setLog() can call
    // this ahead of each run, the first included.
    if (m_times.isEmpty())
        return;
    // Across a break nothing is known, so a manual period ends at its last
    // reading rather than at the gap.
    m_manualOpen = false;
    m_lossOpen = false;
    const double time = std::max(keyOf(when), m_times.last());
    // The break is an entry like any other: it counts in size() and nearestIndex() can return it,
    // with NaN for every curve.
    appendValues(time, {gap, gap, gap, gap, gap});
}

void TrendModel::appendValues(double time, const std::array<double, 5> &values)
{
    // Must be asked before the time is appended: entry 63 still belongs to block 0, and entry 64
    // finds a size of 64 and opens block 1.
    const bool newBlock = m_times.size() % blockSize == 0;
    m_times.append(time);
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        m_values[i].append(v);
        if (newBlock)
            m_blocks[i].append(noRange);
        // A gap leaves the block's range alone; a block of nothing but gaps stays at `noRange`,
        // with its start above its end.
        if (!std::isnan(v)) {
            Span &block = m_blocks[i].last();
            block.start = std::min(block.start, v);
            block.end = std::max(block.end, v);
        }
    }
}

void TrendModel::addRequest(const QDateTime &when, const RequestResult &request)
{
    // Automatic writes are left out here, so callers can pass on every request without sorting
    // them.
    if (request.automatic)
        return;
    Marker marker;
    marker.time = keyOf(when);
    marker.kind = request.kind;
    marker.value = request.value;
    marker.outcome = request.outcome;
    marker.mode = request.mode;
    // Must follow the other fields, since text() is built from them; the label is still empty, so
    // the marker reads as a request and not as an event.
    marker.detail = marker.text();
    m_markers.append(marker);
}

bool TrendModel::addEvent(const journal::Event &event)
{
    // The label is what makes the marker an event for isEvent(), so an event without one adds
    // nothing.
    const std::optional<EventLabel> label = eventLabelOf(event.kind, event.text);
    if (!label)
        return false;
    Marker marker;
    marker.time = keyOf(event.when);
    marker.label = label->label;
    marker.detail = event.text;
    marker.alert = label->alert;
    m_markers.append(marker);
    return true;
}

namespace {
// "Alarme « haute » active, non acquittée : …": the name and the state.
const QRegularExpression alarmChange(QStringLiteral("^Alarme « (.+?) » (\\S+)"));
} // namespace

// Expects the events in the journal's order. An alarm is known by its name from rise to clear, so
// several alarms can be open at once and their periods may overlap.
void TrendModel::addAlarmChange(const journal::Event &event)
{
    if (event.kind != QLatin1String("alarme"))
        return;
    const QRegularExpressionMatch match = alarmChange.match(event.text);
    if (!match.hasMatch())
        return;
    const QString name = match.captured(1);
    const QString state = match.captured(2);
    const double time = keyOf(event.when);
    // Open alarms refer to their periods by index, which stays right when the list grows and moves
    // its elements.
    const auto open = std::find_if(m_openAlarms.begin(), m_openAlarms.end(),
                                   [&](const auto &entry) { return entry.first == name; });
    // The captured word keeps its punctuation, "active," in the example above, hence a test on its
    // beginning and not on equality.
    if (state.startsWith(QLatin1String("active"))) {
        // A further "active" line for an alarm already open, for instance once it is acknowledged,
        // keeps the first rise as the start of the period.
        if (open == m_openAlarms.end()) {
            m_alarmPeriods.append({time, time});
            m_openAlarms.append({name, m_alarmPeriods.size() - 1});
        }
    } else if (open != m_openAlarms.end()) {
        // Back to normal, or returned and waiting for its acknowledgement:
        // either way the condition has cleared.
        m_alarmPeriods[open->second].end = std::max(time, m_alarmPeriods[open->second].start);
        // Forgetting the name lets the next rise of the same alarm open a new period. A clear
        // whose alarm is not open changes nothing.
        m_openAlarms.erase(open);
    }
}

// One flag is enough, as the holds form a single series: a second wait while one is open extends
// it, and the last period is the open one.
void TrendModel::addHoldChange(const journal::Event &event)
{
    if (event.kind != QLatin1String("programme"))
        return;
    const double time = keyOf(event.when);
    if (event.text.contains(u" : en attente au ")) {
        if (!m_holdOpen)
            m_heldPeriods.append({time, time});
        m_holdOpen = true;
        return;
    }
    // Anything else the program says ends a hold: its release, a segment,
    // a suspension, a stop, the end.
    if (m_holdOpen)
        m_heldPeriods.last().end = std::max(time, m_heldPeriods.last().start);
    m_holdOpen = false;
}

// Call it once all the events are in. Until then an alarm or a hold still open has zero length,
// its end equal to its start, as these periods do not grow with the readings. An `end` before the
// start leaves the length at zero.
void TrendModel::closeAlarmPeriods(double end)
{
    if (m_holdOpen)
        m_heldPeriods.last().end = std::max(end, m_heldPeriods.last().start);
    m_holdOpen = false;
    for (const auto &[name, index] : std::as_const(m_openAlarms))
        m_alarmPeriods[index].end = std::max(end, m_alarmPeriods[index].start);
    m_openAlarms.clear();
}

// The first match decides: safety cut, then alarm rise; for a program a segment entered, a segment
// skipped, then the fixed phrases. An alarm's return to normal and a program's hold match none of
// them and get no label.
std::optional<EventLabel> eventLabelOf(const QString &kind, const QString &text)
{
    if (kind == QLatin1String("alarme")) {
        if (text.startsWith(u"Mise en sécurité"))
            return EventLabel{QStringLiteral("Mise en sécurité"), true};
        static const QRegularExpression rise(QStringLiteral("^Alarme « (.+?) » active"));
        const QRegularExpressionMatch match = rise.match(text);
        if (match.hasMatch())
            return EventLabel{QStringLiteral("Alarme « %1 »").arg(match.captured(1)), true};
        return std::nullopt;
    }
    if (kind != QLatin1String("programme"))
        return std::nullopt;
    // Captures the number and, if present, the name in brackets: "Programme « A » : segment 2
    // (palier), …" gives "segment 2 (palier)", shown as "Segment 2 (palier)". The comma is
    // required, which keeps skipped segments for the next pattern.
    static const QRegularExpression segment(
            QStringLiteral("^Programme « .+? » : (segment \\d+(?: \\([^)]*\\))?), "));
    static const QRegularExpression skipped(
            QStringLiteral("^Programme « .+? » : (segment \\d+(?: \\([^)]*\\))?) sauté"));
    if (const QRegularExpressionMatch m = segment.match(text); m.hasMatch()) {
        QString label = m.captured(1);
        label[0] = label[0].toUpper();
        return EventLabel{label};
    }
    if (const QRegularExpressionMatch m = skipped.match(text); m.hasMatch()) {
        QString label = m.captured(1) + QStringLiteral(" sauté");
        label[0] = label[0].toUpper();
        return EventLabel{label};
    }
    // Most phrases include the closing quote of the program's name, so that the verb is found
    // right after the name and not elsewhere in the message.
    const struct
    {
        const char16_t *contains;
        const char16_t *label;
    } words[] = {
            {u"» démarré", u"Début du programme"},
            {u"» repris", u"Reprise du programme"},
            {u"l'acquisition reprend, le programme continue", u"Reprise du programme"},
            {u"» suspendu", u"Programme suspendu"},
            {u"» arrêté", u"Arrêt du programme"},
            {u"» terminé", u"Fin du programme"},
    };
    for (const auto &word : words) {
        if (text.contains(QStringView(word.contains)))
            return EventLabel{QString::fromUtf16(word.label)};
    }
    return std::nullopt;
}

// Clears markers, alarm periods and holds as well as readings, so the journal's events have to be
// added after this call.
void TrendModel::setLog(const logreader::Log &log)
{
    clear();
    // One entry more per run leaves room for its break, so the lists are not reallocated while
    // they fill; the first run adds no break, which leaves one place spare.
    const qsizetype count = log.readingCount() + log.runs.size();
    m_times.reserve(count);
    for (QList<double> &values : m_values)
        values.reserve(count);
    for (const logreader::Run &run : log.runs) {
        addBreak(run.start);
        for (const logreader::LoggedReading &r : run.readings)
            addReading(r.when, r.reading);
    }
}

qsizetype TrendModel::nearestIndex(double time) const
{
    if (m_times.isEmpty())
        return -1;
    // `after` is the first time not below `time`; the ends of the list are handled first, because
    // `before` would not exist at the beginning nor `after` at the end.
    const auto after = std::lower_bound(m_times.begin(), m_times.end(), time);
    if (after == m_times.begin())
        return 0;
    if (after == m_times.end())
        return m_times.size() - 1;
    const auto before = after - 1;
    // A tie goes to the earlier entry: between 10 and 20, a time of 15 gives the entry at 10.
    return (time - *before <= *after - time ? before : after) - m_times.begin();
}

// Includes readings exactly at `from` and `to`. A range without a value, or with `from` after
// `to`, comes back from rangeOf() with its start above its end and becomes none.
std::optional<Span> TrendModel::valueRange(Curve curve, double from, double to) const
{
    const auto first = std::lower_bound(m_times.begin(), m_times.end(), from) - m_times.begin();
    const auto last = std::upper_bound(m_times.begin(), m_times.end(), to) - m_times.begin();
    const Span range = rangeOf(curve, first, last);
    if (range.start > range.end)
        return std::nullopt;
    return range;
}

Span TrendModel::rangeOf(Curve curve, qsizetype first, qsizetype last) const
{
    // The readings up to the first whole block and after the last one one
    // by one, the whole blocks by their ranges: the same extremes, whatever
    // the order.
    const QList<double> &values = m_values[size_t(curve)];
    const QList<Span> &blocks = m_blocks[size_t(curve)];
    Span range = noRange;
    const auto take = [&range](double v) {
        if (!std::isnan(v)) {
            range.start = std::min(range.start, v);
            range.end = std::max(range.end, v);
        }
    };
    // For readings 10 to 199, this loop takes 10 to 63, the next one blocks 1 and 2 (64 to 191),
    // and the last one 192 to 199. A range within one block is walked reading by reading.
    qsizetype i = first;
    for (; i < last && i % blockSize != 0; ++i)
        take(values[i]);
    // Only blocks lying wholly inside the range may be used, since a block's extremes could come
    // from a reading outside it.
    for (; i + blockSize <= last; i += blockSize) {
        const Span &block = blocks[i / blockSize];
        range.start = std::min(range.start, block.start);
        range.end = std::max(range.end, block.end);
    }
    for (; i < last; ++i)
        take(values[i]);
    return range;
}

std::optional<Statistics> TrendModel::statistics(Curve curve, double from, double to) const
{
    const auto first = std::lower_bound(m_times.begin(), m_times.end(), from) - m_times.begin();
    const auto last = std::upper_bound(m_times.begin(), m_times.end(), to) - m_times.begin();
    // The stored figures serve when the range covers every entry and none was added since
    // settle(). One more reading changes the size, and the figures are worked out afresh from then
    // on.
    if (first == 0 && last == size() && m_wholeStatisticsSize == size())
        return m_wholeStatistics[size_t(curve)];
    return statisticsOf(curve, first, last);
}

// Walks every reading of the range, because the blocks hold extremes but no sums. The mean weighs
// each reading alike, whatever the time between them.
std::optional<Statistics> TrendModel::statisticsOf(Curve curve, qsizetype first,
                                                   qsizetype last) const
{
    const QList<double> &values = m_values[size_t(curve)];
    Statistics stats;
    double sum = 0;
    for (qsizetype i = first; i < last; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        // The first value replaces the initial 0, which would otherwise pass for the minimum of a
        // curve that stays above zero.
        stats.minimum = stats.count ? std::min(stats.minimum, v) : v;
        stats.maximum = stats.count ? std::max(stats.maximum, v) : v;
        sum += v;
        ++stats.count;
    }
    if (stats.count == 0)
        return std::nullopt;
    stats.mean = sum / double(stats.count);
    return stats;
}

void TrendModel::settle()
{
    m_times.squeeze();
    for (QList<double> &values : m_values)
        values.squeeze();
    for (QList<Span> &blocks : m_blocks)
        blocks.squeeze();
    for (Curve curve : curves)
        m_wholeStatistics[size_t(curve)] = statisticsOf(curve, 0, size());
    // Set last, as it declares the stored figures valid for this number of entries.
    m_wholeStatisticsSize = size();
}

// Works from capacities, not sizes, so the figure drops after settle(). A marker counts for its
// own size, without the characters its texts hold elsewhere.
qsizetype TrendModel::memoryBytes() const
{
    qsizetype bytes = m_times.capacity() * qsizetype(sizeof(double));
    for (const QList<double> &values : m_values)
        bytes += values.capacity() * qsizetype(sizeof(double));
    for (const QList<Span> &blocks : m_blocks)
        bytes += blocks.capacity() * qsizetype(sizeof(Span));
    bytes += (m_manualPeriods.capacity() + m_lossPeriods.capacity()) * qsizetype(sizeof(Span));
    bytes += m_markers.capacity() * qsizetype(sizeof(Marker));
    return bytes;
}

} // namespace trend
