#pragma once

#include "dialogs/singlefieldform.h"

#include <QDialog>

class QComboBox;

struct Ui_MA : Ui_SingleFieldForm
{
    QComboBox *comboBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// Holds the operator's request for automatic or manual mode until the
// next measurement cycle writes it and clears it.
class MA : public QDialog
{
    Q_OBJECT
public:
    explicit MA(QWidget *parent = nullptr);

    Ui_MA ui;
    qint32 requestedMode = 0; // 0 none, 1 automatic, 2 manual

private slots:
    void on_pushButton_rs232_clicked();
};
