#pragma once

#include "program/program.h"
#include "session/parthandle.h"

#include <QCommandLineOption>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class ProgramPart;
class QCommandLineParser;

// The logger's setpoint program: --program FILE, --resume, --restart,
// --exit-at-end. On a bus, --program NAME=FILE (repeatable) gives each
// controller its own.
struct ProgramOptions
{
    QString file; // empty: none
    QMap<QString, QString> files; // by controller, on a bus
    bool resume = false;
    bool restart = false; // a new run of FILE even if one of it was interrupted
    bool exitAtEnd = false;
    // From config_liaison.ini: the program file's setpoints lie within them.
    program::SetpointLimits limits;
};

QList<QCommandLineOption> programCommandLineOptions();
// Empty when the options agree, else what is wrong, in French. busNames:
// the controllers of config_regulateurs.ini when it lists two or more, for
// the NAME=FILE form; only: the --controleur a run is restricted to, which
// takes a bare FILE too and is the only one that may get a program.
QString readProgramOptions(const QCommandLineParser &parser, ProgramOptions *options,
                           const QStringList &busNames = {}, const QString &only = {});

// What the logger is to run, decided before the port is opened.
struct LoggerProgram
{
    std::optional<program::Program> program; // to start
    QString file;
    bool resume = false; // take up the interrupted run of the data folder
    QString notice; // a line for the operator, or empty
};

// Reads the program file and the interrupted run. Nothing, with the French
// reason, when the program file cannot be run: the logger then ends with
// exit 2 without touching the port.
std::optional<LoggerProgram> prepareLoggerProgram(const ProgramOptions &options,
                                                  const QString &savedRunPath, QString *error);

// Has the session's program part start or resume the prepared program at
// the first cycle; false, and nothing asked, when there is none to run.
bool runLoggerProgram(const PartHandle<ProgramPart> &part, const LoggerProgram &prepared);
