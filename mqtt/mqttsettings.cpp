/*
 * Turns the description of an MQTT connection, either a key=value file or a URL from the command
 * line, into checked settings or one French sentence saying why it cannot be used. Both readers
 * share the small checkers in the unnamed namespace, stop at the first problem and return through
 * failure(). What depends on several keys is settled only once they have been read, TLS before the
 * port because the default port follows from it. Topic names are derived from the host and port
 * names when none is given. No state is kept between calls.
 */
#include "mqtt/mqttsettings.h"

#include "settings/passwordfile.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <set>

// Only the fact that a password is set goes into the text, not its value, so the line can be shown
// or logged. With TLS, an empty caFile is described as the system's certificates.
QString MqttSettings::toString() const
{
    QString text = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += host + QLatin1Char(':') + QString::number(port);
    text += QStringLiteral(", préfixe ") + topicPrefix;
    if (tls)
        text += caFile.isEmpty() ? QStringLiteral(", certificats du système")
                                 : QStringLiteral(", autorité ") + caFile;
    if (!password.isEmpty())
        text += QStringLiteral(", mot de passe défini");
    if (homeAssistantDiscovery)
        text += QStringLiteral(", découverte Home Assistant");
    return text;
}

// The saver puts the stream's spacing and quoting options back on return, so nospace() and
// noquote() do not leak into what the caller prints next.
QDebug operator<<(QDebug debug, const MqttSettings &settings)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "MqttSettings(" << settings.toString() << ')';
    return debug;
}

namespace mqttconfig {

// Letters and digits of any script are kept, and a run of other characters becomes one underscore:
// "Four 3//A" gives "Four_3_A". The result can be empty, as for "///", and callers have to handle
// that.
QString topicSafe(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        const bool kept = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')
                || c == QLatin1Char('_');
        if (kept)
            safe += c;
        else if (!safe.endsWith(QLatin1Char('_')))
            safe += QLatin1Char('_');
    }
    // Cutting comes before trimming, since the cut itself may leave an underscore at the end.
    safe.truncate(maxDeviceLength);
    while (safe.startsWith(QLatin1Char('_')))
        safe.remove(0, 1);
    while (safe.endsWith(QLatin1Char('_')))
        safe.chop(1);
    return safe;
}

// Joins the two cleaned names: host "pc1" with "/dev/ttyUSB0" gives "pc1-ttyUSB0". Without a
// usable port name the host stands alone, with no dash.
QString defaultDeviceName(const QString &hostName, const QString &portName)
{
    QString port = portName;
    // The device folder and the Win32 device prefix say nothing about the port.
    for (const QString &prefix : {QStringLiteral("/dev/"), QStringLiteral("\\\\.\\")}) {
        if (port.startsWith(prefix))
            port.remove(0, prefix.size());
    }
    QString host = topicSafe(hostName);
    if (host.isEmpty())
        host = QStringLiteral("kolvane");
    port = topicSafe(port);
    // Each part may already be maxDeviceLength long, so the joined name goes through topicSafe()
    // again to keep the whole within that limit.
    return port.isEmpty() ? host : topicSafe(host + QLatin1Char('-') + port);
}

QString defaultTopicPrefix(const QString &hostName, const QString &portName)
{
    return QStringLiteral("kolvane/") + defaultDeviceName(hostName, portName);
}

} // namespace mqttconfig

namespace {

constexpr qint64 maxFileBytes = 64 * 1024;

// Has to use the same encoding as the textProblem() check in readMqttConfig(), or text that passed
// the check could decode differently here.
QString decodeSystem(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
}

// A problem of the shared password reader as one of this file's sentences.
QString sentence(const QString &problem)
{
    return problem.left(1).toUpper() + problem.mid(1) + QLatin1Char('.');
}

// The password file's first line, or a failure naming it.
QString readPasswordFile(const QString &path, QString *error)
{
    // *error is written only on failure, so callers pass an empty string and test it afterwards.
    const settingsfile::PasswordRead read = settingsfile::readPasswordFile(path);
    if (!read.ok())
        *error = sentence(read.problem);
    return read.password;
}

// Why the TLS authority cannot be used, checked at the start rather than
// found out by a publisher that never connects; empty when it can.
QString caFileProblem(const QString &caFile)
{
    // No file given is not a problem: the system's certificates serve then.
    if (caFile.isEmpty())
        return {};
    // A bundle of every public authority stays well under this.
    constexpr qint64 maxCaBytes = 16 * 1024 * 1024;
    const settingsfile::ReadResult read = settingsfile::readBounded(caFile, maxCaBytes);
    switch (read.status) {
    case settingsfile::ReadResult::Status::Ok:
        break;
    case settingsfile::ReadResult::Status::Missing:
        return QStringLiteral("le fichier d'autorité « cafile » %1 n'existe pas").arg(caFile);
    case settingsfile::ReadResult::Status::NotRegular:
        return QStringLiteral("le fichier d'autorité « cafile » %1 n'est pas un fichier "
                              "ordinaire")
                .arg(caFile);
    case settingsfile::ReadResult::Status::TooLarge:
    case settingsfile::ReadResult::Status::Unreadable:
        return QStringLiteral("le fichier d'autorité « cafile » %1 ne peut pas être lu")
                .arg(caFile);
    }
    // Looks only for the PEM marker and does not parse the certificate. A certificate in binary
    // DER form lacks the marker and is refused.
    if (!read.bytes.contains("-----BEGIN CERTIFICATE-----"))
        return QStringLiteral("le fichier d'autorité « cafile » %1 ne contient aucun certificat")
                .arg(caFile);
    return {};
}

// Three outcomes: nullopt means the word is unknown, which differs from a valid "no". Callers must
// therefore test whether the optional holds a value, not the value itself. Case is ignored.
std::optional<bool> parseSwitch(const QString &text)
{
    const QString t = text.toLower();
    for (const char *yes : {"1", "true", "yes", "on", "oui"}) {
        if (t == QLatin1String(yes))
            return true;
    }
    for (const char *no : {"0", "false", "no", "off", "non"}) {
        if (t == QLatin1String(no))
            return false;
    }
    return std::nullopt;
}

std::optional<quint16> parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked before the cast, which would otherwise wrap: 70000 would become port
    // 4464. Text that is not a number, or is negative, leaves ok false.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// Empty when the prefix can be used as the start of the topics.
QString prefixProblem(const QString &prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("le préfixe est vide");
    // These are MQTT's subscription wildcards, which a published topic may not contain.
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("le préfixe ne doit contenir ni « + » ni « # »");
    // Tested ahead of the loop because a null is also a control character and would otherwise get
    // the general message.
    if (prefix.contains(QChar(0)))
        return QStringLiteral("le préfixe contient un caractère nul");
    for (const QChar c : prefix) {
        // The code is shown as four hexadecimal digits, so a tab reads U+0009.
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("le préfixe contient un caractère de contrôle (U+%1)")
                    .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        // What a decoder puts for bytes that were not text: the topic would
        // not be the one written.
        if (c == QChar::ReplacementCharacter || c.isNonCharacter()
            || (c.isSurrogate() && !QStringView(prefix).isValidUtf16()))
            return QStringLiteral("le préfixe n'est pas de l'UTF-8 valide");
    }
    // The topics are built as prefix, "/" and a name, so "a/" would give "a//reading", with an
    // empty level in the middle.
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/'))
        || prefix.contains(QStringLiteral("//")))
        return QStringLiteral("le préfixe ne doit ni commencer ni finir par « / », "
                              "ni contenir de niveau vide");
    // Counts UTF-16 units, so a character outside the basic plane counts twice.
    if (prefix.size() > 200)
        return QStringLiteral("le préfixe dépasse 200 caractères");
    return {};
}

// "homeassistant" turns discovery on, "none" keeps it off.
std::optional<bool> parseDiscovery(const QString &text)
{
    // Unlike parseSwitch(), the comparison is case-sensitive: "None" is refused.
    if (text == QLatin1String("homeassistant"))
        return true;
    if (text == QLatin1String("none"))
        return false;
    return std::nullopt;
}

// Shared by the file and the URL readers; %1 takes the refused value.
const QString discoveryExpected = QStringLiteral("« discovery » vaut homeassistant ou none, "
                                                 "pas « %1 »");

// Refusing the slash also catches a whole URL written where only a host name belongs.
bool hostIsUsable(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x20 || c == QLatin1Char('/') || c == QLatin1Char('@'))
            return false;
    }
    return true;
}

MqttConfigResult failure(const QString &error)
{
    return {std::nullopt, error};
}

} // namespace

MqttConfigResult readMqttConfig(const QString &path, const QString &portName)
{
    const settingsfile::ReadResult read = settingsfile::readBounded(path, maxFileBytes);
    // A missing file is not a failure: the result goes back default-built, with no message.
    if (read.status == settingsfile::ReadResult::Status::Missing)
        return {};
    if (!read.ok())
        return failure(read.error + QLatin1Char('.'));
    const QByteArray &bytes = read.bytes;
    // Checked on the raw bytes, before decoding could replace malformed ones and hide the problem.
    if (const QString problem = settingsfile::textProblem(bytes, path, QStringConverter::System);
        !problem.isEmpty())
        return failure(problem + QLatin1Char('.'));

    MqttSettings s;
    // Kept optional until the end: whether the key was given matters, and the defaults depend on
    // keys that may come later in the file.
    std::optional<bool> tls;
    std::optional<quint16> port;
    QString device;
    QString passwordFile;
    std::set<QString> seen;
    const QStringList lines = decodeSystem(bytes).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of Windows line ends.
        const QString line = lines[i].trimmed();
        // A "#" starts a comment only at the beginning of a line; further on it belongs to the
        // value, as in "password=a#b".
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto lineError = [&](const QString &what) {
            return failure(QStringLiteral("%1, ligne %2 : %3.").arg(path).arg(i + 1).arg(what));
        };
        // The first "=" separates, so "password=a=b" gives the value "a=b". Spaces around the key
        // and the value are dropped, so a password given here cannot begin or end with one.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return lineError(QStringLiteral("« clé=valeur » attendu"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A repeated key is an error rather than the last one winning. Keys are case-sensitive.
        if (!seen.insert(key).second)
            return lineError(QStringLiteral("clé « %1 » déjà donnée").arg(key));
        if (key == QLatin1String("host")) {
            if (!hostIsUsable(value))
                return lineError(QStringLiteral("nom de serveur invalide « %1 »").arg(value));
            s.host = value;
        } else if (key == QLatin1String("port")) {
            port = parsePort(value);
            if (!port)
                return lineError(QStringLiteral("port invalide « %1 » (1 à 65535)").arg(value));
        } else if (key == QLatin1String("tls")) {
            tls = parseSwitch(value);
            // Tests whether the word was understood; "tls=no" holds false and passes.
            if (!tls)
                return lineError(QStringLiteral("« tls » vaut yes ou no, pas « %1 »").arg(value));
        } else if (key == QLatin1String("cafile")) {
            s.caFile = value;
        } else if (key == QLatin1String("prefix")) {
            const QString problem = prefixProblem(value);
            if (!problem.isEmpty())
                return lineError(problem);
            s.topicPrefix = value;
        } else if (key == QLatin1String("device")) {
            // A device name is cleaned rather than refused, and only one with nothing usable left
            // is an error.
            device = mqttconfig::topicSafe(value);
            if (device.isEmpty())
                return lineError(QStringLiteral("nom d'appareil vide"));
        } else if (key == QLatin1String("user")) {
            s.user = value;
        } else if (key == QLatin1String("password")) {
            // The value is deliberately left out of every message.
            if (value.isEmpty())
                return lineError(QStringLiteral("mot de passe vide"));
            s.password = value;
        } else if (key == QLatin1String("password_file")) {
            if (value.isEmpty())
                return lineError(QStringLiteral("nom de fichier de mot de passe vide"));
            passwordFile = value;
        } else if (key == QLatin1String("discovery")) {
            const std::optional<bool> discovery = parseDiscovery(value);
            if (!discovery)
                return lineError(discoveryExpected.arg(value));
            s.homeAssistantDiscovery = *discovery;
        } else {
            return lineError(QStringLiteral("clé inconnue « %1 »").arg(key));
        }
    }

    // From here on the checks span several keys, so they wait until the whole file is read. An
    // empty value was refused above, so an empty host means the key is absent.
    if (s.host.isEmpty())
        return failure(QStringLiteral("%1 : la clé « host » manque.").arg(path));
    if (!s.password.isEmpty() && !passwordFile.isEmpty())
        return failure(QStringLiteral("%1 : « password » et « password_file » ensemble ; "
                                      "gardez-en un.")
                               .arg(path));
    // Must come before the password file is read: s.password then still means a password written
    // in this file, the only case where this file's own permissions matter.
    if (!s.password.isEmpty() && settingsfile::readableByOthers(path))
        return failure(QStringLiteral("%1 contient un mot de passe et est lisible par d'autres "
                                      "utilisateurs : %2.")
                               .arg(path, settingsfile::privatePasswordAdvice));
    if (!passwordFile.isEmpty()) {
        // A relative name is taken from the settings file's folder, not from the working
        // directory.
        const QString resolved = QFileInfo(passwordFile).isAbsolute()
                ? passwordFile
                : QFileInfo(path).dir().filePath(passwordFile);
        QString error;
        s.password = readPasswordFile(resolved, &error);
        if (!error.isEmpty())
            return failure(error);
    }
    // Placed after the password file is read, so it covers both ways of giving a password.
    if (!s.password.isEmpty() && s.user.isEmpty())
        return failure(QStringLiteral("%1 : un mot de passe sans « user ».").arg(path));
    // Only an explicit "no" contradicts cafile; an absent tls key counts as agreement here.
    if (!s.caFile.isEmpty() && !tls.value_or(true))
        return failure(QStringLiteral("%1 : « cafile » sans TLS (tls=no).").arg(path));
    if (const QString problem = caFileProblem(s.caFile); !problem.isEmpty())
        return failure(QStringLiteral("%1 : %2.").arg(path, problem));
    // A cafile alone turns TLS on, and TLS then selects the default port. An explicit port is kept
    // in either case.
    s.tls = tls.value_or(!s.caFile.isEmpty());
    s.port = port.value_or(s.tls ? mqttconfig::defaultTlsPort : mqttconfig::defaultPort);
    // An empty prefix means the key was absent, as prefixProblem() refuses an empty value. The
    // names used here come from topicSafe(), so they hold no slash or wildcard and need no further
    // check.
    if (s.topicPrefix.isEmpty()) {
        s.topicPrefix = QStringLiteral("kolvane/")
                + (device.isEmpty()
                           ? mqttconfig::defaultDeviceName(QSysInfo::machineHostName(), portName)
                           : device);
    } else if (!device.isEmpty()) {
        return failure(QStringLiteral("%1 : « prefix » et « device » ensemble ; "
                                      "gardez-en un.")
                               .arg(path));
    }
    return {s, QString()};
}

MqttConfigResult parseMqttUrl(const QString &text, const QString &portName)
{
    // Strict mode makes a malformed URL invalid instead of letting Qt repair it.
    const QUrl url(text, QUrl::StrictMode);
    // The URL as given may hold the password: messages show it without.
    const QString shown
            = url.isValid() ? url.toString(QUrl::RemovePassword | QUrl::RemoveQuery) : QString();
    // An invalid URL leaves shown empty, and the message then does not quote the text. The query
    // is dropped from shown as well, since it might carry a password parameter.
    const auto urlError = [&](const QString &what) {
        return failure(shown.isEmpty() ? QStringLiteral("Adresse MQTT invalide : %1.").arg(what)
                                       : QStringLiteral("Adresse MQTT %1 : %2.").arg(shown, what));
    };
    if (!url.isValid())
        return urlError(QStringLiteral("attendu mqtt://serveur[:port][/préfixe]"));
    if (!url.password().isEmpty())
        return urlError(QStringLiteral(
                "mot de passe refusé sur la ligne de commande, où tous les utilisateurs le "
                "voient ; mettez-le dans config/config_mqtt.ini (password=) ou dans un fichier "
                "lisible par vous seul, nommé par ?password_file="));
    MqttSettings s;
    const QString scheme = url.scheme().toLower();
    // The scheme alone decides on TLS here; a cafile does not turn it on as it does in the
    // settings file.
    if (scheme == QLatin1String("mqtts"))
        s.tls = true;
    else if (scheme != QLatin1String("mqtt"))
        return urlError(QStringLiteral("le schéma est mqtt:// ou mqtts://"));
    s.host = url.host();
    if (!hostIsUsable(s.host))
        return urlError(QStringLiteral("le nom du serveur manque"));
    // The default applies only when the URL names no port. An explicit 0 is refused below, and
    // QUrl already rejects ports above 65535, so the cast fits.
    const int port = url.port(s.tls ? mqttconfig::defaultTlsPort : mqttconfig::defaultPort);
    if (port <= 0)
        return urlError(QStringLiteral("port invalide (1 à 65535)"));
    s.port = quint16(port);
    s.user = url.userName();

    const QString path = url.path();
    // A lone "/" counts as no prefix. Otherwise only the first slash is removed: "/atelier/four"
    // gives "atelier/four", while "//four" leaves "/four", which prefixProblem() refuses.
    if (path.isEmpty() || path == QLatin1String("/")) {
        s.topicPrefix = mqttconfig::defaultTopicPrefix(QSysInfo::machineHostName(), portName);
    } else {
        s.topicPrefix = path.mid(1);
        const QString problem = prefixProblem(s.topicPrefix);
        if (!problem.isEmpty())
            return urlError(problem);
    }

    const QUrlQuery query(url);
    // Unlike in the settings file, a parameter may be repeated, and a later cafile or discovery
    // replaces the earlier one.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("cafile")) {
            // Can be checked at once, because the scheme was read before the query.
            if (!s.tls)
                return urlError(QStringLiteral("« cafile » demande mqtts://"));
            s.caFile = value;
        } else if (key == QLatin1String("password_file")) {
            QString error;
            // The name is passed on as written, without the settings file's rule for relative
            // names.
            s.password = readPasswordFile(value, &error);
            // Goes through failure() and not urlError(), as the message is already a full sentence
            // about the password file.
            if (!error.isEmpty())
                return failure(error);
        } else if (key == QLatin1String("discovery")) {
            const std::optional<bool> discovery = parseDiscovery(value);
            if (!discovery)
                return urlError(discoveryExpected.arg(value));
            s.homeAssistantDiscovery = *discovery;
        } else if (key == QLatin1String("password")) {
            // Has its own branch so that the message can point to password_file; the value is not
            // repeated.
            return urlError(QStringLiteral("mot de passe refusé sur la ligne de commande ; "
                                           "nommez un fichier par ?password_file="));
        } else {
            return urlError(QStringLiteral("paramètre inconnu « %1 »").arg(key));
        }
    }
    if (!s.password.isEmpty() && s.user.isEmpty())
        return urlError(QStringLiteral("un mot de passe sans nom d'utilisateur"));
    // Comes last and passes when no cafile was given.
    if (const QString problem = caFileProblem(s.caFile); !problem.isEmpty())
        return urlError(problem);
    return {s, QString()};
}
