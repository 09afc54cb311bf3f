#pragma once

#include "program/executor.h"
#include "program/program.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The run of a program as it is kept in the data folder, so that a restart
// of the PC loses nothing: the program itself (its file may change or go
// away meanwhile), where it stands and whether it still runs.
namespace program {

inline const QString savedRunPath = QStringLiteral("data/programme_en_cours.json");

struct SavedRun
{
    QString file; // the program file it was started from, for people
    Program program;
    RunState state;
    bool stopped = false; // the operator stopped it
    // Its end action went to the controller; saved before the writes, so a
    // kill between them leaves the action to the restart.
    bool endDone = false;
    QDateTime savedAt; // the wall clock: a restart's break is measured from it
    std::optional<double> processValue; // °C measured when it was saved

    // It was neither finished nor stopped: a restart may take it up again.
    bool interrupted() const { return !stopped && (!state.ended || !endDone); }
    bool operator==(const SavedRun &) const = default;
};

QByteArray toJson(const SavedRun &run);
std::optional<SavedRun> savedRunFromJson(const QByteArray &json, QString *error);

// Replaces the file atomically and syncs it to the disk; false with a
// French message.
bool saveRun(const SavedRun &run, const QString &path, QString *error);
// Nothing, without a message, when no run was saved there.
std::optional<SavedRun> loadRun(const QString &path, QString *error);

} // namespace program
