#pragma once

#include <QDialog>

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

struct Ui_MA
{
    QGridLayout *gridLayout = nullptr;
    QFrame *frame = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QVBoxLayout *vboxLayout = nullptr;
    QComboBox *comboBox = nullptr;
    QVBoxLayout *vboxLayout1 = nullptr;
    QLabel *label_2 = nullptr;
    QPushButton *pushButton_rs232 = nullptr;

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
