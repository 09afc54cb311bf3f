#pragma once

#include "program/programpart.h"
#include "record/runrecord.h"
#include "session/sessionpart.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Keeps the record of each program run in data/runs/<start>_<program>/ as
// it happens: it hears the program part's runs and status (connected by
// whoever composes the session, on the session's thread) and the lines the
// acquisition writes, and at the run's end has its report made.
class RunRecordPart : public SessionPart
{
    Q_OBJECT
public:
    explicit RunRecordPart(QString runsFolder = runrecord::runsFolder, QObject *parent = nullptr);

    // Connects to the program part; both on the session's thread.
    void follow(ProgramPart *program);
    // The report maker, kolvane-rapport beside the running program by default.
    void setReportTool(const QString &path) { m_reportTool = path; }

    void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                            SessionActions &actions) override;
    void acquisitionStopped(SessionActions &actions) override;
    void afterReading(const CycleContext &context, const Reading &reading,
                      SessionActions &actions) override;
    void linesWritten(const QString &path, const QStringList &lines) override;

    // The folder of the run under way or of the last one, for the views.
    QString currentFolder() const { return m_folder; }

    // Makes the report of a folder with the tool; false, with why, when it
    // cannot be started. Does not wait for it.
    static bool startReport(const QString &tool, const QString &folder, QString *error);
    static QString defaultReportTool();
    // Every run of runs still "en cours" ends as abandoned (an interrupted
    // run given up); returns their folders.
    static QStringList abandonOpenRuns(const QString &runs, const QDateTime &when);

public slots:
    // The load of the next run to begin.
    void setLoad(const runrecord::Load &load);

signals:
    // A run ended and its record is written.
    void runClosed(const QString &folder);

private:
    void runBegun(const program::SavedRun &run, bool resumed);
    void statusChanged(const program::RunStatus &status);
    void close(const QString &result, const QDateTime &when);
    void beginSpan();
    void save();
    void say(const QString &text) { m_toSay.append(text); }

    QString m_runs;
    QString m_reportTool;
    runrecord::Load m_load;
    std::optional<runrecord::RunRecord> m_record;
    program::Program m_program;
    QString m_folder;
    QString m_log;
    QString m_journal;
    QHash<QString, qint64> m_lines; // lines written per file by this process
    QDateTime m_lastSeen;
    bool m_dirty = false;
    bool m_failing = false;
    QDateTime m_savedAt;
    QStringList m_toSay;
    QStringList m_toReport; // folders whose report is made after the cycle's reading
};
