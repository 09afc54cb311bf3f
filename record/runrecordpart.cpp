/*
 * Keeps the record of the program's current run and starts the report tool once the run is over.
 * runBegun creates a record or takes one up again, statusChanged moves its segments and holds
 * along, linesWritten extends the line range of its last span, and close ends it. Finished folders
 * wait in m_toReport and messages in m_toSay until afterReading, which also does the regular
 * saves. m_record is empty between runs: close, save and beginSpan need it set, so their callers
 * see to that first.
 */
#include "record/runrecordpart.h"

#include "acquisition/datafiles.h"
#include "acquisition/journal.h"
#include "program/executor.h"
#include "record/fourconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

using namespace runrecord;

namespace {

const QString kind = QStringLiteral("dossier");
// run.json is kept up to date at each change, and at least this often.
constexpr qint64 saveEverySeconds = 60;

QString quoted(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : QStringLiteral("« %1 »").arg(text);
}

QString identificationText(const fourconfig::Identification &id)
{
    QStringList parts;
    // simplified removes the gap an empty half leaves: with no name and number 3, "four  3"
    // becomes "four 3".
    if (!id.name.isEmpty() || !id.number.isEmpty())
        parts << QStringLiteral("four %1 %2").arg(id.name, id.number).simplified();
    if (!id.location.isEmpty())
        parts << id.location;
    if (!id.controller.isEmpty())
        parts << QStringLiteral("régulateur %1").arg(id.controller);
    if (!id.thermocouple.isEmpty())
        parts << QStringLiteral("thermocouple %1").arg(id.thermocouple);
    if (id.calibrated.isValid())
        parts << QStringLiteral("étalonné le %1").arg(id.calibrated.toString("dd/MM/yyyy"));
    if (id.calibrationDue.isValid())
        parts << QStringLiteral("échéance %1").arg(id.calibrationDue.toString("dd/MM/yyyy"));
    // With nothing filled in the text is empty, and runBegun then leaves the identification line
    // out.
    return parts.join(QStringLiteral(", "));
}

} // namespace

RunRecordPart::RunRecordPart(QString runsFolder, QObject *parent)
    : SessionPart(parent), m_runs(std::move(runsFolder)), m_reportTool(defaultReportTool())
{
    // Lets a Load travel as the argument of a queued connection.
    qRegisterMetaType<runrecord::Load>();
}

QString RunRecordPart::defaultReportTool()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("kolvane-rapport.exe");
#else
    const QString name = QStringLiteral("kolvane-rapport");
#endif
    // Looked for beside the running program, whatever the working directory is.
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

void RunRecordPart::follow(ProgramPart *program)
{
    // Direct connections run these slots inside the emit, so the record is up to date before the
    // program part goes on.
    connect(program, &ProgramPart::runBegun, this, &RunRecordPart::runBegun, Qt::DirectConnection);
    connect(program, &ProgramPart::statusChanged, this, &RunRecordPart::statusChanged,
            Qt::DirectConnection);
}

void RunRecordPart::setLoad(const Load &load)
{
    // Copied into a record when runBegun creates it; a run already recorded keeps the load it
    // began with.
    m_load = load;
}

void RunRecordPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                       SessionActions &actions)
{
    Q_UNUSED(actions);
    m_log = logFileName;
    m_journal = journal::pathFor(logFileName);
    // The program goes on through a new start of the acquisition: the time
    // between is a break of the same run.
    if (m_record) {
        // The break starts at the last moment the run was seen, which statusChanged and
        // afterReading keep current.
        m_record->breaks.append({m_lastSeen, start});
        // beginSpan takes its names from m_log and m_journal, so both are set by now.
        beginSpan();
        m_dirty = true;
    }
}

void RunRecordPart::acquisitionStopped(SessionActions &actions)
{
    Q_UNUSED(actions);
    // New line numbers do not mark the record dirty, so this save is what keeps those written
    // since the last one.
    if (m_record)
        save();
}

void RunRecordPart::linesWritten(const QString &path, const QStringList &lines)
{
    // Lines are counted per file even with no run open, so that a run beginning later knows where
    // its own lines are. After 10 lines, a batch of 2 makes count 12: the span's first line is 12
    // - 2 + 1 = 11 and its last is 12.
    const qint64 count = (m_lines[path] += lines.size());
    if (!m_record || m_record->spans.isEmpty())
        return;
    // Earlier spans are finished; only the last one grows.
    Span &span = m_record->spans.last();
    if (path == m_log) {
        if (span.firstLogLine == 0)
            span.firstLogLine = count - lines.size() + 1;
        span.lastLogLine = count;
    } else if (path == m_journal) {
        if (span.firstJournalLine == 0)
            span.firstJournalLine = count - lines.size() + 1;
        span.lastJournalLine = count;
    }
}

void RunRecordPart::beginSpan()
{
    // Bare file names, which the report looks up in the data folder. The zeros mean no line yet,
    // and linesWritten replaces them at the first batch.
    m_record->spans.append(
            {QFileInfo(m_log).fileName(), 0, 0, QFileInfo(m_journal).fileName(), 0, 0});
}

// Ends the runs still marked "en cours" on the disk and returns the folders it could save. Their
// open segments and holds get the same end as the run.
QStringList RunRecordPart::abandonOpenRuns(const QString &runs, const QDateTime &when)
{
    QStringList closed;
    const QStringList names = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString folder = QDir(runs).filePath(name);
        QString error;
        std::optional<RunRecord> r = load(folder, &error);
        if (!r || r->result != resultRunning)
            continue;
        r->result = resultAbandoned;
        r->end = when;
        for (SegmentRecord &s : r->segments)
            if (!s.end.isValid())
                s.end = when;
        for (Interval &i : r->held)
            if (!i.to.isValid())
                i.to = when;
        // Qualified because the member save hides the function. A folder that cannot be written is
        // not returned, so no report is asked for, and it still counts as open at the next call.
        if (runrecord::save(*r, folder, &error))
            closed << folder;
    }
    return closed;
}

void RunRecordPart::runBegun(const program::SavedRun &run, bool resumed)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!resumed) {
        // The current run is closed and saved first; otherwise abandonOpenRuns would find it still
        // "en cours" and put its folder in the queue a second time.
        if (m_record)
            close(resultAbandoned, now);
        m_toReport += abandonOpenRuns(m_runs, now);
    }
    m_program = run.program;
    // A write failure of the run before must not colour this one: close makes no report while the
    // flag is set.
    m_failing = false;

    // Only a resumed run looks for an open folder; a fresh start gets a record of its own.
    QString folder = resumed ? openRunOf(run.program.name, m_runs) : QString();
    QString error;
    std::optional<RunRecord> record = folder.isEmpty() ? std::nullopt : load(folder, &error);
    if (record) {
        // The same run, taken up again: the program stood still since its
        // last save.
        const QDateTime stopped = run.savedAt.isValid() ? run.savedAt : m_lastSeen;
        record->breaks.append({stopped, now});
        // A hold open at the stop ends there, so the standstill counts as a break and not also as
        // a hold. statusChanged opens a new one if the program still waits.
        if (!record->held.isEmpty() && !record->held.last().to.isValid())
            record->held.last().to = stopped;
    } else {
        record = RunRecord{};
        record->program = run.program.name;
        record->programSource = run.file;
        record->start = now;
        record->load = m_load;
        const fourconfig::ReadResult four = fourconfig::load();
        record->identification = four.identification;
        record->notRead = four.errors;
        // No folder could be taken up, so the record begins in the middle of the program and says
        // so. The segment is shown counted from 1.
        if (resumed)
            record->incomplete << QStringLiteral("Cycle repris au segment %1 sans dossier de son "
                                                 "début.")
                                          .arg(run.state.segment + 1);
        // The first entry starts now, at the current segment, from the setpoint that segment began
        // with. Later entries build on it.
        record->segments.append({run.state.segment, now, {}, run.state.segmentStart});
        folder = QDir(m_runs).filePath(folderNameFor(now, run.program.name));
        say(QStringLiteral("Charge %1, lot %2, opérateur %3.")
                    .arg(quoted(m_load.charge), quoted(m_load.lot), quoted(m_load.operatorName)));
        const QString id = identificationText(four.identification);
        if (!id.isEmpty())
            say(QStringLiteral("Identification : %1.").arg(id));
        for (const QString &e : four.errors)
            say(QStringLiteral("Non lu : %1").arg(e));
    }
    // Checked for a run taken up again as well, against the identification in its own record.
    const QString due = fourconfig::dueWarning(record->identification, now.date());
    if (!due.isEmpty())
        say(due);
    m_record = record;
    m_folder = folder;
    m_lastSeen = now;
    beginSpan();

    // The program as it runs, whatever becomes of its file.
    QDir().mkpath(folder);
    QSaveFile file(QDir(folder).filePath(programFile));
    // As with run.json, a write that fails leaves an earlier programme.json of the folder
    // untouched.
    if (!(file.open(QIODevice::WriteOnly) && file.write(program::toJson(run.program)) >= 0
          && file.commit())) {
        m_record->incomplete << QStringLiteral("programme.json non écrit");
        say(QStringLiteral("Dossier de traitement incomplet : impossible d'écrire %1.")
                    .arg(file.fileName()));
        m_failing = true;
    }
    save();
}

void RunRecordPart::statusChanged(const program::RunStatus &status)
{
    if (!m_record)
        return;
    m_lastSeen = status.when;
    QList<SegmentRecord> &segments = m_record->segments;
    // Segments move forward only; a status with a lower number changes nothing here.
    if (!segments.isEmpty() && status.segment != segments.last().index
        && status.segment > segments.last().index) {
        double value = segments.last().startValue;
        // Several segments can pass between two statuses. Going from 2 to 4, the first turn ends 2
        // and opens 3, the second ends 3 at the same instant and opens 4. Each start value is the
        // end value of the segment before, so none can be left out.
        for (qsizetype i = segments.last().index; i < status.segment; ++i) {
            const program::Segment &s = program::segmentAt(m_program, i);
            value = program::endValueOf(s, value);
            segments.last().end = status.when;
            if (i + 1 <= status.segment)
                segments.append({i + 1, status.when, {}, value});
        }
        m_dirty = true;
    }
    // Waiting because the link is down is not a hold of the program's holdback and is left out.
    const bool held
            = status.active && status.state == QStringLiteral("en attente") && !status.linkHeld;
    const bool open = !m_record->held.isEmpty() && !m_record->held.last().to.isValid();
    // Acts on a change only: a hold that lasts over many statuses stays one interval.
    if (held && !open) {
        m_record->held.append({status.when, {}});
        m_dirty = true;
    } else if (!held && open) {
        m_record->held.last().to = status.when;
        m_dirty = true;
    }
    // Any other inactive state leaves the record open, so a resume can still take it up.
    if (!status.active) {
        if (status.state == QStringLiteral("terminé"))
            close(resultEnded, status.when);
        else if (status.state == QStringLiteral("arrêté"))
            close(resultStopped, status.when);
    }
}

void RunRecordPart::close(const QString &result, const QDateTime &when)
{
    m_record->result = result;
    m_record->end = when;
    for (SegmentRecord &s : m_record->segments)
        if (!s.end.isValid())
            s.end = when;
    for (Interval &i : m_record->held)
        if (!i.to.isValid())
            i.to = when;
    // Saved while m_record is still there. The folder is copied and the record dropped before the
    // signal, so whatever runClosed sets off finds no run open here.
    save();
    const QString folder = m_folder;
    m_record.reset();
    emit runClosed(folder);
    // Tells how the save just above went, since save sets the flag each time.
    if (m_failing) {
        say(QStringLiteral("Cycle %1 : dossier de traitement %2 incomplet, pas de rapport.")
                    .arg(result, folder));
        return;
    }
    say(QStringLiteral("Cycle %1 : dossier %2, rapport %3.")
                .arg(result, folder, QDir(folder).filePath(reportFile)));
    // Made once the cycle's reading is in the log: the run ended with it.
    m_toReport.append(folder);
}

void RunRecordPart::save()
{
    QString error;
    const bool ok = runrecord::save(*m_record, m_folder, &error);
    // After a failure the record stays dirty, so afterReading tries again at the next reading
    // instead of waiting out the interval.
    m_dirty = !ok;
    m_savedAt = m_lastSeen;
    // Said when the state changes, not at each try: once when writing starts to fail and once when
    // it works again.
    if (!ok && !m_failing)
        say(QStringLiteral("Dossier de traitement incomplet : %1 ; l'acquisition et le "
                           "programme continuent.")
                    .arg(error));
    if (ok && m_failing)
        say(QStringLiteral("Dossier de traitement de nouveau écrit : %1.").arg(m_folder));
    m_failing = !ok;
}

void RunRecordPart::afterReading(const CycleContext &context, const Reading &reading,
                                 SessionActions &actions)
{
    Q_UNUSED(reading);
    // The queue is emptied before the loop, so a folder whose report does not start is not tried
    // again.
    for (const QString &folder : std::exchange(m_toReport, {})) {
        QString error;
        if (!startReport(m_reportTool, folder, &error))
            say(error);
    }
    for (const QString &text : std::exchange(m_toSay, {}))
        actions.event(kind, text);
    // Saves on a change, when nothing was saved yet, or after 60 s. With a reading every 7 s, the
    // one at 56 s does not save and the one at 63 s does.
    if (m_record
        && (m_dirty || !m_savedAt.isValid()
            || m_savedAt.secsTo(context.when) >= saveEverySeconds)) {
        // Set before save, which copies it into m_savedAt as the start of the next interval.
        m_lastSeen = context.when;
        save();
    }
}

bool RunRecordPart::startReport(const QString &tool, const QString &folder, QString *error)
{
    // Checked beforehand so that the message can name the missing tool and the command that makes
    // the report by hand.
    if (!QFileInfo(tool).isExecutable()) {
        *error = QStringLiteral("Rapport non fait : %1 introuvable ; « kolvane-rapport %2 » le "
                                "fera.")
                         .arg(tool, folder);
        return false;
    }
    // A process of its own: the report's drawing needs a GUI library the
    // logger does not load, and takes time the cycles must not wait for.
    QProcess process;
    process.setProgram(tool);
    // An absolute path means the same folder whatever directory the tool works in.
    process.setArguments({QDir(folder).absolutePath()});
    // Not on the logger's own output: its lines are the readings.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Detached, the tool outlives both this object and the logger. Success means that it started,
    // not that the report is made.
    if (!process.startDetached()) {
        *error = QStringLiteral("Rapport non fait : %1 ne démarre pas ; « kolvane-rapport %2 » "
                                "le fera.")
                         .arg(tool, folder);
        return false;
    }
    return true;
}
