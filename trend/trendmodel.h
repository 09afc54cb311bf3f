#pragma once

#include "link/reading.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace logreader {
struct Log;
}

// What the "Courbes" tab draws, as plain numbers: times in seconds since the
// epoch, one value per curve and time, NaN where the curve has a gap (a
// value that was "Error" or "-1", or the break between two starts).
namespace trend {

enum class Curve { ProcessValue, WorkingSetpoint, TargetSetpoint, WorkingOutput, TargetOutput };
constexpr std::array<Curve, 5> curves
        = {Curve::ProcessValue, Curve::WorkingSetpoint, Curve::TargetSetpoint, Curve::WorkingOutput,
           Curve::TargetOutput};

QString curveName(Curve curve);
QString curveUnit(Curve curve); // "°C" or "%"
bool isOutputCurve(Curve curve); // drawn against the right axis, in %
Field fieldOf(Curve curve);

double keyOf(const QDateTime &when);

struct Span
{
    double start = 0;
    double end = 0;
    bool operator==(const Span &) const = default;
};

struct Marker
{
    double time = 0;
    RequestKind kind = RequestKind::Setpoint;
    double value = 0;
    WriteOutcome outcome = WriteOutcome::Done;
    OperatingMode mode = OperatingMode::Automatic; // when kind is Mode

    bool accepted() const { return outcome == WriteOutcome::Done; }
    QString text() const; // e.g. "Consigne 80 °C", "Mode Manuel (refusée)"
};

// A curve's figures over a range of times, its gaps left out.
struct Statistics
{
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    qsizetype count = 0;
};

class TrendModel
{
public:
    void clear();
    void addReading(const QDateTime &when, const Reading &reading);
    // The next reading belongs to a new start: the curves break here.
    void addBreak(const QDateTime &when);
    void addRequest(const QDateTime &when, const RequestResult &request);
    // The whole log, its starts separated by breaks.
    void setLog(const logreader::Log &log);

    qsizetype size() const { return m_times.size(); }
    bool isEmpty() const { return m_times.isEmpty(); }
    const QList<double> &times() const { return m_times; }
    const QList<double> &values(Curve curve) const { return m_values[size_t(curve)]; }
    // Periods in manual mode; the last one grows while the mode stays manual.
    const QList<Span> &manualPeriods() const { return m_manualPeriods; }
    // Periods where a reading had no value at all (the link lost or the
    // controller silent), from the first such reading to the next good one.
    const QList<Span> &lossPeriods() const { return m_lossPeriods; }
    const QList<Marker> &markers() const { return m_markers; }

    double firstTime() const { return m_times.isEmpty() ? 0 : m_times.first(); }
    double lastTime() const { return m_times.isEmpty() ? 0 : m_times.last(); }
    // The index of the time nearest to `time`; -1 when empty.
    qsizetype nearestIndex(double time) const;
    // The smallest and largest values of the curve between the two times.
    std::optional<Span> valueRange(Curve curve, double from, double to) const;
    // Minimum, maximum and mean of the curve between the two times; none
    // when it has no value there.
    std::optional<Statistics> statistics(Curve curve, double from, double to) const;

    // Bytes held for the data, the lists' spare capacity included.
    qsizetype memoryBytes() const;

private:
    void append(double time, const std::array<double, 5> &values, bool manual, bool lost);

    QList<double> m_times;
    std::array<QList<double>, 5> m_values;
    QList<Span> m_manualPeriods;
    bool m_manualOpen = false;
    QList<Span> m_lossPeriods;
    bool m_lossOpen = false;
    QList<Marker> m_markers;
};

} // namespace trend
