#pragma once

#include "program/program.h"
#include "program/programpart.h"

#include <QDateTime>
#include <QPointF>
#include <QWidget>

#include <optional>

class QComboBox;
class QCPItemStraightLine;
class QCPItemRect;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The "Programme" tab: a program's editor (its segments in a table, its
// holdback and end), its profile drawn before it runs, the files of
// config/programmes/, and the run's controls and state. It talks to the
// session's part only through its signals and setStatus().
class ProgramTab : public QWidget
{
    Q_OBJECT

public:
    enum Column {
        KindColumn,
        TargetColumn,
        RateColumn,
        DurationColumn,
        DeviationColumn,
        SenseColumn,
        ColumnCount
    };

    explicit ProgramTab(QWidget *parent = nullptr);

    // The instrument's setpoints (config_liaison.ini): the targets and the
    // end's setpoint the editor and the files take.
    void setSetpointLimits(const program::SetpointLimits &limits);

    // The program in the editor, or nothing with the first fault in French.
    std::optional<program::Program> editedProgram(QString *error) const;
    void setProgram(const program::Program &program);

    // A file of config/programmes/ by its name ("recuit.json").
    bool loadFile(const QString &name, QString *error);
    bool saveFile(const QString &name, QString *error);
    // The names of the programs in config/programmes/, for the file list.
    void refreshFiles();

    // Where the drawn profile begins: the last measured value; during a run
    // the measured curve drawn over the plan.
    void setProcessValue(double value, const QDateTime &when = QDateTime::currentDateTime());
    void setStatus(const program::RunStatus &status);
    // Another controller's run in the place of the one shown (a bus's
    // controller chosen): its statuses since its run began and its measures
    // then, drawn once.
    void showRun(const QList<program::RunStatus> &statuses,
                 const QList<std::pair<QDateTime, double>> &measured);
    // A line under the editor, red for a fault.
    void say(const QString &text, bool fault) { showMessage(text, fault); }

    // During a run, seconds since the run's own start: the "now" cursor,
    // the time held, and the measured curve's points.
    bool showsRun() const { return m_runStart.isValid(); }
    double nowSeconds() const;
    double heldSeconds() const;
    qsizetype measuredCount() const { return m_measuredTimes.size(); }

    QCustomPlot *profileChart() const { return m_profile; }
    QTableWidget *segmentTable() const { return m_table; }

signals:
    void startRequested(const program::Program &program, const QString &file);
    void suspendRequested();
    void resumeRequested();
    void skipRequested();
    void stopRequested();
    // "Rapport du dernier cycle…": the window makes it.
    void reportRequested();

private:
    void addSegment();
    void removeSegment();
    void moveSegment(int by);
    void insertRow(int row, const program::Segment &segment);
    void updateRow(int row);
    void updateEnd();
    void drawProfile();
    void showMessage(const QString &text, bool fault);
    void askLoad();
    void askSave();
    void askStart();
    void updateControls();
    void drawRun();
    bool confirm(const QString &title, const QString &text, const QString &yes);
    void askSkip();
    void askStop();

    QLineEdit *m_name = nullptr;
    QComboBox *m_file = nullptr;
    QComboBox *m_holdbackSense = nullptr;
    QDoubleSpinBox *m_holdbackDeviation = nullptr;
    QTableWidget *m_table = nullptr;
    QComboBox *m_endAction = nullptr;
    QDoubleSpinBox *m_endValue = nullptr;
    QCustomPlot *m_profile = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_suspend = nullptr;
    QPushButton *m_resume = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_runName = nullptr;
    QLabel *m_runSegment = nullptr;
    QLabel *m_runState = nullptr;
    QLabel *m_runLeft = nullptr;

    program::SetpointLimits m_limits;
    double m_startValue = 20.0;
    program::RunStatus m_status;

    // The run as it went, from its first status on: its setpoints, the
    // measured values, the periods held (start, end) in seconds since then.
    QDateTime m_runStart;
    QVector<double> m_pastTimes, m_pastSetpoints;
    QVector<double> m_measuredTimes, m_measuredValues;
    QList<QPointF> m_held;
    bool m_holding = false;
    bool m_replaying = false; // showRun: drawn once at its end
    QCPItemStraightLine *m_now = nullptr;
    QList<QCPItemRect *> m_heldRects;
};
