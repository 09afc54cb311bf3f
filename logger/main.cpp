#include "logger/loggerapp.h"
#include "logger/loggeroptions.h"
#include "logger/programoptions.h"
#include "program/programpart.h"
#include "program/savedrun.h"
#include "record/runrecordpart.h"
#include "logger/stoprequests.h"
#include "settings/controllerpaths.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <set>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifndef KOLVANE_VERSION
#define KOLVANE_VERSION KOLVANE_PROJECT_VERSION
#endif

namespace {

constexpr int exitBadUsage = 2;
constexpr int exitStartFailed = 3;
// With --exit-at-end: the program ended by "abandon", or could not start.
constexpr int exitProgramFailed = 3;

// Flushed line by line: a pipe or a journal sees each reading at once.
void writeLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void writeText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolvane-logger"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLVANE_VERSION));

    const ParsedCommandLine command = parseLoggerCommandLine(QCoreApplication::arguments());
    switch (command.action) {
    case ParsedCommandLine::Action::Help:
    case ParsedCommandLine::Action::Version:
        writeText(stdout, command.text);
        return 0;
    case ParsedCommandLine::Action::BadUsage:
    case ParsedCommandLine::Action::BadSettings:
        writeText(stderr, command.text);
        return exitBadUsage;
    case ParsedCommandLine::Action::Run:
        break;
    }

    // Installed before the start, so that a stop asked during it is kept
    // for the event loop instead of killing the process.
    StopRequests stopRequests;
    LoggerApp logger(command.options,
                     {[](const QString &line) { writeLine(stdout, line); },
                      [](const QString &line) { writeLine(stderr, line); }});
#ifdef KOLVANE_LOGGER_DELAY_SECOND_MS
    // The tests' quick build: the same logger, its cycles closer together.
    logger.session().setDelaySecondMs(KOLVANE_LOGGER_DELAY_SECOND_MS);
#endif
    QString publishingError;
    if (!logger.preparePublishing(&publishingError)) {
        writeLine(stderr, QStringLiteral("kolvane-logger : ") + publishingError);
        return exitBadUsage;
    }
    // A program that cannot run is known before the port is opened.
    QString programError;
    const std::optional<LoggerProgram> program
            = prepareLoggerProgram(command.options.program, program::savedRunPath, &programError);
    if (!program) {
        writeLine(stderr, QStringLiteral("kolvane-logger : ") + programError);
        return exitBadUsage;
    }
    if (!program->notice.isEmpty())
        writeLine(stderr, QStringLiteral("kolvane-logger : ") + program->notice);
    // On a bus each controller has its alarms and, if given one, its program,
    // with its own saved run in data/<name>/.
    int exitStatus = 0;
    std::map<QString, LoggerProgram> busPrograms;
    if (command.options.isBus()) {
        for (const BusController &c : command.options.controllers) {
            ProgramOptions own = command.options.program;
            own.file = own.files.value(c.name);
            const std::optional<LoggerProgram> prepared = prepareLoggerProgram(
                    own, controllerpaths::own(program::savedRunPath, c.name), &programError);
            if (!prepared) {
                writeLine(stderr,
                          QStringLiteral("kolvane-logger : %1 : ").arg(c.name) + programError);
                return exitBadUsage;
            }
            if (!prepared->notice.isEmpty())
                writeLine(stderr,
                          QStringLiteral("kolvane-logger : %1 : ").arg(c.name) + prepared->notice);
            if (prepared->program || prepared->resume)
                busPrograms.emplace(c.name, *prepared);
        }
        const std::vector<sessionparts::Parts> &busParts = logger.composeBusParts(
                [&busPrograms](const BusController &c) { return busPrograms.count(c.name) > 0; });
        auto programsEnded = std::make_shared<std::set<int>>();
        const int programCount = int(busPrograms.size());
        for (int i = 0; i < command.options.controllers.size(); ++i) {
            const auto found = busPrograms.find(command.options.controllers[i].name);
            if (found == busPrograms.end())
                continue;
            const sessionparts::Parts &own = busParts[size_t(i)];
            own.record.command(
                    [load = command.options.load](RunRecordPart &part) { part.setLoad(load); });
            runLoggerProgram(own.program, found->second);
            if (!command.options.program.exitAtEnd)
                continue;
            // The run ends once every controller's program has, well or not;
            // one that failed (abandoned, or no reading to start from) is
            // done and makes the exit status.
            const auto done = [&logger, programsEnded, programCount, i] {
                if (programsEnded->insert(i).second && int(programsEnded->size()) == programCount)
                    logger.stop();
            };
            own.program.listen(&ProgramPart::programEnded, &logger, done);
            own.program.listen(&ProgramPart::programFailed, &logger, [&exitStatus, done] {
                exitStatus = exitProgramFailed;
                done();
            });
        }
    }
    // The run's folder in data/runs/ has the load of the command line; it
    // is there before the program begins.
    // On a bus, each controller's parts are its own (above).
    const sessionparts::Parts noParts;
    const sessionparts::Parts &parts = command.options.isBus()
            ? noParts
            : logger.composeParts(program->program || program->resume);
    parts.record.command(
            [load = command.options.load](RunRecordPart &part) { part.setLoad(load); });
    const PartHandle<ProgramPart> programPart = parts.program;
    const bool runsProgram = !command.options.isBus() && runLoggerProgram(programPart, *program);
    if (runsProgram && command.options.program.exitAtEnd) {
        programPart.listen(&ProgramPart::programEnded, &logger, &LoggerApp::stop);
        programPart.listen(&ProgramPart::programFailed, &logger, [&logger, &exitStatus] {
            exitStatus = exitProgramFailed;
            logger.stop();
        });
    }
    // kill -USR1: the headless "Reprendre", taken by the next cycle.
    if (runsProgram)
        QObject::connect(&stopRequests, &StopRequests::resumeRequested, &logger, [programPart] {
            programPart.command([](ProgramPart &part) { part.resumeProgram(); });
        });
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &logger, &LoggerApp::stop);
    QObject::connect(
            &logger, &LoggerApp::stopped, &app,
            [&exitStatus] { QCoreApplication::exit(exitStatus); }, Qt::QueuedConnection);
    QObject::connect(
            &logger, &LoggerApp::startFailed, &app, [] { QCoreApplication::exit(exitStartFailed); },
            Qt::QueuedConnection);
    logger.start();
    const int status = QCoreApplication::exec();
    StopRequests::markFinished();
    return status;
}
