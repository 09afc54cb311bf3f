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
namespace journal {
struct Event;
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
    // What a program or an alarm decided ("Segment 2", "Mise en sécurité"),
    // empty for an operator's request; `detail` is the journal's whole text.
    QString label;
    QString detail;
    bool alert = false; // an alarm or the safety cut

    bool isEvent() const { return !label.isEmpty(); }
    bool accepted() const { return outcome == WriteOutcome::Done; }
    QString text() const; // e.g. "Consigne 80 °C", "Mode Manuel (refusée)", the label
};

// The short label of a journal event that deserves a mark on the curves (a
// program's start, segment, suspension, resumption, stop or end, an alarm's
// rise, the safety cut), and whether it is an alert; none for the rest (the
// program's writes, holds, which are shaded, messages about files).
struct EventLabel
{
    QString label;
    bool alert = false;
};
std::optional<EventLabel> eventLabelOf(const QString &kind, const QString &text);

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
    // An operator's request gets a marker; a program's or an alarm's write
    // (`automatic`) does not, it would mark every cycle of a ramp.
    void addRequest(const QDateTime &when, const RequestResult &request);
    // A journal event: a marker when eventLabelOf() gives one; true then.
    bool addEvent(const journal::Event &event);
    // A reopened log's alarms, from the journal's rises and clears: a period
    // from each rise to its clear; `closeAlarmPeriods` ends those still open.
    void addAlarmChange(const journal::Event &event);
    void closeAlarmPeriods(double end);
    // A reopened log's holds, from the program's "en attente" to what ended
    // it (the measure back in the band, a new segment, a suspension, the
    // program's stop or end); `closeAlarmPeriods` ends one still open too.
    void addHoldChange(const journal::Event &event);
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
    const QList<Span> &alarmPeriods() const { return m_alarmPeriods; }
    const QList<Span> &heldPeriods() const { return m_heldPeriods; }

    double firstTime() const { return m_times.isEmpty() ? 0 : m_times.first(); }
    double lastTime() const { return m_times.isEmpty() ? 0 : m_times.last(); }
    // The index of the time nearest to `time`; -1 when empty.
    qsizetype nearestIndex(double time) const;
    // The smallest and largest values of the curve between the two times.
    std::optional<Span> valueRange(Curve curve, double from, double to) const;
    // The same over the readings [first, last): start > end when none has a value.
    Span rangeOf(Curve curve, qsizetype first, qsizetype last) const;
    // Minimum, maximum and mean of the curve between the two times; none
    // when it has no value there.
    std::optional<Statistics> statistics(Curve curve, double from, double to) const;

    // Each curve's smallest and largest value over each block of
    // blockSize readings, in order (start > end when the block has none):
    // what a wide view and the value axes need without walking every
    // reading. The last block is the one still filling.
    static constexpr qsizetype blockSize = 64;
    const QList<Span> &blockRanges(Curve curve) const { return m_blocks[size_t(curve)]; }
    // Once a log is read whole: gives back the lists' spare capacity and
    // works out the statistics of the whole log, which its first view shows,
    // on the thread that read it.
    void settle();

    // Bytes held for the data, the lists' spare capacity included.
    qsizetype memoryBytes() const;

private:
    void append(double time, const std::array<double, 5> &values, bool manual, bool lost);
    void appendValues(double time, const std::array<double, 5> &values);
    std::optional<Statistics> statisticsOf(Curve curve, qsizetype first, qsizetype last) const;

    QList<double> m_times;
    std::array<QList<double>, 5> m_values;
    std::array<QList<Span>, 5> m_blocks;
    // statistics() over every reading, worked out by settle() for this many.
    std::array<std::optional<Statistics>, 5> m_wholeStatistics;
    qsizetype m_wholeStatisticsSize = -1;
    QList<Span> m_manualPeriods;
    bool m_manualOpen = false;
    QList<Span> m_lossPeriods;
    bool m_lossOpen = false;
    QList<Marker> m_markers;
    QList<Span> m_alarmPeriods;
    QList<Span> m_heldPeriods;
    bool m_holdOpen = false;
    QList<std::pair<QString, qsizetype>> m_openAlarms; // the alarm's name, its period
};

} // namespace trend
