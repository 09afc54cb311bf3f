#include "trend/trendmodel.h"

#include "acquisition/logreader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trend {

namespace {

constexpr double gap = std::numeric_limits<double>::quiet_NaN();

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

bool isManual(const Reading &reading)
{
    return reading.mode.isValid() && reading.mode.mode == OperatingMode::Manual;
}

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

double keyOf(const QDateTime &when)
{
    return double(when.toMSecsSinceEpoch()) / 1000.0;
}

QString Marker::text() const
{
    const QString number = QString::number(value, 'g', 6);
    QString shown;
    switch (kind) {
    case RequestKind::Setpoint:
        shown = QStringLiteral("Consigne %1 °C").arg(number);
        break;
    case RequestKind::Output:
        shown = QStringLiteral("Puissance %1 %").arg(number);
        break;
    case RequestKind::Mode:
        shown = QStringLiteral("Mode %1").arg(mode == OperatingMode::Manual ? valuetext::manual
                                                                            : valuetext::automatic);
        break;
    }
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
    m_times.append(time);
    for (size_t i = 0; i < values.size(); ++i)
        m_values[i].append(values[i]);
    track(m_manualPeriods, m_manualOpen, time, manual);
    track(m_lossPeriods, m_lossOpen, time, lost);
}

void TrendModel::addReading(const QDateTime &when, const Reading &reading)
{
    append(keyOf(when), numbersOf(reading), isManual(reading), hasNoValue(reading));
}

void TrendModel::addBreak(const QDateTime &when)
{
    if (m_times.isEmpty())
        return;
    // Across a break nothing is known, so a manual period ends at its last
    // reading rather than at the gap.
    m_manualOpen = false;
    m_lossOpen = false;
    const double time = std::max(keyOf(when), m_times.last());
    m_times.append(time);
    for (QList<double> &values : m_values)
        values.append(gap);
}

void TrendModel::addRequest(const QDateTime &when, const RequestResult &request)
{
    m_markers.append({keyOf(when), request.kind, request.value, request.outcome, request.mode});
}

void TrendModel::setLog(const logreader::Log &log)
{
    clear();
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
    const auto after = std::lower_bound(m_times.begin(), m_times.end(), time);
    if (after == m_times.begin())
        return 0;
    if (after == m_times.end())
        return m_times.size() - 1;
    const auto before = after - 1;
    return (time - *before <= *after - time ? before : after) - m_times.begin();
}

std::optional<Span> TrendModel::valueRange(Curve curve, double from, double to) const
{
    const auto first = std::lower_bound(m_times.begin(), m_times.end(), from) - m_times.begin();
    const auto last = std::upper_bound(m_times.begin(), m_times.end(), to) - m_times.begin();
    const QList<double> &values = m_values[size_t(curve)];
    std::optional<Span> range;
    for (qsizetype i = first; i < last; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        if (!range)
            range = Span{v, v};
        range->start = std::min(range->start, v);
        range->end = std::max(range->end, v);
    }
    return range;
}

std::optional<Statistics> TrendModel::statistics(Curve curve, double from, double to) const
{
    const auto first = std::lower_bound(m_times.begin(), m_times.end(), from) - m_times.begin();
    const auto last = std::upper_bound(m_times.begin(), m_times.end(), to) - m_times.begin();
    const QList<double> &values = m_values[size_t(curve)];
    Statistics stats;
    double sum = 0;
    for (qsizetype i = first; i < last; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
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

qsizetype TrendModel::memoryBytes() const
{
    qsizetype bytes = m_times.capacity() * qsizetype(sizeof(double));
    for (const QList<double> &values : m_values)
        bytes += values.capacity() * qsizetype(sizeof(double));
    bytes += (m_manualPeriods.capacity() + m_lossPeriods.capacity()) * qsizetype(sizeof(Span));
    bytes += m_markers.capacity() * qsizetype(sizeof(Marker));
    return bytes;
}

} // namespace trend
