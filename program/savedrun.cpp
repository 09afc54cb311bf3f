/*
 * Turns a run into compact JSON and back, and keeps that JSON in one file on the disk. saveRun()
 * serialises with toJson() and replaces the file through a temporary one, so that a failed write
 * leaves the earlier state readable. loadRun() reads a bounded number of bytes and hands them to
 * savedRunFromJson(), which checks the format, the program and the segment index before a SavedRun
 * goes out. Failures come back as a false or empty result with a French message in *error, except
 * for a missing file, which sets none.
 */
#include "program/savedrun.h"

#include "acquisition/durable.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStorageInfo>

namespace program {

// savedRunFromJson() looks these keys up by the same names. A key changed on one side alone would
// mostly raise no error: the field would quietly come back as its default, 0 or false.
QByteArray toJson(const SavedRun &run)
{
    const QJsonObject state{
            {QStringLiteral("segment"), qint64(run.state.segment)},
            {QStringLiteral("depart"), run.state.segmentStart},
            {QStringLiteral("temps_segment"), run.state.timeInSegment},
            {QStringLiteral("temps_maintien"), run.state.timeHeld},
            {QStringLiteral("en_attente"), run.state.held},
            {QStringLiteral("attente_s"), run.state.holdSeconds},
            {QStringLiteral("maintien_depasse"), run.state.overrun},
            {QStringLiteral("maintien_leve"), run.state.holdLifted},
            {QStringLiteral("abandonne"), run.state.abandoned},
            {QStringLiteral("fin_appliquee"), run.endDone},
            {QStringLiteral("suspendu"), run.state.suspended},
            {QStringLiteral("termine"), run.state.ended},
            {QStringLiteral("arrete"), run.stopped},
    };
    // The program's JSON is parsed again so that it nests as an object, not as one escaped string.
    QJsonObject root{
            {QStringLiteral("format"), 1},
            {QStringLiteral("fichier"), run.file},
            {QStringLiteral("enregistre"), run.savedAt.toString(Qt::ISODateWithMs)},
            {QStringLiteral("programme"),
             QJsonDocument::fromJson(program::toJson(run.program)).object()},
            {QStringLiteral("etat"), state},
    };
    // The key is left out when nothing was measured, so that reading can tell "no measure" from 0
    // °C.
    if (run.processValue)
        root.insert(QStringLiteral("mesure"), *run.processValue);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<SavedRun> savedRunFromJson(const QByteArray &json, QString *error)
{
    // Malformed JSON gives an empty object here, whose missing "format" reads as 0 and is refused
    // below.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonObject state = root.value(QStringLiteral("etat")).toObject();
    // Checked against the instrument's limits when it started; any the
    // settings may say now would not make the saved run less readable.
    const ParseResult parsed
            = parse(QJsonDocument(root.value(QStringLiteral("programme")).toObject()).toJson(),
                    SetpointLimits{SetpointLimits::lowest, SetpointLimits::highest});
    if (root.value(QStringLiteral("format")).toInt() != 1 || !parsed.program
        || !state.value(QStringLiteral("segment")).isDouble()) {
        *error = QStringLiteral("L'état du programme en cours est illisible%1.")
                         .arg(parsed.error.isEmpty() ? QString()
                                                     : QStringLiteral(" (%1)").arg(parsed.error));
        return std::nullopt;
    }
    SavedRun run;
    run.file = root.value(QStringLiteral("fichier")).toString();
    run.savedAt = QDateTime::fromString(root.value(QStringLiteral("enregistre")).toString(),
                                        Qt::ISODateWithMs);
    run.program = *parsed.program;
    run.state.segment = state.value(QStringLiteral("segment")).toInteger();
    run.state.segmentStart = state.value(QStringLiteral("depart")).toDouble();
    run.state.timeInSegment = state.value(QStringLiteral("temps_segment")).toDouble();
    run.state.timeHeld = state.value(QStringLiteral("temps_maintien")).toDouble();
    run.state.held = state.value(QStringLiteral("en_attente")).toBool();
    run.state.holdSeconds = state.value(QStringLiteral("attente_s")).toDouble();
    run.state.overrun = state.value(QStringLiteral("maintien_depasse")).toBool();
    run.state.holdLifted = state.value(QStringLiteral("maintien_leve")).toBool();
    run.state.abandoned = state.value(QStringLiteral("abandonne")).toBool();
    // Without this key the end counts as done, so an ended run is then not seen as interrupted.
    run.endDone = state.value(QStringLiteral("fin_appliquee")).toBool(true);
    if (root.value(QStringLiteral("mesure")).isDouble())
        run.processValue = root.value(QStringLiteral("mesure")).toDouble();
    run.state.suspended = state.value(QStringLiteral("suspendu")).toBool();
    run.state.ended = state.value(QStringLiteral("termine")).toBool();
    run.stopped = state.value(QStringLiteral("arrete")).toBool();
    // An index equal to the number of segments is accepted: with 4 segments, 0 to 4 pass and 5 is
    // refused.
    if (run.state.segment < 0 || run.state.segment > run.program.segments.size()) {
        *error = QStringLiteral(
                "L'état du programme en cours désigne un segment qui n'existe pas.");
        return std::nullopt;
    }
    return run;
}

bool saveRun(const SavedRun &run, const QString &path, QString *error)
{
    const QByteArray bytes = toJson(run);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a full disk fails the write itself: a buffered
    // write would fail only in the flush of commit(), which then renames an
    // empty file over the good one. commit() syncs the new file before the
    // rename; the folder's sync makes the rename last.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            && file.write(bytes) == bytes.size() && file.flush();
    // Read before cancelWriting() and commit(), which can put another error in its place.
    const QString reason = file.errorString();
    // After this, commit() drops the temporary file and leaves the existing one as it was.
    if (!written)
        file.cancelWriting();
    // commit() stands first so that it runs after a failed write too. If only the folder's sync
    // fails, the result is false although the new file is already in place.
    written = file.commit() && written && durable::syncDirectoryOf(path);
    if (written)
        return true;
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    // 4096 bytes of slack: for a state of 3000 bytes, less than 7096 free is reported as a full
    // disk.
    if (storage.isValid() && storage.bytesAvailable() < bytes.size() + 4096)
        *error = QStringLiteral("État du programme non enregistré : disque plein");
    else
        *error = QStringLiteral("État du programme non enregistré dans %1 : %2")
                         .arg(path, reason.isEmpty() ? file.errorString() : reason);
    return false;
}

std::optional<SavedRun> loadRun(const QString &path, QString *error)
{
    // Twice a program file's limit, as the state and the other fields come on top of the program.
    const settingsfile::ReadResult read = settingsfile::readBounded(path, 2 * maximumFileBytes);
    if (read.status == settingsfile::ReadResult::Status::Missing)
        return std::nullopt;
    if (!read.ok()) {
        *error = read.error;
        return std::nullopt;
    }
    return savedRunFromJson(read.bytes, error);
}

} // namespace program
