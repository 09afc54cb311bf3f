/*
 * Checks one line of text and turns it into at most one call on a PtyServer, with the result told
 * in an Outcome. Model changes go through withModel(), which brings the simulated time up to date
 * first, while muet goes into the fault queue and so waits for the next request. Both use the
 * overloads without an address, so they reach the server's first slave. A refused line changes
 * nothing.
 */
#include "sim/panel.h"

#include "sim/ptyserver.h"

#include <QStringList>

#include <cmath>

namespace panel {

Outcome apply(PtyServer &server, const QString &line)
{
    const QString text = line.trimmed();
    // A skipped line counts as done but has an empty text, so a caller can tell it from a command
    // that did something.
    if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
        return {true, {}};
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The trimmed text is not empty here, so there is at least one word to take.
    const QString command = words.first();
    static const QStringList known
            = {QStringLiteral("tsp"), QStringLiteral("mode"), QStringLiteral("pv"),
               QStringLiteral("chauffe"), QStringLiteral("muet")};
    if (!known.contains(command))
        return {false,
                QStringLiteral("panel: unknown command \"%1\" (tsp, mode, pv, chauffe, "
                               "muet)")
                        .arg(command)};
    if (words.size() != 2)
        return {false, QStringLiteral("panel: \"%1\" wants one value").arg(text)};
    const QString argument = words.at(1);
    // The mode takes a word, so it has to be dealt with before the argument is read as a number.
    if (command == QLatin1String("mode")) {
        if (argument == QLatin1String("manuel")) {
            server.withModel(
                    [](ControllerModel &m) { m.setPanelMode(ControllerModel::Mode::Manual); });
            return {true, QStringLiteral("panel: mode manual")};
        }
        if (argument == QLatin1String("automatique") || argument == QLatin1String("auto")) {
            server.withModel(
                    [](ControllerModel &m) { m.setPanelMode(ControllerModel::Mode::Automatic); });
            return {true, QStringLiteral("panel: mode automatic")};
        }
        return {false, QStringLiteral("panel: mode wants manuel or automatique")};
    }
    bool ok = false;
    const double value = argument.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return {false, QStringLiteral("panel: \"%1\" is not a number").arg(argument)};
    if (command == QLatin1String("tsp")) {
        server.withModel([value](ControllerModel &m) { m.setPanelSetpoint(value); });
        return {true, QStringLiteral("panel: setpoint %1 °C by hand").arg(value)};
    }
    if (command == QLatin1String("pv")) {
        server.withModel([value](ControllerModel &m) { m.setProcessValue(value); });
        return {true, QStringLiteral("panel: the furnace at %1 °C").arg(value)};
    }
    if (command == QLatin1String("chauffe")) {
        if (value < 0.0 || value > 100.0)
            return {false, QStringLiteral("panel: chauffe wants 0 to 100 %")};
        server.withModel([value](ControllerModel &m) { m.setHeaterLimit(value); });
        return {true, QStringLiteral("panel: heater at most %1 %").arg(value)};
    }
    if (command == QLatin1String("muet")) {
        if (value <= 0.0 || value > 86400.0)
            return {false, QStringLiteral("panel: muet wants seconds, more than 0")};
        // At the upper limit, 86400 s gives 86,400,000 ms, which still fits an int. The silence
        // runs from the request that meets the fault, not from this call.
        server.queueFault(Fault::silent(int(std::lround(value * 1000.0))));
        return {true, QStringLiteral("panel: no reply for %1 s").arg(value)};
    }
    return {false, QStringLiteral("panel: unknown command \"%1\"").arg(command)};
}

} // namespace panel
