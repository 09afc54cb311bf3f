#include "dialogs/tsp.h"

namespace {
constexpr ValueRequestKind setpointKind{"TSP", "Configuration de la consigne", "Consigne", 500.0};
constexpr ValueRequestKind outputPowerKind{"TOP", "Configuration de la puissance", "Puissance (%)",
                                           100.0};
} // namespace

TSP::TSP(QWidget *parent) : ValueRequestDialog(setpointKind, parent) { }

TOP::TOP(QWidget *parent) : ValueRequestDialog(outputPowerKind, parent) { }
