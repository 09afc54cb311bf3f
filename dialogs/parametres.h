#pragma once

#include <QAtomicInt>
#include <QDialog>
#include <QString>

#include <functional>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;

struct Ui_PARAMETRES
{
    QGridLayout *gridLayout = nullptr;
    QFrame *frame_2 = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QHBoxLayout *hboxLayout = nullptr;
    QLabel *label_7 = nullptr;
    QLineEdit *lineEdit = nullptr;
    QPushButton *pushButton = nullptr;
    QSpacerItem *spacerBelowFrame = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// The delay between two measurements. The field's text, saved or not, is
// the delay in effect.
class PARAMETRES : public QDialog
{
    Q_OBJECT
public:
    explicit PARAMETRES(QWidget *parent = nullptr);

    // Whole seconds, at least 5; safe from any thread.
    qint32 measurementDelay() const;

    Ui_PARAMETRES ui;
    std::function<void(const QString &)> reportError;

private slots:
    void on_pushButton_clicked();

private:
    void refreshMeasurementDelay(const QString &text);

    QLabel *m_minimumNote = nullptr;
    // The timer thread reads this copy; it never touches the field.
    QAtomicInt m_measurementDelay;
};
