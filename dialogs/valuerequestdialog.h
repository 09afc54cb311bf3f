#pragma once

#include "dialogs/valuerequestform.h"
#include "link/reading.h"

#include <QDialog>

// Holds one number the operator asked for (the target setpoint, or the
// target output power) until the next measurement cycle writes it and
// clears requestPending. The setpoint and the power dialogs are two
// instances of it that differ only by their kind.
class ValueRequestDialog : public QDialog
{
    Q_OBJECT
public:
    ValueRequestDialog(const ValueRequestKind &kind, QWidget *parent = nullptr);

    // The controller's current target, from the last reading: the field
    // shows it until the operator has made a request, so that opening the
    // dialog and pressing Enter asks for what is already set.
    void offerCurrent(const Value &current);

    Ui_ValueRequest ui;
    qint32 requestPending = 0;
    double requestedValue = 0.0;

private slots:
    void on_pushButton_rs232_clicked();

private:
    bool m_requestMade = false;
};
