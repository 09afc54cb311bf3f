#pragma once

#include "link/linesettings.h"
#include "settings/controllersfile.h"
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
    // config/config_regulateurs.ini: two or more make a bus, each its own
    // data/<name>/ and topics; --controleur NAME keeps that one alone (still
    // in its own folder). Fewer than two: the one controller as always.
    QList<BusController> controllers;
    QString onlyController;
    // --charge, --lot, --operateur: kept in the run's record.
    runrecord::Load load;

    bool isBus() const { return controllers.size() >= 2 || !onlyController.isEmpty(); }
};

struct ParsedCommandLine
{
    // BadSettings: a settings file refused whole (the text says why, without
    // the usage); it ends the logger as a bad option does.
    enum class Action { Run, Help, Version, BadUsage, BadSettings };

    Action action = Action::Run;
    LoggerOptions options;
    QString text; // the help, the version, or what is wrong followed by the usage
};

// Parses the arguments, program name first. The port and the delay not
// given on the command line are read from the settings files of the working
// directory, with the window's defaults.
ParsedCommandLine parseLoggerCommandLine(const QStringList &arguments);
