#pragma once

#include <QString>

// Where each controller of a bus keeps its files and publishes. A
// controller is named by its short name; the empty name is the one
// controller of a program without a bus, whose paths stay as they always
// were.
namespace controllerpaths {

// "data" alone, or "data/four1".
QString dataFolder(const QString &controller, const QString &common = QStringLiteral("data"));

// A file of the single-controller layout moved into the controller's own
// folder beside it: "data/kolvane.lock" gives
// "data/four1/kolvane.lock", "config/config_alarmes.ini" gives
// "config/four1/config_alarmes.ini". Unchanged for the empty name.
QString own(const QString &path, const QString &controller);

// The controller's own config/<name>/config_alarmes.ini when there is
// anything at that path (the reader then says what is wrong with it), else
// the common file.
QString alarmSettingsPath(const QString &controller,
                          const QString &common = QStringLiteral("config/config_alarmes.ini"));

// The topics' prefix: "labo" alone, or "labo/four1".
QString mqttPrefix(const QString &prefix, const QString &controller);

} // namespace controllerpaths
