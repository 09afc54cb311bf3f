#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A setpoint program as the operator writes it: segments run one after the
// other, each a ramp, a dwell, a step or the end.
namespace program {

enum class SegmentKind { Ramp, Dwell, Step, End };

// Where the process value must stay, around the program's setpoint, for
// the program's clock to run.
enum class HoldbackSense {
    Above, // "dessus": at most `deviation` above the setpoint
    Below, // "dessous": at most `deviation` below it
    Band, // "bande": within `deviation` on both sides
};

struct Holdback
{
    double deviation = 0.0; // °C, > 0
    HoldbackSense sense = HoldbackSense::Band;
    bool operator==(const Holdback &) const = default;
};

enum class EndAction {
    Keep, // "maintenir": the last setpoint stays
    Setpoint, // "consigne": the setpoint goes to `value`
    Manual, // "manuel": "Manuel" with `power` % of output
};

struct Segment
{
    SegmentKind kind = SegmentKind::Ramp;
    double target = 0.0; // °C, of a ramp and a step
    std::optional<double> rate; // °C/min, of a ramp at a rate
    std::optional<qint64> durationSeconds; // of a dwell and a ramp in a time
    std::optional<Holdback> holdback; // overrides the program's
    EndAction action = EndAction::Keep;
    double value = 0.0; // °C, of EndAction::Setpoint
    double power = 0.0; // %, of EndAction::Manual
    bool operator==(const Segment &) const = default;
};

struct Program
{
    QString name;
    std::optional<Holdback> holdback;
    QList<Segment> segments;
    bool operator==(const Program &) const = default;
};

// The setpoints a controller takes.
constexpr double minimumSetpoint = 0.0;
constexpr double maximumSetpoint = 500.0;
// The greatest file read as a program: thousands of segments.
constexpr qint64 maximumFileBytes = 256 * 1024;

inline const QString folder = QStringLiteral("config/programmes");

// The holdback that applies to segment `index`, if any: the segment's own,
// else the program's. Only ramps and dwells hold.
std::optional<Holdback> holdbackOf(const Program &program, qsizetype index);

// "rampe", "palier", "saut", "fin"; and their French names for people.
QString keyOf(SegmentKind kind);
QString nameOf(SegmentKind kind);

// "02:00:00" from 7200; hours may pass 99.
QString durationText(qint64 seconds);
// Seconds from "hh:mm:ss" (minutes and seconds below 60), or nothing.
std::optional<qint64> parseDuration(const QString &text);

struct ParseResult
{
    std::optional<Program> program;
    QString error; // French, naming the segment and the field, when no program
};

// The JSON of a program file. Loads nothing on any error.
ParseResult parse(const QByteArray &json);
// Reads the program file at path through the bounded settings read.
ParseResult load(const QString &path);
// What is wrong with a program built elsewhere (the editor), or empty.
QString check(const Program &program);

QByteArray toJson(const Program &program);
// Writes the file whole, atomically; false with a French message.
bool save(const Program &program, const QString &path, QString *error);

} // namespace program
