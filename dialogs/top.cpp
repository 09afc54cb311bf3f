#include "dialogs/top.h"

#include <QDoubleSpinBox>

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
    hide();
    requestedValue = ui.doubleSpinBox->value();
    requestPending = 1;
}
