#pragma once

#include "dialogs/valuerequestform.h"

#include <QDialog>

// Holds the operator's target output power, in percent, until the next
// measurement cycle writes it and clears requestPending.
class TOP : public QDialog
{
    Q_OBJECT
public:
    explicit TOP(QWidget *parent = nullptr);

    Ui_ValueRequest ui;
    qint32 requestPending = 0;
    double requestedValue = 0.0;

private slots:
    void on_pushButton_rs232_clicked();
};
