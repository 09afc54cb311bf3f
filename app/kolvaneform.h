/*
 * Gathers the pointers to the main window's widgets, layouts and spacers in one plain struct, with
 * the two functions that take the window to build and caption it. Each pointer starts null, so
 * nothing may be reached through the struct until the form has been set up. The window's code then
 * writes to the widgets directly: a start fills the date and time fields, and a reading fills the
 * value fields.
 */
#pragma once

// Full widget headers: the code that fills the fields needs them.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

// The main window's widgets, in the order they are created. The pointers
// do not own: the widget tree does.
struct Ui_KOLVANE
{
    QWidget *centralwidget = nullptr;
    // The start failure banner is put in this grid at row 1, column 0 when the session is wired,
    // so the form has to leave that cell free.
    QGridLayout *gridLayout = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *tab = nullptr;
    QGridLayout *gridLayout1 = nullptr;
    QFrame *frame_2_8 = nullptr;
    QGridLayout *gridLayout2 = nullptr;
    QHBoxLayout *hboxLayout = nullptr;
    QLabel *label_16 = nullptr;
    QLineEdit *lineEdit_1_7 = nullptr;
    QHBoxLayout *hboxLayout1 = nullptr;
    QLabel *label_18 = nullptr;
    // Takes the paths of the run's log and snapshot. With a single controller a start inserts
    // them; on a bus a change of controller replaces the whole text.
    QTextEdit *textEdit_1_1 = nullptr;
    QHBoxLayout *hboxLayout2 = nullptr;
    QLabel *label_17 = nullptr;
    QLineEdit *lineEdit_1_8 = nullptr;
    QHBoxLayout *hboxLayout3 = nullptr;
    QLabel *label_15 = nullptr;
    QLineEdit *lineEdit_1_6 = nullptr;
    QHBoxLayout *hboxLayout4 = nullptr;
    QLabel *label_13 = nullptr;
    QLineEdit *lineEdit_1_5 = nullptr;
    QSpacerItem *spacerAboveRule = nullptr;
    QFrame *line_4 = nullptr;
    QFrame *frame_1_3 = nullptr;
    QGridLayout *gridLayout3 = nullptr;
    QFrame *frame_2_6 = nullptr;
    QGridLayout *gridLayout4 = nullptr;
    QLineEdit *lineEdit_1_4 = nullptr;
    QLabel *label_9 = nullptr;
    QPushButton *pushButton_3 = nullptr;
    QFrame *frame_2_5 = nullptr;
    QGridLayout *gridLayout5 = nullptr;
    QLabel *label_8 = nullptr;
    QLineEdit *lineEdit_1_3 = nullptr;
    QPushButton *pushButton = nullptr;
    QFrame *frame_2_4 = nullptr;
    QGridLayout *gridLayout6 = nullptr;
    QLineEdit *lineEdit_1_2 = nullptr;
    QLabel *label_6 = nullptr;
    QPushButton *pushButton_2 = nullptr;
    QFrame *frame_2_1 = nullptr;
    QGridLayout *gridLayout7 = nullptr;
    QLineEdit *lineEdit_1_1 = nullptr;
    QLabel *label_4 = nullptr;
    QSpacerItem *spacerBelowTemperature = nullptr;
    QSpacerItem *spacerAboveStatus = nullptr;
    QSpacerItem *spacerBelowRule = nullptr;
    QFrame *frame_1_1 = nullptr;
    QGridLayout *gridLayout8 = nullptr;
    QLabel *label = nullptr;
    // F5 runs the slot named after this button, so the key asks the same question during a run.
    QPushButton *pushButton_1_3 = nullptr;
    QSpacerItem *spacerAboveValues = nullptr;
    QFrame *frame_1_2 = nullptr;
    QGridLayout *gridLayout9 = nullptr;
    QHBoxLayout *hboxLayout5 = nullptr;
    QPushButton *pushButton_1_1 = nullptr;
    QPushButton *pushButton_1_2 = nullptr;
    QLabel *label_2 = nullptr;
    QSpacerItem *spacerBottom = nullptr;
    QWidget *tab_8 = nullptr;
    QGridLayout *gridLayout10 = nullptr;
    QTextEdit *textEdit_2_1 = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};
