/*
 * Settles what the logger does with setpoint programs: start a file, take up an interrupted run,
 * or neither. readProgramOptions checks the parsed switches and fills a ProgramOptions,
 * prepareLoggerProgram weighs the single-controller file against the run saved on disk, and
 * runLoggerProgram passes the outcome to the session's program part. The first two can refuse with
 * a French sentence for the operator, so a caller goes on to the next step only when no error came
 * back.
 */
#include "logger/programoptions.h"

#include "program/executor.h"
#include "program/programpart.h"
#include "program/savedrun.h"

#include "session/acquisitionsession.h"

#include <QCommandLineParser>

QList<QCommandLineOption> programCommandLineOptions()
{
    return {
            {QStringLiteral("program"),
             QStringLiteral("Exécute ce programme de consigne (fichier JSON, voir README) ; sur "
                            "un bus, NOM=FICHIER pour le régulateur NOM, une fois par "
                            "régulateur."),
             QStringLiteral("FICHIER")},
            {QStringLiteral("resume"),
             QStringLiteral("Reprend le programme interrompu du dossier data/, s'il y en a un "
                            "(sinon --program, s'il est donné).")},
            {QStringLiteral("restart"),
             QStringLiteral("Avec --program : recommence le programme au segment 1 même si une "
                            "exécution interrompue de ce programme peut reprendre.")},
            {QStringLiteral("exit-at-end"),
             QStringLiteral("Termine à la fin du programme au lieu de continuer à mesurer : code "
                            "0, ou 3 si le programme est abandonné ou n'a pas pu démarrer en 10 "
                            "minutes.")},
    };
}

// Options are filled as the checks go, so after an error they may hold part of the command line
// and must not be used.
QString readProgramOptions(const QCommandLineParser &parser, ProgramOptions *options,
                           const QStringList &busNames, const QString &only)
{
    // With fewer than two names the whole value is a file name and goes to options->file; on a bus
    // each value goes to options->files instead.
    const bool bus = busNames.size() > 1;
    const QStringList values = parser.values(QStringLiteral("program"));
    for (const QString &value : values) {
        if (value.isEmpty())
            return QStringLiteral("--program demande un fichier de programme");
        // NAME=FILE only where NAME is a controller of the bus: a file name
        // may hold an equals sign of its own.
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        // Only the first equals sign can split. With controllers A and B, "A=x=1.json" gives A the
        // file "x=1.json", while "C=x.json" names no controller and is kept whole as a file name.
        const QString named = equals > 0 ? value.left(equals) : QString();
        QString name = bus && busNames.contains(named) ? named : QString();
        QString file = name.isEmpty() ? value : value.mid(equals + 1);
        if (bus && name.isEmpty()) {
            if (only.isEmpty())
                return QStringLiteral("--program « %1 » : sur un bus, NOM=FICHIER, NOM étant "
                                      "l'un de %2")
                        .arg(value.left(60), busNames.join(QStringLiteral(", ")));
            // A bare file belongs to the one controller the run is restricted to.
            name = only;
        }
        // Reached by "A=" on a bus; a wholly empty value was refused above.
        if (file.isEmpty())
            return QStringLiteral("--program %1= demande un fichier de programme").arg(name);
        if (!bus) {
            if (!options->file.isEmpty())
                return QStringLiteral("--program donné deux fois");
            options->file = file;
            continue;
        }
        // A bare file has just taken the name in only, so this refuses just an explicit NAME= of
        // another controller.
        if (!only.isEmpty() && name != only)
            return QStringLiteral("--program %1=… : --controleur %2 ne relève que %2")
                    .arg(name, only);
        // Checked before the insert, which would silently replace the first file given for that
        // controller.
        if (options->files.contains(name))
            return QStringLiteral("--program donné deux fois pour le régulateur %1").arg(name);
        options->files.insert(name, file);
    }
    options->resume = parser.isSet(QStringLiteral("resume"));
    options->restart = parser.isSet(QStringLiteral("restart"));
    if (options->restart && options->file.isEmpty())
        return QStringLiteral("--restart n'a de sens qu'avec --program");
    if (options->restart && options->resume)
        return QStringLiteral("--restart et --resume s'excluent");
    options->exitAtEnd = parser.isSet(QStringLiteral("exit-at-end"));
    // Either form of --program counts here, the single file or the files by controller, and so
    // does --resume alone.
    if (options->exitAtEnd && options->file.isEmpty() && options->files.isEmpty()
        && !options->resume)
        return QStringLiteral("--exit-at-end n'a de sens qu'avec --program ou --resume");
    return {};
}

// The order of the tests is the priority: --resume with an interrupted run, then the same program
// given again, then a fresh start. Only options.file is read here, not the files by controller.
std::optional<LoggerProgram> prepareLoggerProgram(const ProgramOptions &options,
                                                  const QString &savedRunPath, QString *error)
{
    LoggerProgram prepared;
    QString savedError;
    const std::optional<program::SavedRun> saved = program::loadRun(savedRunPath, &savedError);
    const bool interrupted = saved && saved->interrupted();
    // Dereferences saved, so it may be called only where interrupted is true.
    const auto where = [&] {
        return QStringLiteral("« %1 » au %2")
                .arg(saved->program.name,
                     program::segmentLabel(saved->program, saved->state.segment));
    };

    // Decided before the program file is read: with a run to resume, an unreadable --program file
    // does not stop the logger.
    if (options.resume && interrupted) {
        prepared.resume = true;
        prepared.notice = QStringLiteral("Reprise du programme %1.").arg(where());
        return prepared;
    }
    // The service's own restart: the same program, unfinished, goes on
    // rather than starting over.
    std::optional<program::Program> fromFile;
    // A file that fails to load ends the preparation, even if an interrupted run exists that
    // --resume was not asked to take up.
    if (!options.file.isEmpty()) {
        const program::ParseResult loaded = program::load(options.file, options.limits);
        if (!loaded.program) {
            *error = loaded.error;
            return std::nullopt;
        }
        fromFile = loaded.program;
    }
    // The programs themselves are compared, not their file names. A file whose program no longer
    // equals the saved one falls through and replaces the interrupted run.
    if (interrupted && fromFile && !options.restart && saved->program == *fromFile) {
        prepared.resume = true;
        prepared.notice = QStringLiteral("Reprise du programme %1 (--restart le recommence au "
                                         "segment 1).")
                                  .arg(where());
        return prepared;
    }
    // From here nothing is resumed; only the notice is chosen. With --resume it says why, either
    // the error from reading the saved run or that there was none, and a --program file is still
    // started below.
    if (options.resume)
        prepared.notice = savedError.isEmpty()
                ? QStringLiteral("Aucun programme interrompu à reprendre.")
                : savedError;
    else if (interrupted && options.file.isEmpty())
        prepared.notice = QStringLiteral("Le programme %1 a été interrompu ; --resume le "
                                         "reprend.")
                                  .arg(where());
    else if (interrupted)
        prepared.notice = QStringLiteral("Le programme %1, interrompu, est remplacé par celui "
                                         "de %2.")
                                  .arg(where(), options.file);

    // Without a file, program stays empty and resume false, which runLoggerProgram takes as
    // nothing to run.
    if (fromFile) {
        prepared.program = fromFile;
        prepared.file = options.file;
    }
    return prepared;
}

// Resuming wins if both are set. The start command captures copies of the program and the file
// name, because it runs after this function has returned and prepared may be gone.
bool runLoggerProgram(const PartHandle<ProgramPart> &part, const LoggerProgram &prepared)
{
    if (!prepared.resume && !prepared.program)
        return false;
    // Taken by the first cycle, where the process value is known.
    if (prepared.resume)
        part.command([](ProgramPart &p) { p.resumeSaved(); });
    else
        part.command([program = *prepared.program, file = prepared.file](ProgramPart &p) {
            p.startProgram(program, file);
        });
    return true;
}
