/*
 * Turns a run record into the text of run.json and back, and names and finds the run folders.
 * toJson and fromJson share their keys as plain strings, so a key changed in one must change in
 * the other. load and save put the file access around them. latestRun and openRunOf go through the
 * folders from the last name to the first, which relies on folderNameFor putting the start time in
 * front.
 */
#include "record/runrecord.h"

#include "acquisition/datafiles.h"
#include "acquisition/durable.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace runrecord {

namespace {

// An end not reached yet is an invalid time and is written as null. timeOf reads null, or a key
// that is absent, as an empty string and so as an invalid time again.
QJsonValue timeValue(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(datafiles::isoTime(t)) : QJsonValue(QJsonValue::Null);
}

QDateTime timeOf(const QJsonValue &v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODate);
}

// fromJson reads the pair by position: first line, then last line.
QJsonArray lines(qint64 first, qint64 last)
{
    return QJsonArray{first, last};
}

} // namespace

QByteArray toJson(const RunRecord &r)
{
    QJsonArray segments;
    // Segments are numbered from 1 in the file and from 0 in memory: index 0 is written as 1, and
    // fromJson takes the 1 off again.
    for (const SegmentRecord &s : r.segments)
        segments.append(QJsonObject{{"segment", qint64(s.index + 1)},
                                    {"debut", timeValue(s.start)},
                                    {"fin", timeValue(s.end)},
                                    {"depart", s.startValue}});
    QJsonArray held;
    for (const Interval &i : r.held)
        held.append(QJsonObject{{"debut", timeValue(i.from)}, {"fin", timeValue(i.to)}});
    QJsonArray breaks;
    // The duration is there for whoever reads the file; fromJson uses the two times and ignores
    // it.
    for (const Break &b : r.breaks)
        breaks.append(QJsonObject{{"arret", timeValue(b.stopped)},
                                  {"reprise", timeValue(b.resumed)},
                                  {"duree_s", b.stopped.secsTo(b.resumed)}});
    QJsonArray spans;
    for (const Span &s : r.spans)
        spans.append(QJsonObject{{"log", s.log},
                                 {"lignes_log", lines(s.firstLogLine, s.lastLogLine)},
                                 {"journal", s.journal},
                                 {"lignes_journal", lines(s.firstJournalLine, s.lastJournalLine)}});
    const QJsonObject json{
            {"format", 1},
            {"programme", r.program},
            {"fichier_programme", r.programSource},
            {"debut", timeValue(r.start)},
            {"fin", timeValue(r.end)},
            {"resultat", r.result},
            {"four", fourconfig::toJson(r.identification)},
            {"charge", r.load.charge},
            {"lot", r.load.lot},
            {"operateur", r.load.operatorName},
            {"non_lu", QJsonArray::fromStringList(r.notRead)},
            {"incomplet", QJsonArray::fromStringList(r.incomplete)},
            {"segments", segments},
            {"maintien", held},
            {"interruptions", breaks},
            {"fichiers", spans},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

std::optional<RunRecord> fromJson(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // Text that does not parse gives a document that is not an object, so this one test covers
    // broken JSON as well as a wrong top level.
    if (!doc.isObject()) {
        *error = QStringLiteral("run.json n'est pas un objet JSON (%1)")
                         .arg(parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject json = doc.object();
    // A missing format reads as 0 and is refused like an unknown one.
    if (json.value("format").toInt() != 1) {
        *error = QStringLiteral("run.json : format inconnu");
        return std::nullopt;
    }
    // From here a missing key gives an empty text, an empty list or 0 without an error; the start
    // alone is required.
    RunRecord r;
    r.program = json.value("programme").toString();
    r.programSource = json.value("fichier_programme").toString();
    r.start = timeOf(json.value("debut"));
    r.end = timeOf(json.value("fin"));
    r.result = json.value("resultat").toString();
    r.identification = fourconfig::fromJson(json.value("four").toObject());
    r.load = {json.value("charge").toString(), json.value("lot").toString(),
              json.value("operateur").toString()};
    for (const QJsonValue &v : json.value("non_lu").toArray())
        r.notRead.append(v.toString());
    for (const QJsonValue &v : json.value("incomplet").toArray())
        r.incomplete.append(v.toString());
    for (const QJsonValue &v : json.value("segments").toArray()) {
        const QJsonObject o = v.toObject();
        r.segments.append({qsizetype(o.value("segment").toInteger() - 1), timeOf(o.value("debut")),
                           timeOf(o.value("fin")), o.value("depart").toDouble()});
    }
    for (const QJsonValue &v : json.value("maintien").toArray())
        r.held.append({timeOf(v.toObject().value("debut")), timeOf(v.toObject().value("fin"))});
    for (const QJsonValue &v : json.value("interruptions").toArray())
        r.breaks.append(
                {timeOf(v.toObject().value("arret")), timeOf(v.toObject().value("reprise"))});
    for (const QJsonValue &v : json.value("fichiers").toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonArray log = o.value("lignes_log").toArray();
        const QJsonArray journal = o.value("lignes_journal").toArray();
        // A missing pair reads as 0 and 0, the value that stands for no lines yet.
        r.spans.append({o.value("log").toString(), log.at(0).toInteger(), log.at(1).toInteger(),
                        o.value("journal").toString(), journal.at(0).toInteger(),
                        journal.at(1).toInteger()});
    }
    // The report counts its seconds from the start, so a record without one is of no use to it.
    if (!r.start.isValid()) {
        *error = QStringLiteral("run.json : début du cycle absent");
        return std::nullopt;
    }
    return r;
}

QString folderNameFor(const QDateTime &start, const QString &program)
{
    QString name;
    // The decomposed form splits an accented letter into the letter and a mark, and the mark is
    // dropped. "Trempé à 500 °C" becomes "Trempe_a_500_C": the space and the degree sign together
    // give a single '_'.
    for (const QChar c : program.normalized(QString::NormalizationForm_D)) {
        if (c.isMark())
            continue;
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            name += c;
        else if (!name.endsWith(QLatin1Char('_')))
            name += QLatin1Char('_');
        // Each pass adds at most one character, so the name stops at exactly 60 and cannot pass
        // it.
        if (name.size() >= 60)
            break;
    }
    // The ends are trimmed after the loop, because the cut at 60 can also leave a '_' last.
    while (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    if (name.isEmpty())
        name = QStringLiteral("programme");
    // The start goes first so that sorting by name sorts by time.
    return start.toString(datafiles::fileNameStampPattern) + QLatin1Char('_') + name;
}

std::optional<RunRecord> load(const QString &folder, QString *error)
{
    // At most 4 MiB are accepted, so an oversized file is not loaded whole.
    const settingsfile::ReadResult read
            = settingsfile::readBounded(QDir(folder).filePath(recordFile), 4 * 1024 * 1024);
    // A failed read that gives no text of its own is reported as a folder without run.json.
    if (!read.ok()) {
        *error = read.error.isEmpty() ? QStringLiteral("%1 : pas de run.json").arg(folder)
                                      : read.error;
        return std::nullopt;
    }
    return fromJson(read.bytes, error);
}

bool save(const RunRecord &record, const QString &folder, QString *error)
{
    const QString path = QDir(folder).filePath(recordFile);
    // mkpath also succeeds when the folder is already there, as it is at each save after the
    // first.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("impossible de créer le dossier %1").arg(folder);
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes beside the target and commit renames it into place, so a write that fails
    // leaves the previous run.json whole. The directory is synced last because it is the rename
    // that has to reach the disk. A failed sync is reported as a failure although the new file is
    // then in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson(record)) < 0 || !file.commit()
        || !durable::syncDirectoryOf(path)) {
        *error = QStringLiteral("impossible d'écrire %1 (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString latestRun(const QString &runs)
{
    QStringList names = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The folder's name begins with its start, so the last is the newest.
    while (!names.isEmpty()) {
        const QString folder = QDir(runs).filePath(names.takeLast());
        // A folder without run.json is passed over for the next older one; with none left the
        // result is empty.
        if (QFile::exists(QDir(folder).filePath(recordFile)))
            return folder;
    }
    return {};
}

QString openRunOf(const QString &program, const QString &runs)
{
    QStringList names = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    while (!names.isEmpty()) {
        const QString folder = QDir(runs).filePath(names.takeLast());
        QString error;
        const std::optional<RunRecord> r = load(folder, &error);
        // A record that does not load is skipped and its error dropped. The program is matched by
        // name, and the newest match wins. Each folder passed on the way has its run.json parsed.
        if (r && r->program == program && r->result == resultRunning)
            return folder;
    }
    return {};
}

} // namespace runrecord
