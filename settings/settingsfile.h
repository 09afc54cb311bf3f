#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <optional>

// The two settings files each hold one bare line of text, in the system
// locale's encoding, relative to the working directory.
namespace settingsfile {

inline const QString rs232Path = QStringLiteral("config/config_rs232.ini");
inline const QString parametresPath = QStringLiteral("config/config_parametres.ini");

// What is in effect without the files, for the window's fields and the
// logger alike.
inline constexpr char defaultPortName[] = "COM1";
inline constexpr char defaultDelayText[] = "60";

// What reading a whole settings file gave.
struct ReadResult
{
    enum class Status {
        Ok,
        Missing, // nothing at that path
        NotRegular, // a FIFO, a directory, a device: it holds no setting
        TooLarge, // more than the bound: no settings file is that big
        Unreadable, // there, but it cannot be opened or read
    };
    Status status = Status::Missing;
    QByteArray bytes; // the content when Ok
    QString error; // French, naming the file, when not Ok nor Missing

    bool ok() const { return status == Status::Ok; }
};

// The one way every file the program takes settings from is read: opened
// without blocking (a FIFO would otherwise hang the caller for ever), kept
// only if it is a regular file, and refused beyond maxBytes.
ReadResult readBounded(const QString &path, qint64 maxBytes = 64 * 1024);

// The first line of bytes that no settings file holds, as a French message
// naming path and the line: a control character (a tab and the line end
// excepted), or, with an encoding, bytes that are not text in it (invalid
// UTF-8 for Utf8). Empty when every line is text.
QString textProblem(const QByteArray &bytes, const QString &path,
                    std::optional<QStringConverter::Encoding> encoding);

// The first member given twice in one JSON object, which a JSON reader would
// silently take the last of: "ligne 3 : le champ « segments » est donné deux
// fois (déjà ligne 2)". Empty when there is none; bytes that are not JSON are
// left to the JSON reader to name.
QString duplicateJsonMember(const QByteArray &json);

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
inline constexpr int shortestDelay = 5;

} // namespace settingsfile
