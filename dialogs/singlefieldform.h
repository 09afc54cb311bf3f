#pragma once

#include <functional>

class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The form of the dialogs that ask for one thing: the save button above a
// panel that holds the caption and, right of it, the field.
struct Ui_SingleFieldForm
{
    QGridLayout *gridLayout = nullptr;
    QFrame *frame = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QVBoxLayout *vboxLayout = nullptr;
    QVBoxLayout *vboxLayout1 = nullptr;
    QLabel *label_2 = nullptr;
    QPushButton *pushButton_rs232 = nullptr;

protected:
    static constexpr int captionWidth = 200;

    // makeField creates the field in the panel it is given. retranslate
    // comes before the window is sized, so that the size makes room for
    // the texts.
    void setupForm(QDialog *dialog, const char *name,
                   const std::function<QWidget *(QFrame *panel)> &makeField,
                   const std::function<void()> &retranslate);
};
