#pragma once

class QDialog;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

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
struct Ui_ValueRequest
{
    QGridLayout *gridLayout = nullptr;
    QFrame *frame = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QVBoxLayout *vboxLayout = nullptr;
    QDoubleSpinBox *doubleSpinBox = nullptr;
    QVBoxLayout *vboxLayout1 = nullptr;
    QLabel *label_2 = nullptr;
    QPushButton *pushButton_rs232 = nullptr;

    void setupUi(QDialog *dialog, const ValueRequestKind &kind);
    void retranslateUi(QDialog *dialog);

private:
    const ValueRequestKind *m_kind = nullptr;
};
