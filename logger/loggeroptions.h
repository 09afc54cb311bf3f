#pragma once

#include "link/linesettings.h"
#include "logger/programoptions.h"
#include "record/runrecord.h"

#include <QString>
#include <QStringList>

// What the logger runs with: the command line over the settings files.
struct LoggerOptions
{
    QString portName;
    qint32 delaySeconds = 60;
    bool quiet = false;
    bool verbose = false; // the engine's debug trace on stderr
    QString mqttUrl; // empty: no publishing
    // config/config_liaison.ini under the command line's --address, --baud,
    // --parity, --stop-bits and --block-read.
    LineSettings line;
    QStringList lineErrors; // what the file had wrong, French
    ProgramOptions program;
    // --charge, --lot, --operateur: kept in the run's record.
    runrecord::Load load;
};

struct ParsedCommandLine
{
    enum class Action { Run, Help, Version, BadUsage };

    Action action = Action::Run;
    LoggerOptions options;
    QString text; // the help, the version, or what is wrong followed by the usage
};

// Parses the arguments, program name first. The port and the delay not
// given on the command line are read from the settings files of the working
// directory, with the window's defaults.
ParsedCommandLine parseLoggerCommandLine(const QStringList &arguments);
