#pragma once

#include <QString>

#include <optional>

// The two settings files each hold one bare line of text, in the system
// locale's encoding, relative to the working directory.
namespace settingsfile {

inline const QString rs232Path = QStringLiteral("config/config_rs232.ini");
inline const QString parametresPath = QStringLiteral("config/config_parametres.ini");

// The first line, without its LF or CR LF. No value when the file does not
// exist or is not a regular file: a FIFO would block the start-up for ever
// and a directory or a device holds no setting. An empty line when the file
// exists but cannot be opened.
std::optional<QString> readFirstLine(const QString &path);

// Something other than a regular file sits at path, so readFirstLine
// ignores it: the operator should hear why the default is in effect.
bool isIgnored(const QString &path);
// The monitor line that says so.
QString ignoredReport(const QString &path);

// Replaces the file with exactly text, no line break, creating the missing
// directory. The old file survives any failure, which returns false.
bool saveLine(const QString &path, const QString &text);

// Whole seconds between two measurements: text that does not convert
// counts as 0, and anything up to 5 gives 5.
int measurementDelayFromText(const QString &text);

} // namespace settingsfile
