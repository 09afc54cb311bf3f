#pragma once

#include "dialogs/valuerequestform.h"

#include <QDialog>

// Holds the operator's target setpoint, in degrees Celsius, until the next
// measurement cycle writes it and clears requestPending.
class TSP : public QDialog
{
    Q_OBJECT
public:
    explicit TSP(QWidget *parent = nullptr);

    Ui_ValueRequest ui;
    qint32 requestPending = 0;
    double requestedValue = 0.0;

private slots:
    void on_pushButton_rs232_clicked();
};
