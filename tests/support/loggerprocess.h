#pragma once

// The logger run as a process by its tests: the quick build, whose cycles
// come once a second for "--delay 5", and what its runs leave behind.
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/controllermodel.h"

#include "support/scratchfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

#include <csignal>

namespace loggerprocess {

inline const QString realLogger = QStringLiteral(KOLVANE_LOGGER);
// One second of --delay is 200 ms there: "--delay 5" cycles once a second.
inline const QString quickLogger = QStringLiteral(KOLVANE_QUICK_LOGGER);

struct Run
{
    int exitCode = -1;
    QString err;
};

// Runs the logger in folder with arguments; it is stopped after stopAfterMs
// if it is still running (0: wait for it to end by itself).
inline Run runLogger(const QString &folder, const QStringList &arguments, int stopAfterMs = 0)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(quickLogger, arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (stopAfterMs > 0 && !process.waitForFinished(stopAfterMs))
        process.terminate();
    process.waitForFinished(15000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// Reads what the saved run says, or nothing yet.
inline std::optional<program::SavedRun> savedRun(const QString &folder)
{
    QString error;
    return program::loadRun(QDir(folder).filePath(program::savedRunPath), &error);
}

// The values the simulator accepted for p, between its times from and to.
inline QList<double> valuesOf(const QList<ControllerModel::JournalEntry> &journal,
                              modbus::Parameter p, double from = 0.0, double to = 1e18)
{
    QList<double> values;
    for (const ControllerModel::JournalEntry &entry : journal)
        if (entry.firstRegister == modbus::registerOf(p) && entry.time >= from && entry.time < to)
            values.append(entry.value);
    return values;
}

// The lines of a process's output, without the empty one after the last.
inline QStringList lines(const QByteArray &bytes)
{
    QStringList out = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.constLast().isEmpty())
        out.removeLast();
    return out;
}

// The only log of a folder's data/, or what is wrong.
inline QString logText(const QString &folder)
{
    const QStringList logs = acquisitionLogs(folder + QStringLiteral("/data"));
    if (logs.size() != 1)
        return QStringLiteral("<%1 logs>").arg(logs.size());
    return QString::fromLocal8Bit(readBytes(folder + QStringLiteral("/data/") + logs.first()));
}

// A logger started in a folder of its own, its output gathered as it comes.
struct LoggerProcess
{
    QString path;
    QTemporaryDir folder;
    QProcess process;
    QByteArray out;
    QByteArray err;

    // Connected first, so that any later slot finds what came in out or err.
    explicit LoggerProcess(QString program = realLogger) : path(std::move(program))
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
    }
    void start(const QStringList &arguments)
    {
        process.setWorkingDirectory(folder.path());
        process.start(path, arguments);
    }
    // Runs to its end; false when it does not end in time.
    bool finish(int ms = 5000)
    {
        const bool ended = process.waitForFinished(ms);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended;
    }
    QString stdoutText() const { return QString::fromUtf8(out); }
    QString stderrText() const { return QString::fromUtf8(err); }
    qsizetype outLines() const { return out.count('\n'); }
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }
};

} // namespace loggerprocess
