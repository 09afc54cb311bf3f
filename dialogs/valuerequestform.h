#pragma once

#include "dialogs/singlefieldform.h"

class QDialog;
class QDoubleSpinBox;

// What tells the setpoint dialog and the output power dialog apart; the
// texts are the untranslated sources, context being the dialog's class.
struct ValueRequestKind
{
    const char *context;
    const char *windowTitle;
    const char *label;
    double maximum;
};

// The form shared by the two dialogs that ask for one number.
struct Ui_ValueRequest : Ui_SingleFieldForm
{
    QDoubleSpinBox *doubleSpinBox = nullptr;

    void setupUi(QDialog *dialog, const ValueRequestKind &kind);
    void retranslateUi(QDialog *dialog);

private:
    const ValueRequestKind *m_kind = nullptr;
};
