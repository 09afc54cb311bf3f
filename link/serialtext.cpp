#include "link/serialtext.h"

#include <array>

namespace serialtext {

namespace {

struct Known
{
    const char *system;
    const char *french;
};

// QSerialPort's own texts and the POSIX and Windows ones it passes on, as
// Debian's Qt 6 and Windows 10 write them.
constexpr std::array<Known, 16> known = {{
        {"No such file or directory", "ce port n'existe pas"},
        {"The system cannot find the file specified", "ce port n'existe pas"},
        {"No such device", "ce port n'existe pas"},
        {"Permission error while locking the device",
         "le port est déjà utilisé par un autre programme"},
        {"Cannot lock device", "le port est déjà utilisé par un autre programme"},
        {"Device or resource busy", "le port est déjà utilisé par un autre programme"},
        {"Permission denied",
         "accès refusé : le compte n'a pas le droit d'ouvrir ce port (sous Linux, le groupe "
         "dialout)"},
        {"Access is denied", "accès refusé : le port est ouvert par un autre programme"},
        {"Inappropriate ioctl for device", "ce fichier n'est pas un port série"},
        {"Not a typewriter", "ce fichier n'est pas un port série"},
        {"Is a directory", "ce nom est celui d'un dossier, pas d'un port série"},
        {"Input/output error", "erreur d'entrée-sortie : l'adaptateur a été débranché ?"},
        {"Resource temporarily unavailable", "le port est momentanément indisponible"},
        {"The device does not recognize the command", "ce périphérique n'est pas un port série"},
        {"Unsupported open mode", "mode d'ouverture non pris en charge"},
        {"aucun nom de port", "aucun nom de port"},
}};

QString fromError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("ce port n'existe pas");
    case QSerialPort::PermissionError:
        return QStringLiteral("accès refusé ou port déjà utilisé par un autre programme");
    case QSerialPort::OpenError:
        return QStringLiteral("le port est déjà ouvert");
    case QSerialPort::WriteError:
        return QStringLiteral("erreur d'écriture sur le port");
    case QSerialPort::ReadError:
        return QStringLiteral("erreur de lecture sur le port");
    case QSerialPort::ResourceError:
        return QStringLiteral("le périphérique a disparu (adaptateur débranché ?)");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("opération non prise en charge par ce port");
    case QSerialPort::TimeoutError:
        return QStringLiteral("délai dépassé");
    case QSerialPort::NotOpenError:
        return QStringLiteral("le port n'est pas ouvert");
    case QSerialPort::NoError:
    case QSerialPort::UnknownError:
        break;
    }
    return QString();
}

QString fromText(const QString &systemText)
{
    const QString text = systemText.trimmed();
    for (const Known &k : known) {
        if (text.startsWith(QLatin1String(k.system), Qt::CaseInsensitive))
            return QString::fromUtf8(k.french);
    }
    return QString();
}

} // namespace

QString frenchReason(QSerialPort::SerialPortError error, const QString &systemText)
{
    if (const QString french = fromText(systemText); !french.isEmpty())
        return french;
    QString french = fromError(error);
    if (french.isEmpty())
        french = QStringLiteral("erreur inconnue");
    const QString text = systemText.trimmed();
    return text.isEmpty() ? french : french + QStringLiteral(" (« %1 »)").arg(text);
}

QString frenchReason(const QString &systemText)
{
    if (const QString french = fromText(systemText); !french.isEmpty())
        return french;
    const QString text = systemText.trimmed();
    if (text.isEmpty())
        return QStringLiteral("erreur inconnue");
    return QStringLiteral("le système répond « %1 »").arg(text);
}

} // namespace serialtext
