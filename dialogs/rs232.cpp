/*
 * Builds the window for the serial port's name, around a single line of text that is itself the
 * name in effect. The form starts with the default name and a help text, a port picker is slotted
 * in between the panel and the help, and the first line of the settings file then replaces the
 * default if it can be read. The picker writes into the field when a port is chosen and reads it
 * back through portName() when the link is tested. Only the save button writes the file.
 */
#include "dialogs/rs232.h"

#include "dialogs/formbuild.h"
#include "dialogs/portpicker.h"
#include "acquisition/datafiles.h"
#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Windows and Linux names side by side, so the operator can type either.
const char helpText[]
        = "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
          "<body style=\"font-family:'MS Shell Dlg 2'; font-size:8.25pt;\">"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">Les valeurs possibles du port "
          "série en mode Windows sont :</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">COM1</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">COM2</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">COM3</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">etc.</span></p>"
          "<p style=\"-qt-paragraph-type:empty; margin:0px; font-size:10pt;\"><br /></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">Les valeurs possibles du port "
          "série en mode Linux sont :</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">/dev/ttyS0</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">/dev/ttyS1</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">/dev/ttyUSB0 (adaptateur "
          "USB)</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">/dev/ttyACM0</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">/dev/serial/by-id/… (le même "
          "adaptateur d'un branchement à l'autre)</span></p>"
          "<p style=\"margin:0px;\"><span style=\"font-size:10pt;\">...</span></p>"
          "</body></html>";

constexpr int captionWidth = 200;

} // namespace

void Ui_RS232::setupUi(QDialog *dialog)
{
    using namespace formbuild;
    dialog->setObjectName("RS232");

    gridLayout = grid(dialog, "gridLayout", 3, 3);

    pushButton_rs232 = saveButton(dialog, "pushButton_rs232");
    gridLayout->addWidget(pushButton_rs232, 0, 0, 1, 1);

    frame = raisedPanel(dialog, "frame");
    gridLayout1 = grid(frame, "gridLayout1", 3, 3);

    vboxLayout = vbox("vboxLayout", 6, 0);
    label_2 = caption(frame, "label_2", captionWidth);
    vboxLayout->addWidget(label_2);
    gridLayout1->addLayout(vboxLayout, 0, 0, 1, 1);

    vboxLayout1 = vbox("vboxLayout1", 6, 0);
    lineEdit = field<QLineEdit>(frame, "lineEdit");
    vboxLayout1->addWidget(lineEdit);
    gridLayout1->addLayout(vboxLayout1, 0, 1, 1, 1);

    gridLayout->addWidget(frame, 1, 0, 1, 1);

    textEdit = newChild<QTextEdit>(dialog, "textEdit");
    gridLayout->addWidget(textEdit, 2, 0, 1, 1);

    // Fills in the texts before the window is sized, because the minimum size depends on them.
    retranslateUi(dialog);

    dialog->resize(QSize(480, 416).expandedTo(dialog->minimumSizeHint()));

    // The slot is found by name: on_pushButton_rs232_clicked() needs the button to be called
    // "pushButton_rs232".
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_RS232::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("RS232", "Configuration RS232"));
    pushButton_rs232->setText(QCoreApplication::translate("RS232", "Sauver et fermer la fenêtre"));
    label_2->setText(QCoreApplication::translate("RS232", "Port série"));
    formbuild::fitCaption(label_2, captionWidth);
    lineEdit->setText(QCoreApplication::translate("RS232", settingsfile::defaultPortName));
    textEdit->setHtml(QCoreApplication::translate("RS232", helpText));
}

RS232::RS232(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    // The name is asked for at each test, so unsaved text in the field is what gets tried.
    auto picker = new PortPicker([this] { return portName(); }, this);
    // setupUi() placed the help in row 2. Moving it to row 3 frees row 2 for the picker, which
    // gives button, panel, picker, help from top to bottom.
    ui.gridLayout->addWidget(ui.textEdit, 3, 0, 1, 1);
    ui.gridLayout->addWidget(picker, 2, 0, 1, 1);
    // Choosing a port changes the name in effect at once, but not the file.
    connect(picker, &PortPicker::portChosen, ui.lineEdit, &QLineEdit::setText);
    resize(size().expandedTo(minimumSizeHint()));
    // Without a readable line the field keeps the default that retranslateUi() put there.
    if (const auto name = settingsfile::readFirstLine(settingsfile::rs232Path))
        ui.lineEdit->setText(*name);
    // The owner sets reportError once the dialog is built: the line waits
    // for the event loop.
    if (settingsfile::isIgnored(settingsfile::rs232Path))
        QTimer::singleShot(0, this, [this] {
            if (reportError)
                reportError(settingsfile::ignoredReport(settingsfile::rs232Path));
        });
}

// Returned as typed, spaces included; probe() trims its own copy.
QString RS232::portName() const
{
    return ui.lineEdit->text();
}

// The window closes whether or not the write succeeds, and a failure goes to reportError when one
// is set.
void RS232::on_pushButton_rs232_clicked()
{
    hide();
    if (!settingsfile::saveLine(settingsfile::rs232Path, ui.lineEdit->text()) && reportError)
        reportError(datafiles::writeErrorLine(settingsfile::rs232Path));
}
