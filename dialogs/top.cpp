/*
 * Turns the operator's entry of an output power into a pending request.
 */
#include "dialogs/top.h"

namespace {
constexpr ValueRequestKind outputPowerKind{"TOP", "Configuration de la puissance", "Puissance (%)",
                                           100.0};
}

TOP::TOP(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this, outputPowerKind);
}

void TOP::on_pushButton_rs232_clicked()
{
    // A refused entry leaves the window open and an earlier request untouched.
    const std::optional<double> entry = ui.takeEntry();
    if (!entry)
        return;
    hide();
    requestedValue = *entry;
    requestPending = 1;
}
