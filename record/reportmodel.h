#pragma once

#include "program/program.h"
#include "record/runrecord.h"
#include "record/seal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a run's report shows, computed from its folder and from the log and
// journal files as they are on the disk now, so that it can be made again
// later and says whether those files still match their seals. Drawing it
// is the report tool's business.
namespace report {

struct Point
{
    double seconds = 0.0; // since the run's start
    double pv = qQNaN(); // NaN: no value
    double wsp = qQNaN();
};

struct PlanPoint
{
    double seconds = 0.0;
    double setpoint = 0.0;
};

struct Span
{
    double from = 0.0; // seconds since the run's start
    double to = 0.0;
};

struct Line
{
    QDateTime when;
    double seconds = 0.0;
    QString kind;
    QString text;
};

struct SegmentRow
{
    int number = 0; // 1-based
    QString label; // "Rampe vers 500 °C à 5 °C/min"
    program::SegmentKind kind = program::SegmentKind::Ramp;
    double plannedStart = 0.0; // s since the start, nothing held
    double plannedLength = 0.0;
    QDateTime start;
    QDateTime end;
    double length = 0.0; // s
    double setpoint = 0.0; // °C: of a dwell, or a ramp's target
    int readings = 0;
    double minimum = qQNaN();
    double maximum = qQNaN();
    double mean = qQNaN();
    bool hasBand = false; // a holdback applies
    QString band; // "± 5 °C"
    double inBand = 0.0; // s the measured value stayed within the band
    double held = 0.0; // s the program's clock stood still
    double rate = qQNaN(); // °C/min achieved, of a ramp
    double plannedRate = qQNaN();
};

struct SealRow
{
    QString file;
    seal::Verdict verdict;
};

struct Statistics
{
    int readings = 0;
    int gapRows = 0; // readings without a measured value
    int linkLosses = 0;
    int setpointWrites = 0;
    double breakSeconds = 0.0;
};

struct Report
{
    QString folder;
    runrecord::RunRecord record;
    std::optional<program::Program> program;
    QList<Point> points;
    QList<PlanPoint> plan;
    QList<Span> held;
    QList<Span> breaks;
    QList<Line> alarms;
    QList<Line> events;
    int eventsLeftOut = 0;
    QList<SegmentRow> segments;
    Statistics statistics;
    QList<SealRow> seals;
    QStringList problems; // what could not be read, French
    double totalSeconds = 0.0;

    // Every file of the run matches its seal.
    bool sealed() const;
};

// Most events a report lists; the journal holds the rest.
constexpr int maximumEvents = 400;

// Nothing, with the French reason, when the folder holds no run.json.
std::optional<Report> build(const QString &folder, QString *error);

QString durationText(double seconds); // "1 h 05 min 12 s"
QString segmentLabel(const program::Segment &segment);

} // namespace report
