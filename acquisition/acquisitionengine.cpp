/*
 * Runs one acquisition over a controller link it does not own. A start reads every value once and
 * writes the log's first block; each runCycle() then sends the pending writes, takes a reading and
 * passes it to the log, the snapshot, the record and the signals. Reads are bracketed by
 * beginSequence() and trusted(), which swaps the whole reading for errors when replies cannot be
 * matched. The cycle count, steady origin and file names set at the start are shared by the later
 * steps, so they must be in place before the first journal line. A failed file write is reported
 * and the acquisition goes on.
 */
#include "acquisition/acquisitionengine.h"

#include "acquisition/datafiles.h"

namespace {

QString startTraceLabel(Field field)
{
    return labelsOf(field).name + QStringLiteral(" ==> ");
}

// Fills the numeric value of a mode's RequestResult, 1 for automatic and 2 otherwise. The link is
// given the mode itself, not this number.
double modeNumber(OperatingMode mode)
{
    return mode == OperatingMode::Automatic ? 1.0 : 2.0;
}

QString startText(const QString &portName)
{
    return QStringLiteral("Acquisition démarrée sur le port %1").arg(portName);
}

} // namespace

AcquisitionEngine::AcquisitionEngine(ControllerLink &link, QObject *parent)
    : QObject(parent), m_link(link)
{
    buildHighWordTable();
    connect(&m_link, &ControllerLink::notice, this, &AcquisitionEngine::trace);
    // The link can report a loss or a return at any moment, so these entries take the wall clock
    // as it is then, not the cycle's instant. Before the first start there is no journal name and
    // only the trace line goes out.
    connect(&m_link, &ControllerLink::lost, this, [this](const QString &reason) {
        emit trace(QStringLiteral("==> Liaison perdue avec le régulateur (%1)").arg(reason));
        writeJournal({m_clocks.wall(), m_cycleCount, journal::kind::linkLost,
                      QStringLiteral("Liaison perdue avec le régulateur (%1)").arg(reason)});
    });
    connect(&m_link, &ControllerLink::restored, this, [this](qint64 seconds) {
        emit trace(QStringLiteral("==> Liaison rétablie après %1 s").arg(seconds));
        writeJournal({m_clocks.wall(), m_cycleCount, journal::kind::linkRestored,
                      QStringLiteral("Liaison rétablie après %1 s").arg(seconds)});
    });
}

// stop() is not called here: a run that ends with the object gets no stop line in its journal and
// leaves the link as it stands.
AcquisitionEngine::~AcquisitionEngine() = default;

void AcquisitionEngine::buildHighWordTable()
{
    floatcodec::fillHighWordTable(m_highWordTable.data());
}

// Needs the table filled by the constructor. The detail lines go out before the pattern is
// returned, so they precede the write in writeValue().
quint32 AcquisitionEngine::encodeFloatWords(double value)
{
    const floatcodec::Encoding encoding
            = floatcodec::encodeFloatWords(m_highWordTable.data(), value);
    for (const QString &line : encoding.trace)
        emit detail(line);
    return encoding.pattern;
}

// The switch has no default, which lets a compiler point out a kind added later. Until it gets its
// own case, such a kind would take the output's wording.
QString AcquisitionEngine::writeFailureLine(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Mode:
        return QStringLiteral("==> Erreur d'écriture du mode de fonctionnement");
    case RequestKind::Setpoint:
        return QStringLiteral("==> Erreur d'écriture de la consigne");
    case RequestKind::Output:
        break;
    }
    return QStringLiteral("==> Erreur d'écriture de la puissance de sortie");
}

QString AcquisitionEngine::unansweredLine(RequestKind kind)
{
    return writeFailureLine(kind) + QStringLiteral(" : sans réponse du régulateur");
}

QString AcquisitionEngine::notSentLine(RequestKind kind)
{
    const QString what = kind == RequestKind::Mode ? QStringLiteral("du mode de fonctionnement")
            : kind == RequestKind::Setpoint        ? QStringLiteral("de la consigne")
                                                   : QStringLiteral("de la puissance de sortie");
    return QStringLiteral("==> Écriture %1 non envoyée : pas de liaison avec le régulateur")
            .arg(what);
}

// The running flag and the lock are settled before the signal, so a slot that starts again at once
// does not meet this attempt's lock.
void AcquisitionEngine::stopOnFailure(const QString &portName, const QString &reason)
{
    m_running = false;
    m_dataLock.reset();
    emit startFailed(portName, reason);
}

bool AcquisitionEngine::takeDataFolder()
{
    // A lock object is built only when none is kept. Those who change the folder or end a run drop
    // it, so the next start builds it from the path then in force.
    if (!m_dataLock)
        m_dataLock = std::make_unique<DataFolderLock>(m_lockPath.isEmpty() ? datafiles::lockPath
                                                                           : m_lockPath);
    switch (m_dataLock->acquire()) {
    case DataFolderLock::Result::Held:
        return true;
    case DataFolderLock::Result::Busy:
        return false;
    case DataFolderLock::Result::Unprotected:
        break;
    }
    // The acquisition runs as it would without a lock; each failed write
    // is reported as it happens.
    emit trace(QStringLiteral("==> Dossier data non protégé : ") + m_dataLock->reason());
    return true;
}

// The snapshot and lock paths follow the folder at once, the log's name only at the next start.
// The old lock is dropped because it was built for the previous path.
void AcquisitionEngine::setDataFolder(const QString &folder)
{
    m_dataFolder = folder;
    m_snapshotPath = folder + QStringLiteral("/data_2704_current.txt");
    m_lockPath = folder + QStringLiteral("/kolvane.lock");
    m_dataLock.reset();
}

bool AcquisitionEngine::start(const QString &portName)
{
    return startReading(portName, true);
}

bool AcquisitionEngine::startOnOpenLink(const QString &portName)
{
    return startReading(portName, false);
}

// With openPort false, the opening, the drain and the closing after a failure are left to the
// engine that owns the port; the rest of the start is the same for both callers.
bool AcquisitionEngine::startReading(const QString &portName, bool openPort)
{
    // A mute from an earlier run does not carry over, as the start's reading always goes to the
    // line.
    m_muted = false;
    QString reason;
    if (openPort) {
        emit trace(QStringLiteral("Ouverture du port de communication"));
        if (!m_link.open(portName, &reason)) {
            emit trace(QStringLiteral("==> Erreur de connexion"));
            stopOnFailure(portName, reason);
            return false;
        }
    }
    // The lock is taken before any file is named or opened, so a folder in use is left untouched.
    // Only a port opened by this call is closed again.
    if (!takeDataFolder()) {
        if (openPort)
            m_link.close();
        emit trace(QStringLiteral("==> Dossier data déjà utilisé par une autre acquisition"));
        stopOnFailure(portName, QStringLiteral("dossier data déjà utilisé"));
        return false;
    }
    // The drain: whatever the controller still had to say (a reply to another
    // master, a frame of the last run) is read and dropped before the first
    // request, within one first-byte bound.
    if (openPort)
        m_link.receiveFrame(240);
    if (m_station > 0)
        m_link.selectStation(m_station);

    m_cycleCount = 0;
    // Origin of the steady time: now() subtracts it, so the run's steady clock begins at 0.
    m_startSteadyMs = m_clocks.steadyMs();
    const QDateTime t = m_clocks.wall();
    m_startTime = t;
    m_instant = {t, 0};
    // The offset is wall minus steady, and steady is 0 here, so it is simply the wall time. If
    // both clocks then advance 60000 ms, the offset is unchanged and no jump is seen.
    m_wallOffsetMs = t.toMSecsSinceEpoch();
    m_logFileName = datafiles::logFileNameFor(t, m_dataFolder);
    m_journalFileName = journal::pathFor(m_logFileName);
    m_journal.open(m_journalFileName);
    m_journalFailureShown = false;
    // Sent before the first journal line, so the views know of the run before they receive its
    // lines.
    emit started(t, m_logFileName);
    writeJournal({t, 0, journal::kind::start, startText(portName)});

    // One appender stays open for the whole start block, so its lines are synced together by the
    // single finish() below.
    datafiles::LogAppender log(m_logFileName);
    emit trace(QStringLiteral("Date et heure de départ ==> ")
               + t.toString(datafiles::shownStampPattern));
    log.writeLine(datafiles::startLine(t));

    m_link.beginSequence();
    // The argument is evaluated first, so the replies are all in before trusted() ends the
    // sequence.
    const Reading reading = trusted(m_link.readAll());
    for (size_t i = 0; i < readOrder.size(); ++i) {
        const QString text = textOf(reading, readOrder[i]);
        emit trace(startTraceLabel(readOrder[i]) + text);
        log.writeLine(datafiles::startBlockLine(int(i), text));
    }

    emit readingTaken(t, 0, 0, reading);
    // Clears the record of an earlier run. The count, the elapsed time and the writes keep their
    // defaults, which are right for cycle 0.
    m_startRecord = {};
    m_startRecord.when = t;
    m_startRecord.reading = reading;
    m_startRecord.trusted = m_lastTrusted;
    log.writeLine(QString());
    log.writeLine(QString());
    log.writeLine(datafiles::headingsLine());
    log.writeLine(datafiles::dataLine(t, 0, textsOf(reading)));
    m_startRecord.logWritten = log.finish();
    if (m_startRecord.logWritten)
        emit linesWritten(m_logFileName, log.lines());
    writeDataFiles(m_startRecord.logWritten, t, reading);
    m_startRecord.link = m_link.status();
    m_startRecord.health = m_link.health();
    emit healthChanged(m_link.health());
    // Set once the start record is complete, because stop() does nothing while the flag is false.
    m_running = true;
    return true;
}

CycleInstant AcquisitionEngine::now() const
{
    return {m_clocks.wall(), m_clocks.steadyMs() - m_startSteadyMs};
}

CycleRecord AcquisitionEngine::runCycle(const PendingRequests &requests)
{
    return runCycle(requests, now());
}

// Compares the wall clock's offset with the last agreed one. With cycles 60000 ms apart, a clock
// put forward one hour raises the offset by 3600000, more than the interval, and is journaled as
// +01:00:00.
void AcquisitionEngine::watchWallClock(const CycleInstant &instant)
{
    // One interval is the steady time since the last cycle, a second at least.
    const qint64 interval = qMax<qint64>(1000, instant.monotonicMs - m_instant.monotonicMs);
    const qint64 offset = instant.wall.toMSecsSinceEpoch() - instant.monotonicMs;
    const std::optional<qint64> jump = cycleclock::wallJumpMs(m_wallOffsetMs, offset, interval);
    if (!jump)
        return;
    // The new offset becomes the reference, so the next cycle does not report the same jump again.
    m_wallOffsetMs = offset;
    const QString text = cycleclock::jumpText(*jump);
    emit trace(QStringLiteral("==> ") + text);
    writeJournal({instant.wall, m_cycleCount, journal::kind::clock, text});
}

// The writes come before the reading, so the reading is taken after the controller has had the
// cycle's requests. The instant is fixed by the caller and dates the log line, the snapshot and
// the requests alike.
CycleRecord AcquisitionEngine::runCycle(const PendingRequests &requests,
                                        const CycleInstant &instant)
{
    // Tried before anything is sent, so a link that comes back serves this cycle's writes as well
    // as its reading.
    m_link.reopenIfLost();
    if (m_station > 0)
        m_link.selectStation(m_station);
    // A muted cycle opens no sequence and, further down, skips trusted(), so the beginning and the
    // end stay paired.
    if (!m_muted)
        m_link.beginSequence();
    // Raised before the clock check and the writes, whose journal lines carry this cycle's number.
    ++m_cycleCount;
    // Must run before m_instant is replaced: the interval is measured from the previous cycle's
    // instant.
    watchWallClock(instant);
    m_instant = instant;
    const QDateTime now = instant.wall;
    // The steady clock's: a wall clock set back or forward moves no column
    // but the date.
    const qint64 elapsed = instant.monotonicMs / 1000;
    CycleRecord record;
    record.when = now;
    record.elapsedSeconds = elapsed;
    record.monotonicMs = instant.monotonicMs;
    record.cycle = m_cycleCount;
    // Lets report() add each write to this local record. The pointer is valid only while the
    // function runs.
    m_cycle = &record;

    if (requests.mode)
        report(now, writeMode(*requests.mode));
    if (requests.setpoint)
        report(now, writeSetpoint(*requests.setpoint));
    if (requests.output)
        report(now, writeOutput(*requests.output));

    // Cleared before the reading and before any return, so no pointer to the local record is left
    // behind. A write requested from a readingTaken slot is journaled but not added here by
    // report().
    m_cycle = nullptr;
    record.writesBeforeReading = int(record.writes.size());

    // A muted controller's row is a gap, as a silent one's always was.
    const Reading reading = m_muted ? Reading::allErrors() : trusted(m_link.readAll());
    record.reading = reading;
    record.trusted = m_muted || m_lastTrusted;
    // Cut short by the owner's end: its values are not the controller's.
    if (m_link.cancelled()) {
        // No log line, snapshot or readingTaken follows. logWritten stays false and the link
        // fields keep their defaults, while writes already made stay in the record and the
        // journal.
        record.interrupted = true;
        return record;
    }
    emit readingTaken(now, elapsed, m_cycleCount, reading);

    const QStringList lines{datafiles::dataLine(now, elapsed, textsOf(reading))};
    record.logWritten = datafiles::appendLines(m_logFileName, lines);
    if (record.logWritten)
        emit linesWritten(m_logFileName, lines);
    // Comes before watchJournal(), which reads the failure flag settled here to decide whether the
    // views can be told that all is written again.
    writeDataFiles(record.logWritten, now, reading);
    watchJournal(now);
    record.link = m_link.status();
    record.health = m_link.health();
    emit healthChanged(m_link.health());
    return record;
}

// The flag falls first, so a second call, even from a slot, does nothing. The stop line is written
// while the journal is open, and the lock goes only after the journal is closed.
void AcquisitionEngine::stop()
{
    if (!m_running)
        return;
    m_running = false;
    writeJournal({m_clocks.wall(), m_cycleCount, journal::kind::stop,
                  QStringLiteral("Acquisition arrêtée après %1 cycles").arg(m_cycleCount)});
    m_journal.close();
    if (m_closesLink)
        m_link.close();
    m_dataLock.reset();
    emit healthChanged(m_link.health());
    emit stopped();
}

// Only one argument counts: mode for a mode request, value for the two others.
RequestResult AcquisitionEngine::request(RequestKind kind, double value, OperatingMode mode)
{
    RequestResult result;
    switch (kind) {
    case RequestKind::Mode:
        result = writeMode(mode);
        break;
    case RequestKind::Setpoint:
        result = writeSetpoint(value);
        break;
    case RequestKind::Output:
        result = writeOutput(value);
        break;
    }
    // Set before report(), so the journal line and the signal both carry the mark.
    result.automatic = true;
    report(m_clocks.wall(), result);
    return result;
}

void AcquisitionEngine::journalEvent(const QString &kind, const QString &text)
{
    emit trace(QStringLiteral("==> ") + text);
    writeJournal({m_clocks.wall(), m_cycleCount, kind, text});
}

// A failure is announced once, then stays quiet until watchJournal() or a new start clears the
// flag. The event is signalled even when its line is still held.
void AcquisitionEngine::writeJournal(const journal::Event &event)
{
    if (m_journalFileName.isEmpty())
        return;
    // A line that finds no room waits in memory for the next cycle; the
    // views hear of it now, as of every line.
    if (m_journal.write(event) == JournalWriter::Result::Held && !m_journalFailureShown) {
        m_journalFailureShown = true;
        emit trace(datafiles::writeErrorLine(m_journalFileName)
                   + QStringLiteral(" : lignes du journal gardées en mémoire"));
        emit dataFileNotWritten(m_journalFileName);
    }
    announceJournalLines();
    emit journaled(event);
}

void AcquisitionEngine::announceJournalLines()
{
    // Held lines written late come here in the file's order, with the line
    // that counts them.
    const QStringList lines = m_journal.takeWritten();
    if (!lines.isEmpty())
        emit linesWritten(m_journalFileName, lines);
}

void AcquisitionEngine::watchJournal(const QDateTime &when)
{
    // retry() is called only while the journal is failing; a healthy journal passes straight
    // through.
    const bool written = !m_journal.isFailing() || m_journal.retry(when, m_cycleCount);
    announceJournalLines();
    if (!written) {
        emit trace(datafiles::writeErrorLine(m_journalFileName));
        emit dataFileNotWritten(m_journalFileName);
        return;
    }
    if (!m_journalFailureShown)
        return;
    m_journalFailureShown = false;
    emit trace(QStringLiteral("==> Journal de nouveau écrit : ") + m_journalFileName);
    // The all-clear waits for the data files too. writeDataFiles() makes the mirror check, so
    // whichever recovers last sends it.
    if (!m_dataFilesFailing)
        emit dataFilesWritten();
}

// The verdict is kept apart from the reading because a silent controller also gives nothing but
// errors. Both callers copy it into their record.
Reading AcquisitionEngine::trusted(const Reading &reading)
{
    // endSequence() watches the line for a frame nobody asked for: its cost
    // is that watch, the link's trailing quiet, at the end of every cycle.
    m_lastTrusted = m_link.endSequence();
    if (m_lastTrusted)
        return reading;
    // Some reply of the cycle answered another request; no value can be
    // told to be its own.
    return Reading::allErrors();
}

// The snapshot is tried even when the log failed. Failures are signalled each time but journaled
// only on a change: if cycles 5 and 6 fail and 7 succeeds, the journal gets an error at 5 and a
// recovery at 7.
void AcquisitionEngine::writeDataFiles(bool logWritten, const QDateTime &when,
                                       const Reading &reading)
{
    bool failed = false;
    if (!logWritten) {
        emit trace(datafiles::writeErrorLine(m_logFileName));
        emit dataFileNotWritten(m_logFileName);
        failed = true;
    }
    const QString snapshot = m_snapshotPath.isEmpty() ? datafiles::snapshotPath : m_snapshotPath;
    if (!datafiles::writeSnapshot(when, textsOf(reading), snapshot)) {
        emit trace(datafiles::writeErrorLine(snapshot));
        emit dataFileNotWritten(snapshot);
        failed = true;
    }
    if (m_dataFilesFailing && !failed) {
        // The status bar clears once the journal is written too.
        if (!m_journal.isFailing())
            emit dataFilesWritten();
        writeJournal({when, m_cycleCount, journal::kind::dataFile,
                      QStringLiteral("Fichiers de données de nouveau écrits")});
    }
    if (!m_dataFilesFailing && failed)
        writeJournal({when, m_cycleCount, journal::kind::dataFile,
                      QStringLiteral("Erreur d'écriture des fichiers de données")});
    // Updated last, since both tests above compare this outcome with the previous one.
    m_dataFilesFailing = failed;
}

// An outcome not named in these tests adds no trace line, yet it is journaled and signalled like
// the others.
void AcquisitionEngine::report(const QDateTime &when, const RequestResult &result)
{
    if (result.outcome == WriteOutcome::Rejected)
        emit trace(writeFailureLine(result.kind));
    else if (result.outcome == WriteOutcome::Unanswered)
        emit trace(unansweredLine(result.kind));
    else if (result.outcome == WriteOutcome::NoPort)
        emit trace(notSentLine(result.kind));
    writeJournal(journal::requestEvent(when, m_cycleCount, result));
    if (m_cycle)
        m_cycle->writes.push_back(result);
    emit requestWritten(when, m_cycleCount, result);
}

// The result starts as NoPort and keeps it when the link is closed or the controller muted. In any
// other link state the call is made and the link gives the outcome.
RequestResult AcquisitionEngine::writeMode(OperatingMode mode)
{
    RequestResult result{RequestKind::Mode, modeNumber(mode), WriteOutcome::NoPort, mode};
    if (m_station > 0)
        m_link.selectStation(m_station);
    if (m_link.state() != ControllerLink::State::Closed && !m_muted)
        result.outcome = m_link.writeMode(mode);
    return result;
}

RequestResult AcquisitionEngine::writeSetpoint(double value)
{
    return writeValue(RequestKind::Setpoint, modbus::Parameter::TargetSetpoint, value);
}

RequestResult AcquisitionEngine::writeOutput(double value)
{
    return writeValue(RequestKind::Output, modbus::Parameter::TargetOutput, value);
}

RequestResult AcquisitionEngine::writeValue(RequestKind kind, modbus::Parameter parameter,
                                            double value)
{
    RequestResult result{kind, value, WriteOutcome::NoPort};
    if (m_station > 0)
        m_link.selectStation(m_station);
    if (m_link.state() == ControllerLink::State::Closed || m_muted)
        return result;
    // Encoded only once the write is sure to be attempted, so a write that is not sent leaves no
    // detail lines.
    const quint32 pattern = encodeFloatWords(value);
    result.outcome = m_link.writePattern(modbus::registerOf(parameter), pattern);
    return result;
}
