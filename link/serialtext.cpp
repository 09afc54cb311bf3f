/*
 * Classifies a serial port failure and words it for the operator in French. openFailure is the
 * full path: problemOf picks a Problem from the port's error, asking fromSystemCode about the
 * errno where that error is ambiguous, and reasonOf turns the Problem into a sentence. Nothing is
 * stored between calls, so the caller must save errno right after the failing call and pass it in.
 */
#include "link/serialtext.h"

#include <cerrno>
#include <system_error>

namespace serialtext {

namespace {

bool is(int code, std::errc e)
{
    // std::errc enumerators have the values of the errno macros, so a plain integer comparison is
    // enough; the code must therefore be an errno, not a number from another error list.
    return code == static_cast<int>(e);
}

// The error number alone, for what the port's error leaves open.
Problem fromSystemCode(int code)
{
    if (is(code, std::errc::no_such_file_or_directory) || is(code, std::errc::no_such_device)
        || is(code, std::errc::no_such_device_or_address))
        return Problem::NotFound;
    if (is(code, std::errc::permission_denied) || is(code, std::errc::operation_not_permitted))
        return Problem::Permission;
    if (is(code, std::errc::device_or_resource_busy))
        return Problem::Busy;
    if (is(code, std::errc::inappropriate_io_control_operation))
        return Problem::NotSerial;
    if (is(code, std::errc::is_a_directory))
        return Problem::Directory;
    if (is(code, std::errc::io_error))
        return Problem::DeviceGone;
    // Zero, meaning no errno was recorded, matches none of the tests and ends here too.
    return Problem::Unknown;
}

} // namespace

Problem problemOf(QSerialPort::SerialPortError error, int systemCode)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return Problem::NotFound;
    // EACCES or EPERM gives Permission; EBUSY, 0 or any other number gives Busy.
    case QSerialPort::PermissionError:
        // The same error covers a refused access and a port already held
        // (a lock file, an exclusive open, or Windows' access denied, which
        // is how it says another program has the port).
        return fromSystemCode(systemCode) == Problem::Permission ? Problem::Permission
                                                                 : Problem::Busy;
    case QSerialPort::UnsupportedOperationError:
        // A regular file opens, then refuses the terminal's settings.
        if (const Problem p = fromSystemCode(systemCode);
            p == Problem::NotSerial || p == Problem::Directory)
            return p;
        // EINVAL points to a refused setting; any other number that gets here, 0 included, is
        // reported as NotSerial.
        return is(systemCode, std::errc::invalid_argument) ? Problem::Unsupported
                                                           : Problem::NotSerial;
    // The port's error settles these alone, so the errno is not consulted.
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        return Problem::DeviceGone;
    case QSerialPort::OpenError:
        return Problem::Busy;
    // These leave the cause open, so the errno decides below: EIO gives DeviceGone, 0 gives
    // Unknown. Naming them instead of using a default lets a compiler warn about an enumerator not
    // handled.
    case QSerialPort::NoError:
    case QSerialPort::UnknownError:
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        break;
    }
    return fromSystemCode(systemCode);
}

// problemOf never yields NoName, so that text appears only when a caller passes the value itself.
// Unknown leaves the switch for the general text, so the result is never empty.
QString reasonOf(Problem problem)
{
    switch (problem) {
    case Problem::NoName:
        return QStringLiteral("aucun nom de port : choisissez un port dans la liste");
    case Problem::NotFound:
        return QStringLiteral("ce port n'existe pas : branchez l'adaptateur ou choisissez un "
                              "port dans la liste");
    case Problem::Permission:
        return QStringLiteral("accès refusé : sous Linux, ajoutez l'utilisateur au groupe "
                              "dialout puis reconnectez-vous");
    case Problem::Busy:
        return QStringLiteral("port occupé : un autre programme utilise le port ; fermez-le, "
                              "puis réessayez");
    case Problem::NotSerial:
        return QStringLiteral("ce fichier n'est pas un port série : choisissez un port dans la "
                              "liste");
    case Problem::Directory:
        return QStringLiteral("ce nom est celui d'un répertoire, pas d'un port série : "
                              "choisissez un port dans la liste");
    case Problem::DeviceGone:
        return QStringLiteral("le périphérique ne répond pas : vérifiez que l'adaptateur est "
                              "bien branché");
    case Problem::Unsupported:
        return QStringLiteral("ce port refuse les réglages de la liaison : vérifiez la vitesse "
                              "et le format dans « Connexion RS232 »");
    case Problem::Unknown:
        break;
    }
    return QStringLiteral("erreur inconnue du port");
}

QString openFailure(QSerialPort::SerialPortError error, int systemCode)
{
    const Problem problem = problemOf(error, systemCode);
    if (problem != Problem::Unknown)
        return reasonOf(problem);
    return reasonOf(problem)
            + QStringLiteral(" (erreur %1, code système %2)").arg(int(error)).arg(systemCode);
}

} // namespace serialtext
