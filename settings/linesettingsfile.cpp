/*
 * Turns a small "clé = valeur" file into serial line settings and setpoint limits, and writes them
 * back. Reading starts from the defaults and overwrites a field only when its value passes, so the
 * caller gets a complete set of values whatever the file holds, with the refusals beside them as
 * messages. Repeated keys and the order of the two limits are settled after the last line. Saving
 * reads the old file first to carry its limits over.
 */
#include "settings/linesettingsfile.h"

#include "settings/settingsfile.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace linesettingsfile {

namespace {

// A quoted value is cut, so that a hostile file makes no huge message.
constexpr int quotedLength = 60;
// A settings file of a few lines; anything this big is not one.
constexpr qint64 maxBytes = 16 * 1024;

// The cut counts UTF-16 units: 60 pass whole, 61 become the first 60 and an ellipsis.
QString quoted(const QString &text)
{
    const QString cut
            = text.size() > quotedLength ? text.left(quotedLength) + QStringLiteral("…") : text;
    return QStringLiteral("« %1 »").arg(cut);
}

// One multi-argument arg() call fills the markers in a single pass, so a "%2" typed in the file's
// value is shown as typed. The last argument is only wording: nothing is restored here.
QString refusal(const QString &filePath, const QString &key, const QString &value,
                const QString &expected, const QString &kept)
{
    return QStringLiteral("%1 : %2 = %3 refusé, %4 attendu ; %5 gardé")
            .arg(filePath, key, quoted(value), expected, kept);
}

// Both bounds are accepted. Text that is empty, has a fraction or overflows an int already fails
// in toInt, so "9600.0" is refused like a number out of range.
std::optional<int> wholeNumber(const QString &text, int minimum, int maximum)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < minimum || n > maximum)
        return std::nullopt;
    return n;
}

} // namespace

Result read(const QString &filePath)
{
    const settingsfile::ReadResult file = settingsfile::readBounded(filePath, maxBytes);
    // Absence is tested before ok(), which is false for Missing too; the other way round, leaving
    // out this optional file would be reported as an error.
    if (file.status == settingsfile::ReadResult::Status::Missing)
        return {};
    if (!file.ok()) {
        Result result;
        result.errors << file.error + QStringLiteral(" ; liaison par défaut (")
                        + LineSettings{}.summary() + QStringLiteral(")");
        return result;
    }
    return parse(file.bytes, filePath);
}

Result parse(const QByteArray &bytes, const QString &filePath)
{
    Result result;
    LineSettings &s = result.settings;
    const LineSettings defaults;
    // Runs before the decoding, because fromUtf8 replaces bad bytes silently. One bad line drops
    // the whole file to the defaults, while a refused value costs its own key only.
    if (const QString problem = settingsfile::textProblem(bytes, filePath, QStringConverter::Utf8);
        !problem.isEmpty()) {
        result.errors << problem + QStringLiteral(" ; liaison par défaut (") + defaults.summary()
                        + QStringLiteral(")");
        return result;
    }
    // A key given twice says two things: neither is taken.
    QHash<QString, int> keyLines;
    QSet<QString> twice;
    int lineNumber = 0;
    // Blank and comment lines are counted too, so the numbers in messages match a text editor's.
    // trimmed() also takes the CR of a Windows line end.
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        ++lineNumber;
        line = line.trimmed();
        // A marker counts only at the start of a line: "adresse = 5 # four" gives the value "5 #
        // four", which is refused.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            result.errors << QStringLiteral("%1 : ligne %2 ignorée, « clé = valeur » attendu : %3")
                                     .arg(filePath)
                                     .arg(lineNumber)
                                     .arg(quoted(line));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const QString lower = value.toLower();
        if (const auto earlier = keyLines.constFind(key); earlier != keyLines.cend()) {
            result.errors << QStringLiteral("%1 : ligne %2, clé %3 donnée deux fois (déjà ligne "
                                            "%4) ; sa valeur par défaut est gardée")
                                     .arg(filePath)
                                     .arg(lineNumber)
                                     .arg(quoted(key))
                                     .arg(*earlier);
            twice.insert(key);
            continue;
        }
        keyLines.insert(key, lineNumber);
        if (key == QLatin1String("adresse")) {
            // The message spells its range out as text, apart from the constants tested here:
            // changing a bound means changing both. The same goes for vitesse and the setpoints.
            if (const auto n
                = wholeNumber(value, LineSettings::minAddress, LineSettings::maxAddress))
                s.address = *n;
            else
                result.errors << refusal(filePath, key, value,
                                         QStringLiteral("un entier de 1 à 247"),
                                         QString::number(defaults.address));
        } else if (key == QLatin1String("vitesse")) {
            if (const auto n = wholeNumber(value, LineSettings::minBaud, LineSettings::maxBaud))
                s.baud = *n;
            else
                result.errors << refusal(filePath, key, value,
                                         QStringLiteral("un nombre de bauds de 1200 à 115200"),
                                         QString::number(defaults.baud));
        } else if (key == QLatin1String("parite")) {
            // Values are compared in lower case, so "Paire" passes; key names must match exactly,
            // and "Parite" ends as an unknown key.
            if (lower == QLatin1String("aucune"))
                s.parity = QSerialPort::NoParity;
            else if (lower == QLatin1String("paire"))
                s.parity = QSerialPort::EvenParity;
            else if (lower == QLatin1String("impaire"))
                s.parity = QSerialPort::OddParity;
            else
                result.errors << refusal(filePath, key, value,
                                         QStringLiteral("aucune, paire ou impaire"),
                                         linesettings::parityName(defaults.parity));
        } else if (key == QLatin1String("bits_stop")) {
            if (value == QLatin1String("1") || value == QLatin1String("2"))
                s.stopBits
                        = value == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop;
            else
                result.errors << refusal(filePath, key, value, QStringLiteral("1 ou 2"),
                                         QStringLiteral("1"));
        } else if (key == QLatin1String("lecture_groupee")) {
            if (lower == QLatin1String("oui") || lower == QLatin1String("non"))
                s.blockRead = lower == QLatin1String("oui");
            else
                result.errors << refusal(filePath, key, value, QStringLiteral("oui ou non"),
                                         QStringLiteral("non"));
        } else if (key == QLatin1String("consigne_min") || key == QLatin1String("consigne_max")) {
            bool ok = false;
            const double x = value.toDouble(&ok);
            const bool low = key == QLatin1String("consigne_min");
            if (ok && std::isfinite(x) && x >= SetpointLimits::lowest
                && x <= SetpointLimits::highest)
                (low ? result.limits.minimum : result.limits.maximum) = x;
            else
                result.errors << refusal(filePath, key, value,
                                         QStringLiteral("une température de -200 à 3000 °C"),
                                         low ? QStringLiteral("0") : QStringLiteral("500"));
        } else {
            result.errors << QStringLiteral("%1 : clé inconnue %2 ignorée (adresse, vitesse, "
                                            "parite, bits_stop, lecture_groupee, consigne_min "
                                            "ou consigne_max attendue)")
                                     .arg(filePath, quoted(key));
        }
    }
    // These resets come before the limits are compared, so that the comparison judges the pair
    // that will be returned.
    if (twice.contains(QStringLiteral("adresse")))
        s.address = defaults.address;
    if (twice.contains(QStringLiteral("vitesse")))
        s.baud = defaults.baud;
    if (twice.contains(QStringLiteral("parite")))
        s.parity = defaults.parity;
    if (twice.contains(QStringLiteral("bits_stop")))
        s.stopBits = defaults.stopBits;
    if (twice.contains(QStringLiteral("lecture_groupee")))
        s.blockRead = defaults.blockRead;
    if (twice.contains(QStringLiteral("consigne_min")))
        result.limits.minimum = SetpointLimits{}.minimum;
    if (twice.contains(QStringLiteral("consigne_max")))
        result.limits.maximum = SetpointLimits{}.maximum;
    // Also catches one key at odds with the other's default: consigne_min = 600 alone faces 500,
    // and both go back to 0 and 500. Equal limits are refused as well.
    if (result.limits.minimum >= result.limits.maximum) {
        result.errors << QStringLiteral("%1 : consigne_min (%2) doit être plus petite que "
                                        "consigne_max (%3) ; 0 et 500 gardés")
                                 .arg(filePath, QString::number(result.limits.minimum),
                                      QString::number(result.limits.maximum));
        result.limits = {};
    }
    return result;
}

// Must keep to the keys and words parse() accepts: a key renamed in one has to be renamed in the
// other.
QString text(const LineSettings &settings, const SetpointLimits &limits)
{
    QString text = QStringLiteral("adresse = %1\nvitesse = %2\nparite = %3\nbits_stop = %4\n"
                                  "lecture_groupee = %5\n")
                           .arg(settings.address)
                           .arg(settings.baud)
                           .arg(linesettings::parityName(settings.parity))
                           .arg(settings.stopBits == QSerialPort::TwoStop ? 2 : 1)
                           .arg(settings.blockRead ? QStringLiteral("oui") : QStringLiteral("non"));
    // Once either limit differs, both are written. The 'g' format drops trailing zeros, so 850.50
    // is written 850.5.
    if (limits != SetpointLimits{})
        text += QStringLiteral("consigne_min = %1\nconsigne_max = %2\n")
                        .arg(QString::number(limits.minimum, 'g', 10),
                             QString::number(limits.maximum, 'g', 10));
    return text;
}

// The file is rebuilt whole from text(), so comment lines and unknown keys do not outlast a save.
// The old limits are read before saveLine replaces the file; when it is missing they are the
// defaults and are left out.
bool save(const LineSettings &settings, const QString &filePath)
{
    // The dialog edits the line only: the instrument's limits stay.
    return settingsfile::saveLine(filePath, text(settings, read(filePath).limits));
}

} // namespace linesettingsfile
