#pragma once

#include <QString>

class PtyServer;

// The furnace's side of a run, one command a line, as the controller's front
// panel or the furnace itself would act, outside the Modbus line:
//   tsp 250        a setpoint set by hand
//   mode manuel    or "mode automatique"
//   pv 20          the furnace found at 20 °C (after a long power cut)
//   chauffe 40     the heater gives at most 40 % of its power
//   muet 30        no reply for 30 s
// Blank lines and lines from '#' are skipped.
namespace panel {

// What was done, or what is wrong with the line; ok tells which.
struct Outcome
{
    bool ok = false;
    QString text;
};

Outcome apply(PtyServer &server, const QString &line);

} // namespace panel
