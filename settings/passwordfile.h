#pragma once

#include <QString>

// A password kept in a file of its own, named by a settings file (the
// broker's, the mail server's): one reader, so every password file is held
// to the same checks and each message names the file the same way.
namespace settingsfile {

// What to do about a password others may read, for the messages that refuse it.
inline const QString privatePasswordAdvice = QStringLiteral(
        "un mot de passe ne doit être lisible que par son propriétaire (chmod 600)");

// Group or others may read the file. Qt reports Unix permissions; on Windows
// NTFS its permission bits do not describe the ACLs, so nothing is checked
// there.
bool readableByOthers(const QString &path);

inline constexpr qint64 passwordFileMaxBytes = 4096;

struct PasswordRead
{
    QString password; // the first line, without its LF or CR LF
    // Why there is no password, in French, naming the file, lower case and
    // without a final stop, for the caller to put in its own sentence:
    // "le fichier de mot de passe config/mqtt.pw est vide". Empty on success.
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};

// The first line of a password file, read through the bounded read: a
// regular file of at most passwordFileMaxBytes, readable by its owner only
// (where the system says so), its first line not empty. The password is never
// part of the problem.
PasswordRead readPasswordFile(const QString &path);

} // namespace settingsfile
