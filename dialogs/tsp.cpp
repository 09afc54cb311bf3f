#include "dialogs/tsp.h"

namespace {
constexpr ValueRequestKind setpointKind{"TSP", "Configuration de la consigne", "Consigne", 500.0};
}

TSP::TSP(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this, setpointKind);
}

void TSP::on_pushButton_rs232_clicked()
{
    const std::optional<double> entry = ui.takeEntry();
    if (!entry)
        return;
    hide();
    requestedValue = *entry;
    requestPending = 1;
}
