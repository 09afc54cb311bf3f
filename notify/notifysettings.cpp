/*
 * Turns the notification file into settings for the furnace name, the command and the mail, with a
 * list of French error lines. load reads the bytes and hands them to parse, which goes through the
 * lines once, remembers the current section and writes accepted values straight into the result. A
 * fault in a section only marks its notifier as bad. Defaults, mandatory keys and the password
 * file come after the last line, and then a notifier marked bad goes back to its disabled
 * defaults. Command and mail are judged apart: a fault in one leaves the other on.
 */
#include "notify/notifysettings.h"

#include "settings/passwordfile.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

namespace notify {

namespace {

// The most load accepts from the file, 64 KiB; it is passed to the bounded read, while parse
// itself sets no limit.
constexpr qint64 maximumFileBytes = 64 * 1024;

// An address as a mail header takes it: no line break, no angle bracket,
// one "@" with something on each side.
bool isAddress(const QString &text)
{
    // The comma is refused because it separates the recipients in the "a" key; space and tab are
    // refused inside an address, so callers trim first.
    static const QString forbidden = QStringLiteral("<>\r\n\t ,;\"()");
    for (QChar c : text)
        if (forbidden.contains(c) || c.unicode() < 0x20)
            return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // The first and the last "@" at the same place means there is exactly one. "a@b" passes with
    // at = 1 and size 3; "a@" fails since 1 is not below 1, and "@b" fails on at > 0.
    return at > 0 && at == text.lastIndexOf(QLatin1Char('@')) && at < text.size() - 1;
}

// None holds until the first header, and a line there is reported; under Unknown the lines are
// skipped without a word, since the header has already been reported.
enum class Section { None, Furnace, Command, Mail, Unknown };

} // namespace

ReadResult parse(const QByteArray &bytes, const QString &fileName)
{
    ReadResult result;
    NotifySettings &s = result.settings;
    // The bad flags are applied only after the loop, so one faulty line does not hide the errors
    // of the lines after it.
    bool commandSeen = false, mailSeen = false, commandBad = false, mailBad = false;
    QHash<QString, qsizetype> keysSeen; // "section/key": its line
    QString passwordFile;
    qsizetype passwordLine = 0;

    // One invalid UTF-8 sequence makes the whole file be read again as Latin-1, where every byte
    // is a character, so accented keys and values from an older editor still come through.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    // A byte order mark left at the head would stick to the first line, and a "[four]" there would
    // not be seen as a header, since trimmed() does not remove it.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    Section section = Section::None;
    QString sectionName;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        // Trimming also takes the "\r" of Windows line ends, which the split on "\n" leaves
        // behind.
        QString line = lines[index].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1, ligne %2").arg(fileName).arg(index + 1);
        if (line.startsWith(QLatin1Char('['))) {
            // A header may carry a comment, unlike a value: "[four] ; texte" is cut to "[four]"
            // before the closing bracket is looked for.
            const qsizetype comment = line.indexOf(QLatin1Char(';'));
            if (comment >= 0)
                line = line.left(comment).trimmed();
            // Drops the first and the last character, taken to be the brackets. If the last one is
            // not "]", the section becomes Unknown, so the keys below are not credited to the
            // section before.
            sectionName = line.mid(1, line.size() - 2).trimmed().toLower();
            if (!line.endsWith(QLatin1Char(']')))
                section = Section::Unknown;
            else if (sectionName == QLatin1String("four"))
                section = Section::Furnace;
            else if (sectionName == QLatin1String("commande"))
                section = Section::Command, commandSeen = true;
            else if (sectionName == QLatin1String("courriel"))
                section = Section::Mail, mailSeen = true;
            else
                section = Section::Unknown;
            if (section == Section::Unknown)
                result.errors << QStringLiteral("%1 : section « %2 » inconnue, ignorée (sections : "
                                                "four, commande, courriel)")
                                         .arg(where, line);
            continue;
        }
        if (section == Section::Unknown)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Only the first "=" splits, so a value may hold others. Without any "=" the whole line
        // stands as the key, which lets the error message quote it.
        const QString key = (equals < 0 ? line : line.left(equals)).trimmed().toLower();
        // No comment after a value: a password path or an argument may hold ";".
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        if (section == Section::None) {
            result.errors << QStringLiteral("%1 : « %2 » hors de toute section, ignorée")
                                     .arg(where, line);
            continue;
        }
        const QString prefix = QStringLiteral("%1, [%2] %3 : ").arg(where, sectionName, key);
        QString reason;
        // The key is tied to the section's name, not to one header: a section opened twice shares
        // its keys, and "port" given under both headers is a duplicate.
        const QString seenKey = sectionName + QLatin1Char('/') + key;
        // On any other word the target keeps its value and reason is set, which is what marks the
        // section as bad further down.
        const auto yesNo = [&](bool &target) {
            const QString word = value.toLower();
            if (word != QLatin1String("oui") && word != QLatin1String("non"))
                reason = QStringLiteral("« %1 » n'est ni « oui » ni « non »").arg(value);
            else
                target = word == QLatin1String("oui");
        };
        // The first fault found decides the message, and a value is stored only when none of these
        // three applies. So a repeated key does not replace the first one's value.
        if (equals < 0)
            reason = QStringLiteral("« = » et une valeur attendus");
        else if (keysSeen.contains(seenKey))
            reason = QStringLiteral("clé donnée deux fois");
        else if (value.isEmpty())
            reason = QStringLiteral("valeur manquante");
        else if (section == Section::Furnace) {
            // A fault in [four] is reported but switches nothing off; without an accepted name the
            // machine's host name takes its place.
            if (key == QLatin1String("nom"))
                s.furnace = value;
            else
                reason = QStringLiteral("clé inconnue (clé : nom)");
        } else if (section == Section::Command) {
            if (key == QLatin1String("actif")) {
                yesNo(s.command.enabled);
            } else if (key == QLatin1String("executable")) {
                // A relative path would depend on the folder the program was started from.
                if (!QDir::isAbsolutePath(value))
                    reason = QStringLiteral("« %1 » n'est pas un chemin absolu").arg(value);
                else
                    s.command.executable = QDir::cleanPath(value);
            } else if (key == QLatin1String("arguments")) {
                // Split as a command line, never given to a shell.
                s.command.arguments = QProcess::splitCommand(value);
            } else {
                reason = QStringLiteral("clé inconnue (clés : actif, executable, arguments)");
            }
        } else if (section == Section::Mail) {
            if (key == QLatin1String("actif")) {
                yesNo(s.mail.enabled);
            } else if (key == QLatin1String("serveur")) {
                const QUrl url(value, QUrl::StrictMode);
                const QString scheme = url.scheme().toLower();
                if (!url.isValid() || url.host().isEmpty()
                    || (scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps")))
                    reason = QStringLiteral("« %1 » n'est pas une adresse smtp://serveur ou "
                                            "smtps://serveur")
                                     .arg(value);
                else if (!url.password().isEmpty() || !url.userName().isEmpty())
                    reason = QStringLiteral("pas d'utilisateur ni de mot de passe dans l'adresse ; "
                                            "« utilisateur » et « fichier_mot_de_passe » les "
                                            "donnent");
                else
                    s.mail.server = url.toString();
            } else if (key == QLatin1String("port")) {
                // 0 is refused here because in the settings it means that no port was given.
                bool ok = false;
                const int port = value.toInt(&ok);
                if (!ok || port < 1 || port > 65535)
                    reason = QStringLiteral("« %1 » n'est pas un port entre 1 et 65535").arg(value);
                else
                    s.mail.port = port;
            } else if (key == QLatin1String("de")) {
                if (!isAddress(value))
                    reason = QStringLiteral("« %1 » n'est pas une adresse de courriel").arg(value);
                else
                    s.mail.from = value;
            } else if (key == QLatin1String("a") || key == QStringLiteral("à")) {
                // Addresses before a faulty one are already in the list when the loop breaks; the
                // reset of a bad mail section clears them. A trailing comma gives an empty last
                // part, which is refused.
                for (const QString &part : value.split(QLatin1Char(','))) {
                    const QString address = part.trimmed();
                    if (!isAddress(address)) {
                        reason = QStringLiteral("« %1 » n'est pas une adresse de courriel")
                                         .arg(address);
                        break;
                    }
                    s.mail.to << address;
                }
            } else if (key == QLatin1String("utilisateur")) {
                s.mail.user = value;
            } else if (key == QLatin1String("fichier_mot_de_passe")) {
                // Only the path is kept for now: the file is read once the whole section is known
                // to be good, and the line number is saved for its error message.
                passwordFile = value;
                passwordLine = index + 1;
            } else if (key == QLatin1String("starttls")) {
                yesNo(s.mail.startTls);
            } else {
                reason = QStringLiteral("clé inconnue (clés : actif, serveur, port, de, a, "
                                        "utilisateur, fichier_mot_de_passe, starttls)");
            }
        }
        // A key counts as seen even when its value was refused. A later good line for it is then a
        // duplicate, and an "actif" with a wrong word does not fall back to the default of a
        // present section.
        keysSeen.insert(seenKey, index + 1);
        if (!reason.isEmpty()) {
            if (section == Section::Command) {
                commandBad = true;
                reason += QStringLiteral(" ; la commande reste désactivée");
            } else if (section == Section::Mail) {
                mailBad = true;
                reason += QStringLiteral(" ; les courriels restent désactivés");
            }
            result.errors << prefix + reason;
        }
    }

    // A section present is on unless "actif = non".
    if (commandSeen && !keysSeen.contains(QStringLiteral("commande/actif")))
        s.command.enabled = true;
    if (mailSeen && !keysSeen.contains(QStringLiteral("courriel/actif")))
        s.mail.enabled = true;
    // Adds one error for an absent key; it has no line number to give, and the caller sets the bad
    // flag itself.
    const auto missing = [&](const char *section, const char *key, const QString &off) {
        result.errors << QStringLiteral("%1, [%2] %3 : clé obligatoire manquante ; %4")
                                 .arg(fileName, QLatin1String(section), QLatin1String(key), off);
    };
    const QString commandOff = QStringLiteral("la commande reste désactivée");
    const QString mailOff = QStringLiteral("les courriels restent désactivés");
    // Mandatory keys are asked for only when the notifier is on and has no fault yet: a section
    // with "actif = non" may stay incomplete.
    if (s.command.enabled && !commandBad && s.command.executable.isEmpty()) {
        missing("commande", "executable", commandOff);
        commandBad = true;
    }
    // Stops at the first missing key, so a section without server and sender reports only the
    // server.
    if (s.mail.enabled && !mailBad) {
        if (s.mail.server.isEmpty())
            missing("courriel", "serveur", mailOff), mailBad = true;
        else if (s.mail.from.isEmpty())
            missing("courriel", "de", mailOff), mailBad = true;
        else if (s.mail.to.isEmpty())
            missing("courriel", "a", mailOff), mailBad = true;
    }
    // The password file is opened only if the mail would otherwise be on. A relative path starts
    // from the settings file's folder: "mdp.txt" named in config/config_notifications.ini is
    // config/mdp.txt.
    if (s.mail.enabled && !mailBad && !passwordFile.isEmpty()) {
        const QString resolved = QFileInfo(passwordFile).isAbsolute()
                ? passwordFile
                : QFileInfo(fileName).dir().filePath(passwordFile);
        const settingsfile::PasswordRead read = settingsfile::readPasswordFile(resolved);
        s.mail.password = read.password;
        if (!read.ok()) {
            result.errors << QStringLiteral(
                                     "%1, ligne %2, [courriel] fichier_mot_de_passe : %3 ; %4")
                                     .arg(fileName)
                                     .arg(passwordLine)
                                     .arg(read.problem, mailOff);
            mailBad = true;
        } else if (s.mail.user.isEmpty()) {
            // A password needs a user, but a user without a password file is accepted.
            result.errors << QStringLiteral("%1, [courriel] : un mot de passe sans « utilisateur » "
                                            "; %2")
                                     .arg(fileName, mailOff);
            mailBad = true;
        }
    }
    // Replacing the whole struct leaves no half-read value behind, and its default has enabled at
    // false.
    if (commandBad)
        s.command = CommandSettings{};
    if (mailBad)
        s.mail = MailSettings{};
    if (s.furnace.isEmpty())
        s.furnace = QSysInfo::machineHostName();
    return result;
}

ReadResult load(const QString &path)
{
    // A missing file is a normal case and gives no error; any other failed read is reported. Both
    // return before parse, so they must fill in the host name themselves.
    const settingsfile::ReadResult read = settingsfile::readBounded(path, maximumFileBytes);
    if (read.status == settingsfile::ReadResult::Status::Missing) {
        ReadResult result;
        result.settings.furnace = QSysInfo::machineHostName();
        return result;
    }
    if (!read.ok()) {
        ReadResult result;
        result.settings.furnace = QSysInfo::machineHostName();
        result.errors << read.error + QStringLiteral(" ; aucune notification n'est active");
        return result;
    }
    return parse(read.bytes, path);
}

} // namespace notify
