/*
 * Turns an accepted entry into a pending request for the measurement cycle, while a refused one
 * leaves the dialog open for correction.
 */
#include "dialogs/valuerequestdialog.h"

#include <QDoubleSpinBox>

ValueRequestDialog::ValueRequestDialog(const ValueRequestKind &kind, QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this, kind);
}

void ValueRequestDialog::on_pushButton_rs232_clicked()
{
    const std::optional<double> entry = ui.takeEntry();
    if (!entry)
        return;
    hide();
    // Stored before requestPending is raised, so a raised flag means the value is ready.
    requestedValue = *entry;
    requestPending = 1;
    m_requestMade = true;
}

void ValueRequestDialog::offerCurrent(const Value &current)
{
    // Never under the operator's hands, nor in place of a request.
    if (m_requestMade || isVisible() || !current.isValid())
        return;
    ui.doubleSpinBox->setValue(current.number);
}
