/*
 * A dialog for choosing between automatic and manual mode. setupUi hands setupForm two callbacks,
 * one creating the combo box and one setting the texts; the button's slot then hides the dialog
 * and stores the choice in requestedMode as 1 or 2.
 */
#include "dialogs/ma.h"

#include "dialogs/formbuild.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

void Ui_MA::setupUi(QDialog *dialog)
{
    setupForm(
            dialog, "MA",
            [this](QFrame *panel) {
                comboBox = formbuild::field<QComboBox>(panel, "comboBox");
                return comboBox;
            },
            [this, dialog] { retranslateUi(dialog); });
}

void Ui_MA::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("MA", "Configuration du mode"));
    // Clearing first keeps a second call from doubling the entries; it also puts the selection
    // back on the first one.
    comboBox->clear();
    comboBox->addItem(QCoreApplication::translate("MA", "Automatique"));
    comboBox->addItem(QCoreApplication::translate("MA", "Manuel"));
    label_2->setText(QCoreApplication::translate("MA", "Mode"));
    formbuild::fitCaption(label_2, captionWidth);
    pushButton_rs232->setText(QCoreApplication::translate("MA", "Sauver et fermer la fenêtre"));
}

MA::MA(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
}

void MA::on_pushButton_rs232_clicked()
{
    // Hiding does not mark the dialog as accepted, so the choice is carried by requestedMode,
    // which keeps its earlier value if neither text matches.
    hide();
    // Compared with the untranslated texts: a translated item would make no
    // request rather than the wrong one.
    const QString choice = ui.comboBox->currentText();
    if (choice == QLatin1String("Automatique"))
        requestedMode = 1;
    else if (choice == QLatin1String("Manuel"))
        requestedMode = 2;
}
