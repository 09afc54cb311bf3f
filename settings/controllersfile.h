#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One controller of a bus: its short name (the folders and topics it gets),
// its Modbus address on the shared line, and its caption.
struct BusController
{
    QString name; // letters, digits, '-', '_'
    int address = 1;
    QString caption; // "nom"; the name when the file gives none

    bool operator==(const BusController &) const = default;
};

// config/config_regulateurs.ini: the controllers sharing the port of
// config_rs232.ini, one section each:
//   [four1]
//   adresse = 1
//   nom = Four de trempe
// Optional. Without it, or with one section, the program serves one
// controller exactly as it always has; with two or more it serves a bus.
namespace controllersfile {

inline const QString path = QStringLiteral("config/config_regulateurs.ini");
// As many as one RS-485 segment carries without a repeater.
inline constexpr int maxControllers = 32;
inline constexpr int maxNameLength = 32;
inline constexpr int maxCaptionLength = 80;

struct Result
{
    QList<BusController> controllers; // in the file's order
    // French, each naming the file, the section and the key. Any error
    // refuses the whole file: nothing starts on a bus half understood.
    QStringList errors;

    bool ok() const { return errors.isEmpty(); }
    // Two or more controllers: each gets its own folders and topics.
    bool isBus() const { return ok() && controllers.size() >= 2; }
};

// No file at all is no controller and no error.
Result read(const QString &filePath = path);
Result parse(const QByteArray &bytes, const QString &filePath = path);

// A name that is a folder on every system the program runs on and one
// MQTT topic level: 1 to 32 letters, digits, '-' or '_', and not one of the
// names Windows keeps for its devices (CON, NUL, COM1...).
bool isValidName(const QString &name);

} // namespace controllersfile
