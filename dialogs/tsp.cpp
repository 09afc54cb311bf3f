#include "dialogs/tsp.h"

namespace {
constexpr ValueRequestKind setpointKind{
        "TSP", "Configuration de la consigne", "Consigne", 500.0, "°C", nullptr};
// The controller keeps a power asked for in automatic mode and applies it
// only once it is put in manual mode.
constexpr ValueRequestKind outputPowerKind{
        "TOP",
        "Configuration de la puissance",
        "Puissance (%)",
        100.0,
        "%",
        "En mode Automatique, le régulateur garde cette puissance\net ne l'applique qu'une "
        "fois passé en Manuel."};
} // namespace

TSP::TSP(QWidget *parent) : ValueRequestDialog(setpointKind, parent) { }

TOP::TOP(QWidget *parent) : ValueRequestDialog(outputPowerKind, parent) { }
