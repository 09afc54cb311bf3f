#pragma once

#include "dialogs/singlefieldform.h"

#include <optional>

class EntrySpinBox;
class QDialog;
class QDoubleSpinBox;
class QLabel;

// What tells the setpoint dialog and the output power dialog apart; the
// texts are the untranslated sources, context being the dialog's class.
struct ValueRequestKind
{
    const char *context;
    const char *windowTitle;
    const char *label;
    double maximum;
    const char *unit; // shown beside the field with the range
    const char *note; // shown under the panel; nullptr for none
};

// The form shared by the two dialogs that ask for one number.
struct Ui_ValueRequest : Ui_SingleFieldForm
{
    QDoubleSpinBox *doubleSpinBox = nullptr;
    // Below the panel, shown only while an entry stands refused.
    QLabel *label_refusal = nullptr;
    QLabel *label_range = nullptr; // "°C, de 0 à 500"
    QLabel *label_note = nullptr; // the kind's note, when it has one

    void setupUi(QDialog *dialog, const ValueRequestKind &kind);
    void retranslateUi(QDialog *dialog);
    // The values the field takes (the kind's 0 to maximum until then), and
    // the range text beside it; an entry outside gets the refusal naming them.
    void setRange(double minimum, double maximum);

    // The number in the field, exactly as typed; no value when the entry is
    // not a good one, and the refusal line then says why.
    std::optional<double> takeEntry();

private:
    const ValueRequestKind *m_kind = nullptr;
    EntrySpinBox *m_entrySpinBox = nullptr; // doubleSpinBox itself
};
