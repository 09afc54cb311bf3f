#pragma once

#include "dialogs/valuerequestdialog.h"

// The target setpoint, in degrees Celsius.
class TSP : public ValueRequestDialog
{
    Q_OBJECT
public:
    explicit TSP(QWidget *parent = nullptr);
};

// The target output power, in percent.
class TOP : public ValueRequestDialog
{
    Q_OBJECT
public:
    explicit TOP(QWidget *parent = nullptr);
};
