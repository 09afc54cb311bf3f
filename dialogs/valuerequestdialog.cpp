#include "dialogs/valuerequestdialog.h"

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
    requestedValue = *entry;
    requestPending = 1;
}
