#pragma once

#include "link/linesettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// config/config_liaison.ini: the line's settings as "clé = valeur" lines,
// optional. Keys: adresse (1 to 247), vitesse (1200 to 115200), parite
// (aucune, paire, impaire), bits_stop (1 or 2), lecture_groupee (oui, non).
// A key left out keeps its default; so does a key whose value is refused,
// the others applying still.
namespace linesettingsfile {

inline const QString path = QStringLiteral("config/config_liaison.ini");

struct Result
{
    LineSettings settings;
    QStringList errors; // French, each naming the file and, where one, the key
};

// The file read as every settings file is (regular files only, bounded);
// no file at all is the defaults without a word.
Result read(const QString &filePath = path);
Result parse(const QByteArray &bytes, const QString &filePath = path);

// The file's text for these settings, every key written.
QString text(const LineSettings &settings);
// Replaces the file, creating config/; the old one survives a failure.
bool save(const LineSettings &settings, const QString &filePath = path);

} // namespace linesettingsfile
