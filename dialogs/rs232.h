#pragma once

#include "link/linesettings.h"

#include <QDialog>
#include <QString>

#include <functional>

class LineSettingsForm;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

struct Ui_RS232
{
    QGridLayout *gridLayout = nullptr;
    QPushButton *pushButton_rs232 = nullptr;
    QFrame *frame = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QVBoxLayout *vboxLayout = nullptr;
    QLabel *label_2 = nullptr;
    QVBoxLayout *vboxLayout1 = nullptr;
    QLineEdit *lineEdit = nullptr;
    QTextEdit *textEdit = nullptr;
    LineSettingsForm *lineSettings = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// The serial port's name. What the field shows is the name in effect,
// saved or not.
class RS232 : public QDialog
{
    Q_OBJECT
public:
    explicit RS232(QWidget *parent = nullptr);

    // The name in effect: what the field shows, saved or not.
    QString portName() const;
    // The line's settings in effect, saved or not (config/config_liaison.ini).
    LineSettings lineSettings() const;

    Ui_RS232 ui;
    std::function<void(const QString &)> reportError;

private slots:
    void on_pushButton_rs232_clicked();
};
