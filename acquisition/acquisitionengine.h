#pragma once

#include "acquisition/cycleclock.h"
#include "acquisition/folderlock.h"
#include "acquisition/journal.h"
#include "acquisition/journalwriter.h"
#include "link/controllerlink.h"
#include "link/floatcodec.h"
#include "link/reading.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

// The operator's requests waiting for the next cycle.
struct PendingRequests
{
    std::optional<OperatingMode> mode;
    std::optional<double> setpoint; // °C
    std::optional<double> output; // %
};

// One cycle as one value, the start's reading (cycle 0) included: what was
// written and how it went, the reading and whether the sequence could be
// trusted, and the link as it stood. By the time it is returned, the cycle's
// data line is on disk (written and synced) unless logWritten says not.
struct CycleRecord
{
    QDateTime when;
    qint64 elapsedSeconds = 0; // since the acquisition's start, on the steady clock
    qint64 monotonicMs = 0; // the same, in ms
    qint32 cycle = 0; // 0 is the start's reading
    // In the order written. The first writesBeforeReading are the cycle's
    // own; those after, a part's, written once the reading was taken.
    std::vector<RequestResult> writes;
    int writesBeforeReading = 0;
    Reading reading;
    // False when some reply of the sequence answered another request: the
    // reading is then every value an error.
    bool trusted = true;
    bool logWritten = false;
    // The link was cancelled under the cycle: nothing of it was logged.
    bool interrupted = false;
    LinkStatus link = LinkStatus::NotConnected;
    LinkHealth health;
};

// One acquisition: the start, then one cycle per tick, each reading shown
// through signals and written to the data files. It knows no widget; the
// window and the headless logger are views of it. Runs on the thread of
// its link, which it drives but does not own.
class AcquisitionEngine : public QObject
{
    Q_OBJECT
public:
    explicit AcquisitionEngine(ControllerLink &link, QObject *parent = nullptr);
    ~AcquisitionEngine() override;

    // Opens the port, takes the first reading and writes the start block.
    // False, with startFailed emitted, when the data folder is held by a
    // live acquisition or the port does not open. A folder that cannot be
    // held at all is used unprotected, said once in the trace.
    bool start(const QString &portName);
    // Writes the pending requests, takes a reading, appends it to the log
    // and replaces the snapshot. now is the cycle's instant, from now().
    CycleRecord runCycle(const PendingRequests &requests = {});
    CycleRecord runCycle(const PendingRequests &requests, const CycleInstant &now);
    // The start's record after a start that succeeded.
    const CycleRecord &startRecord() const { return m_startRecord; }
    // Ends the acquisition: the journal says so, the folder's lock is
    // released and the link closed. The log ends with its last reading.
    void stop();

    // On a bus: the folder this controller's files go to (data/<name>) and
    // its address on the shared line, selected before each of its
    // sequences. Before start(). Without them, data/ and the line's address.
    void setDataFolder(const QString &folder);
    QString dataFolder() const { return m_dataFolder; }
    void setStation(int address) { m_station = address; }
    int station() const { return m_station; }
    // The start of a controller of a bus whose port another engine opened:
    // the folder, the start block and the first reading as start() does, on
    // the link as it is. Not for a single controller.
    bool startOnOpenLink(const QString &portName);
    // A muted controller of a bus: its cycles leave the line alone, log a
    // gap row (every value "Error") and report its writes as not sent.
    void setMuted(bool muted) { m_muted = muted; }
    bool isMuted() const { return m_muted; }
    // Whether stop() closes the link: the engine that opened it does.
    void setClosesLink(bool closes) { m_closesLink = closes; }

    bool isRunning() const { return m_running; }
    qint32 cycleCount() const { return m_cycleCount; }
    QDateTime startTime() const { return m_startTime; }
    // The clocks the engine reads; the system's unless a test drives them.
    // Before a start.
    void setClocks(CycleClocks clocks) { m_clocks = std::move(clocks); }
    // This instant on both clocks, the steady one counted from the start.
    CycleInstant now() const;
    // The instant of the cycle under way (of the start before the first).
    CycleInstant cycleInstant() const { return m_instant; }
    QString logFileName() const { return m_logFileName; }
    QString journalFileName() const { return m_journalFileName; }
    ControllerLink &link() { return m_link; }

    // A write asked for outside the operator's requests (a program, an
    // alarm's safe reaction): written now, and reported and journaled as a
    // request of the current cycle.
    RequestResult request(RequestKind kind, double value, OperatingMode mode = {});
    // An event of the current cycle: a monitor line and a journal line.
    void journalEvent(const QString &kind, const QString &text);

    // The writes of a cycle, also open to the window's own operations.
    RequestResult writeMode(OperatingMode mode);
    RequestResult writeSetpoint(double value);
    RequestResult writeOutput(double value);

    // The table behind the encoding's trace.
    void buildHighWordTable();
    // The nearest pattern of value; traces five monitor lines.
    quint32 encodeFloatWords(double value);

    // The failure lines of a write the controller did not take.
    static QString writeFailureLine(RequestKind kind);
    // The line of a write the controller did not answer at all.
    static QString unansweredLine(RequestKind kind);
    // The line of a write that was not sent: no link to the controller.
    static QString notSentLine(RequestKind kind);

signals:
    // A monitor line.
    void trace(const QString &line);
    // The steps of a value's encoding before its write: the monitor shows
    // them, the logger only when asked.
    void detail(const QString &line);
    void started(const QDateTime &start, const QString &logFileName);
    void startFailed(const QString &portName, const QString &reason);
    // Cycle 0 is the start's reading.
    void readingTaken(const QDateTime &when, qint64 elapsedSeconds, qint32 cycle,
                      const Reading &reading);
    void requestWritten(const QDateTime &when, qint32 cycle, const RequestResult &result);
    // Every line written to the journal, for the views' markers.
    void journaled(const journal::Event &event);
    // Lines of the log or the journal, once they are on the disk (written
    // and synced), in the order of the file: what the integrity seal covers.
    void linesWritten(const QString &path, const QStringList &lines);
    void stopped();
    // A data file that could not be written, and one written again after.
    void dataFileNotWritten(const QString &path);
    void dataFilesWritten();
    void healthChanged(const LinkHealth &health);

private:
    // False only when a live acquisition holds the folder.
    bool takeDataFolder();
    bool startReading(const QString &portName, bool openPort);
    // Ends the link's sequence: the reading, or every value an error when
    // the link could not match replies to requests.
    Reading trusted(const Reading &reading);
    void stopOnFailure(const QString &portName, const QString &reason);
    RequestResult writeValue(RequestKind kind, modbus::Parameter parameter, double value);
    void report(const QDateTime &when, const RequestResult &result);
    void writeDataFiles(bool logWritten, const QDateTime &when, const Reading &reading);
    void writeJournal(const journal::Event &event);
    // Each cycle: the held journal lines tried again, and the views told
    // whether the journal is being written.
    void watchJournal(const QDateTime &when);
    // linesWritten for the journal lines the writer put on the disk.
    void announceJournalLines();
    // Journals a wall clock set forward or back by more than one interval.
    void watchWallClock(const CycleInstant &now);

    ControllerLink &m_link;
    std::array<float, floatcodec::tableSize> m_highWordTable{};
    std::unique_ptr<DataFolderLock> m_dataLock;
    bool m_running = false;
    QString m_logFileName;
    QString m_journalFileName;
    QDateTime m_startTime;
    CycleClocks m_clocks = CycleClocks::system();
    qint64 m_startSteadyMs = 0;
    CycleInstant m_instant;
    // The wall clock's offset from the steady one when last agreed, in ms.
    qint64 m_wallOffsetMs = 0;
    qint32 m_cycleCount = 0;
    bool m_dataFilesFailing = false;
    JournalWriter m_journal;
    bool m_journalFailureShown = false;
    CycleRecord m_startRecord;
    bool m_lastTrusted = true; // the last sequence's verdict
    // The record of the cycle under way, where report() puts its writes.
    CycleRecord *m_cycle = nullptr;
    QString m_dataFolder = QStringLiteral("data");
    QString m_snapshotPath;
    QString m_lockPath;
    int m_station = 0; // 0: the line's own address, never switched
    bool m_muted = false;
    bool m_closesLink = true;
};
