#include "dialogs/tsp.h"

#include <QDoubleSpinBox>

namespace {
constexpr ValueRequestKind setpointKind{"TSP", "Configuration de la consigne", "Consigne", 500.0};
}

TSP::TSP(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this, setpointKind);
}

void TSP::on_pushButton_rs232_clicked()
{
    hide();
    requestedValue = ui.doubleSpinBox->value();
    requestPending = 1;
}
