#pragma once

#include "acquisition/acquisitionengine.h"
#include "acquisition/journal.h"
#include "link/controllerlink.h"
#include "session/buscore.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

// What the session's thread tells the views, in the order it happened,
// carried to the view's thread in one queued call per command (a start, a
// cycle, a stop, a part's own work). The record of a cycle travels whole;
// the views' mirrors are set from it.
namespace sessionnews {

struct Trace
{
    QString line;
};
// The engine's debug trace, in order with the monitor's lines.
struct Detail
{
    QString line;
};
struct Journaled
{
    journal::Event event;
};
struct FileNotWritten
{
    QString path;
};
struct FilesWritten
{
};
struct Started
{
    QDateTime start;
    QString logFileName;
};
struct StartFailed
{
    QString portName;
    QString reason;
};
struct Cycle
{
    CycleRecord record;
};
struct Link
{
    LinkReport report;
};
// The command is done: the state it leaves (Running, Failed, Idle) and,
// after a start's reading or a cycle, its number.
struct Done
{
    enum class State { Unchanged, Running, Failed, Idle };
    State state = State::Unchanged;
    std::optional<qint32> cycleFinished;
};

// On a bus, one controller's share of a round.
struct ControllerCycle
{
    BusCycle cycle;
};

using Item = std::variant<Trace, Detail, Journaled, FileNotWritten, FilesWritten, Started,
                          StartFailed, Cycle, ControllerCycle, Link, Done>;

} // namespace sessionnews

struct SessionNews
{
    std::vector<sessionnews::Item> items;
};
Q_DECLARE_METATYPE(SessionNews)
