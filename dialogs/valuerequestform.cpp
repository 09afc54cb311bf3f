#include "dialogs/valuerequestform.h"

#include "dialogs/formbuild.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

void Ui_ValueRequest::setupUi(QDialog *dialog, const ValueRequestKind &kind)
{
    m_kind = &kind;
    setupForm(
            dialog, kind.context,
            [this, &kind](QFrame *panel) {
                // Minimum 0, 2 decimals, step 1 and value 0 are the spin box's own.
                doubleSpinBox = formbuild::field<QDoubleSpinBox>(panel, "doubleSpinBox");
                doubleSpinBox->setMaximum(kind.maximum);
                return doubleSpinBox;
            },
            [this, dialog] { retranslateUi(dialog); });
}

void Ui_ValueRequest::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate(m_kind->context, m_kind->windowTitle));
    label_2->setText(QCoreApplication::translate(m_kind->context, m_kind->label));
    pushButton_rs232->setText(
            QCoreApplication::translate(m_kind->context, "Sauver et fermer la fenêtre"));
}
