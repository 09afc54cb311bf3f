#pragma once

#include "settings/linesettingsfile.h"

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

// What a hold that lasts longer than its `duree_max` does ("au_dela").
enum class HoldOverrun {
    Wait, // "attendre": the alarm rises, the program goes on waiting
    Abandon, // "abandon": the program takes its end action
    Continue, // "continuer": the hold is released for the rest of the segment
};

struct Holdback
{
    Holdback() = default;
    Holdback(double deviation, HoldbackSense sense, std::optional<qint64> maxSeconds = {},
             HoldOverrun overrun = HoldOverrun::Wait)
        : deviation(deviation), sense(sense), maxSeconds(maxSeconds), overrun(overrun)
    {
    }

    double deviation = 0.0; // °C, > 0
    HoldbackSense sense = HoldbackSense::Band;
    std::optional<qint64> maxSeconds; // "duree_max"
    HoldOverrun overrun = HoldOverrun::Wait;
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
    // A dwell whose process left its band during a break of the computer
    // starts again, unless it says "palier_interrompu": "cumuler".
    bool keepInterruptedTime = false;
    bool operator==(const Segment &) const = default;
};

// What a program does when it is taken up again after a break ("reprise").
enum class ResumeMode {
    Ramp, // "rampe": from the measured value back to where it stood
    Continue, // "continuer": on from where it stood
    Wait, // "attendre": suspended until the operator resumes it
    Abandon, // "abandon": the end action, at once
};

struct ResumeStrategy
{
    ResumeMode mode = ResumeMode::Ramp;
    std::optional<double> rate; // °C/min of "rampe"; the segment's own when none
    std::optional<qint64> shortBreakSeconds; // "coupure_max": below it, "continuer"
    std::optional<qint64> longBreakSeconds; // "coupure_abandon": above it, "abandon"
    bool operator==(const ResumeStrategy &) const = default;
};

struct Program
{
    QString name;
    std::optional<Holdback> holdback;
    QList<Segment> segments;
    ResumeStrategy resume;
    bool operator==(const Program &) const = default;
};

// "rampe", "continuer", "attendre", "abandon".
QString keyOf(ResumeMode mode);

// The setpoints a controller takes unless config_liaison.ini says otherwise.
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

using SetpointLimits = linesettingsfile::SetpointLimits;

// The JSON of a program file, its setpoints within limits (the
// instrument's, from config_liaison.ini). Loads nothing on any error.
ParseResult parse(const QByteArray &json, const SetpointLimits &limits = {});
// Reads the program file at path through the bounded settings read.
ParseResult load(const QString &path, const SetpointLimits &limits = {});
// What is wrong with a program built elsewhere (the editor), or empty.
QString check(const Program &program, const SetpointLimits &limits = {});

QByteArray toJson(const Program &program);
// Writes the file whole, atomically; false with a French message.
bool save(const Program &program, const QString &path, QString *error,
          const SetpointLimits &limits = {});

} // namespace program
