/*
 * Takes a password from the first line of a separate file, or says why it cannot. The bounded
 * read, the permissions and the content are checked in that order, and the first failure gives the
 * message; password and problem are never both filled.
 */
#include "settings/passwordfile.h"

#include "settings/settingsfile.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace settingsfile {

bool readableByOthers(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    // Either bit is enough: modes 640 and 604 both count as readable by others, 600 does not.
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    return p & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
#endif
}

PasswordRead readPasswordFile(const QString &path)
{
    const QString what = QStringLiteral("le fichier de mot de passe ");
    PasswordRead result;
    const ReadResult read = readBounded(path, passwordFileMaxBytes);
    if (read.status == ReadResult::Status::Missing) {
        result.problem = what + QStringLiteral("%1 n'existe pas").arg(path);
        return result;
    }
    if (!read.ok()) {
        // The bounded read's own words, which begin with the path.
        result.problem = what + read.error;
        return result;
    }
    if (readableByOthers(path)) {
        result.problem = what
                + QStringLiteral("%1 est lisible par d'autres utilisateurs ; %2")
                          .arg(path, privatePasswordAdvice);
        return result;
    }
    QStringDecoder decoder(QStringConverter::System);
    // Only the line end is removed: spaces around the password are part of it.
    QString line = QString(decoder.decode(read.bytes)).section(QLatin1Char('\n'), 0, 0);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The whole content is tested first, so a blank file and one that merely begins with an empty
    // line get different messages.
    if (read.bytes.trimmed().isEmpty())
        result.problem = what + QStringLiteral("%1 est vide").arg(path);
    else if (line.isEmpty())
        result.problem = what
                + QStringLiteral("%1 commence par une ligne vide ; le mot de passe est sa "
                                 "première ligne")
                          .arg(path);
    else
        result.password = line;
    return result;
}

} // namespace settingsfile
