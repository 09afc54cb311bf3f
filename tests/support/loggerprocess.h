#pragma once

// The logger run as a process by its tests: the quick build, whose cycles
// come once a second for "--delay 5", and what its runs leave behind.
#include "link/modbus.h"
#include "program/savedrun.h"
#include "sim/controllermodel.h"

#include <QDir>
#include <QProcess>

#include <optional>

namespace loggerprocess {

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

} // namespace loggerprocess
