#pragma once

#include "acquisition/renderthread.h"
#include "app/kolvaneform.h"
#include "dialogs/ma.h"
#include "dialogs/parametres.h"
#include "dialogs/rs232.h"
#include "dialogs/tsp.h"
#include "dialogs/top.h"
#include "link/modbus.h"

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <memory>

class QSerialPort;

// The main window. It owns everything: the form, the five dialogs, the
// timer thread, the open port and the float table. Its members are public
// because the acquisition, the link and the tests reach them directly; the
// event loop serialises every use of them on the GUI thread.
class KOLVANE : public QMainWindow
{
    Q_OBJECT
public:
    explicit KOLVANE(QWidget *parent = nullptr);
    ~KOLVANE() override;

    void appendToMonitor(const QString &text);

    // Serial exchange (link/windowlink.cpp)
    int sendFrame(const char *data, int count);
    void receiveFrame(char *buffer, int expectedLength); // buffer of 256 bytes
    void flushInput();

    // Frames and float conversion
    static quint16 modbusCrc16(unsigned char *frame, int count);
    void buildHighWordTable();
    static double decodeFloatWords(quint16 high, quint16 low);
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

    // One measurement cycle (acquisition/measurementcycle.cpp)
    void runMeasurementCycle();

public slots:
    void on_pushButton_1_1_clicked();
    void on_pushButton_1_2_clicked();
    void on_pushButton_1_3_clicked(); // acquisition/acquisitionstart.cpp
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

public:
    Ui_KOLVANE ui;
    RS232 rs232Dialog;
    PARAMETRES parametresDialog;
    MA maDialog;
    TSP tspDialog;
    TOP topDialog;
    QSerialPort *port = nullptr; // owned; null while no port is open
    RenderThread renderThread;
    QString logFileName;
    QDateTime startTime;
    qint32 cycleCount = 0;
    std::unique_ptr<float[]> highWordTable;

private:
    void writeValue(modbus::Parameter parameter, double value, const QString &failureText);
    // One monitor line for a data file that was not fully written.
    void reportDataFile(bool written, const QString &path);
};
