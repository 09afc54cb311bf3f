#pragma once

#include "acquisition/renderthread.h"
#include "app/kolvaneform.h"
#include "dialogs/ma.h"
#include "dialogs/parametres.h"
#include "dialogs/rs232.h"
#include "dialogs/tsp.h"
#include "link/floatcodec.h"
#include "alarms/alarmstate.h"
#include "program/program.h"
#include "composition/sessionparts.h"
#include "session/acquisitionsession.h"
#include "settings/linesettingsfile.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class SessionPart;
class BusTab;
class QComboBox;
class AlarmView;
class LinkIndicator;
class QLabel;
class ProgramTab;
class TrendTab;
class ProgramTrendFeed;

// The main window: a view of the acquisition session, which it owns with
// the form and the five dialogs. It hands the session the dialogs'
// requests and shows what the session tells; its operations on the link
// forward to the session's thread, where the link lives.
class KOLVANE : public QMainWindow, public MeasurementPacing
{
    Q_OBJECT
public:
    explicit KOLVANE(QWidget *parent = nullptr);
    ~KOLVANE() override;

    // The monitor keeps this many lines, the newest.
    static constexpr int monitorLineLimit = 10000;
    void appendToMonitor(const QString &text);

    // Serial exchange (app/windowlink.cpp)
    int sendFrame(const char *data, int count);
    void receiveFrame(char *buffer, int expectedLength); // buffer of 256 bytes

    // Frames and float conversion
    static quint16 modbusCrc16(unsigned char *frame, int count);
    void buildHighWordTable();
    quint32 encodeFloatWords(double value); // also traces five monitor lines

    // Reads and writes of the controller's parameters
    QString readProcessValue();
    QString readTargetSetpoint();
    QString readTargetOutput();
    QString readWorkingOutput();
    QString readWorkingSetpoint();
    QString readOperatingMode();
    void writeOperatingMode(int mode);
    void writeTargetSetpoint(double value);
    void writeTargetOutput(double value);

    // One measurement cycle with the dialogs' pending requests
    // (app/windowacquisition.cpp).
    void runMeasurementCycle() override;
    qint32 measurementDelay() const override;

    // The status bar's line of the link's health.
    QString healthText() const;

    // The question asked when "Démarrage" is pressed during an acquisition.
    enum class RunningChoice { Stop, NewAcquisition, Cancel };

public slots:
    void on_pushButton_1_1_clicked();
    void on_pushButton_1_2_clicked();
    void on_pushButton_1_3_clicked(); // app/windowacquisition.cpp
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

public:
    Ui_KOLVANE ui;
    RS232 rs232Dialog;
    PARAMETRES parametresDialog;
    MA maDialog;
    TSP tspDialog;
    TOP topDialog;
    std::array<float, floatcodec::tableSize> highWordTable{};
    AcquisitionSession session;
    RenderThread &renderThread = session.pacing();
    TrendTab *trendTab = nullptr; // the "Courbes" page, owned by the tab widget
    ProgramTrendFeed *programFeed = nullptr; // the program's plan on "Courbes"
    // The session's parts as every front-end composes them; the window
    // holds handles only: the parts live on the session's thread.
    // The alarms' thresholds within the instrument's setpoints.
    sessionparts::Parts parts = sessionparts::compose(session, [] {
        sessionparts::Description description;
        description.setpointLimits = linesettingsfile::read().limits;
        return description;
    }());
    // The "Programme" page (app/windowprogram.cpp) and the parts behind it.
    ProgramTab *programTab = nullptr;
    const PartHandle<ProgramPart> &programPart = parts.program;
    const PartHandle<RunRecordPart> &recordPart = parts.record;
    void offerProgramResume();
    // The run of one controller (-1: the one without a bus) left cut short.
    void offerProgramResumeOf(int index);
    // The load asked for, then the program started.
    void askLoadAndStart(const program::Program &program, const QString &file);
    // "Rapport du dernier cycle…": kolvane-rapport on data/runs' newest run.
    void makeLastReport();
    const PartHandle<AlarmPart> &alarmPart = parts.alarms;
    AlarmView *alarmView = nullptr; // owned by the window
    // The bus of config/config_regulateurs.ini (app/windowbus.cpp): with two
    // or more controllers, the "Bus" page and the tool bar's selector; the
    // main page, "Courbes", the dialogs' requests, the status bar and the
    // title are the chosen controller's.
    BusTab *busTab = nullptr; // owned by the tab widget; none without a bus
    QComboBox *controllerSelector = nullptr; // in the tool bar; none without a bus
    int selectedController() const { return m_selected; }
    void selectController(int index);

private:
    void setUpBus();
    // Each controller's parts on a bus, composed as a single controller's
    // from its own description; their news kept by controller (below), the
    // chosen one's shown.
    void composeBusParts();
    void showAlarmCount(int index);
    // Where the chosen controller's runs are recorded.
    QString runsFolder() const;
    void showControllerCycle(const BusCycle &cycle);
    // Its log and snapshot in the main page's file field.
    void showControllerFiles(int index);
    // Each controller's run as the window keeps it, so that its curve goes on
    // while another is shown.
    struct ControllerView
    {
        QDateTime start;
        QString logFileName;
        std::vector<std::pair<QDateTime, Reading>> readings;
        std::optional<BusCycle> last;
        // Its parts' news as last told, for when it is chosen again.
        std::array<alarms::AlarmStatus, alarms::kindCount> alarms{};
        alarms::AlarmConfig alarmConfig;
        QString safetyCut;
        // Its program's statuses since its run began, the plan ahead kept
        // on the last only.
        QList<program::RunStatus> program;
    };
    std::vector<sessionparts::Parts> m_busParts; // handles, by controller
    QList<BusController> m_controllers; // two or more, or none
    QStringList m_controllersErrors; // the file refused: nothing starts
    std::optional<int> m_singleAddress; // a file of one section: its address
    std::vector<ControllerView> m_controllerViews;
    int m_selected = 0;

    void setUpPrograms();
    // While a safety cut stands: asks before a program starts or resumes,
    // naming the cut; go is the button that goes on. True to go on.
    bool confirmDespiteCut(const QString &go);
    void connectSession();
    void setUpKeys();
    void stopFromKeyboard();
    void startAcquisition();
    RunningChoice askWhileRunning();
    bool askBeforeQuitting();
    // The monitor line of a write the controller did not take.
    void reportWrite(const RequestResult &result);
    RequestResult writeValue(RequestKind kind, modbus::Parameter parameter, double value);
    bool linkOpen();
    void showStart(const QDateTime &start, const QString &logFileName);
    void showReading(const QDateTime &when, qint32 cycle, const Reading &reading);
    void showHealth();
    // Takes the dialogs' requests: each is consumed by the cycle that sees
    // it, whether or not the controller takes it.
    PendingRequests takeRequests();
    // What config/config_mqtt.ini asks to publish, if anything.
    std::optional<MqttSettings> publishingSettings();

    LinkIndicator *m_healthLabel = nullptr;
    QLabel *m_dataFileLabel = nullptr;
};
