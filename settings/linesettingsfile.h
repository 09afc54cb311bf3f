#pragma once

#include "link/linesettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// config/config_liaison.ini: the line's settings as "clé = valeur" lines,
// optional. Keys: adresse (1 to 247), vitesse (1200 to 115200), parite
// (aucune, paire, impaire), bits_stop (1 or 2), lecture_groupee (oui, non).
// consigne_min and consigne_max (°C, the setpoints the instrument takes).
// A key left out keeps its default; so does a key whose value is refused,
// the others applying still.
namespace linesettingsfile {

inline const QString path = QStringLiteral("config/config_liaison.ini");

// The setpoints the dialog, the program files and the alarms' thresholds
// accept; every one is written as its exact IEEE-754 float.
struct SetpointLimits
{
    static constexpr double lowest = -200.0; // °C, below any furnace's
    static constexpr double highest = 3000.0;
    double minimum = 0.0;
    double maximum = 500.0;
    bool operator==(const SetpointLimits &) const = default;
};

struct Result
{
    LineSettings settings;
    SetpointLimits limits;
    QStringList errors; // French, each naming the file and, where one, the key
};

// The file read as every settings file is (regular files only, bounded);
// no file at all is the defaults without a word.
Result read(const QString &filePath = path);
Result parse(const QByteArray &bytes, const QString &filePath = path);

// The file's text for these settings, every key written (the limits when
// they are not the defaults).
QString text(const LineSettings &settings, const SetpointLimits &limits = {});
// Replaces the file, creating config/, with the limits it already holds;
// the old one survives a failure.
bool save(const LineSettings &settings, const QString &filePath = path);

} // namespace linesettingsfile
