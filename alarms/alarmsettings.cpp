/*
 * Alarm settings pass here between a hand-editable INI text and an AlarmConfig. On the way in,
 * load fetches the bytes and parse walks them line by line, filling one AlarmSettings per section
 * and collecting French errors; a last pass switches off each alarm that had a bad line or no
 * section. On the way out, save refuses an enabled alarm that fails check, then writes the output
 * of toText through a temporary file. Both directions share keyOf, the range functions and the
 * takes… predicates, so a change to one of these alters what is read and what is written together.
 */
#include "alarms/alarmsettings.h"

#include "link/floatcodec.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace alarms {

namespace {

// Handed to readBounded by load as its size limit: 65536 bytes.
constexpr qint64 maximumFileBytes = 64 * 1024;

// Serves both the messages and toText, so a value quoted in an error has the same form as in the
// file.
QString number(double value)
{
    return floatcodec::valueText(value);
}

// Accents dropped, so that "délai" written by hand is the key "delai".
QString plainKey(const QString &text)
{
    // Lowering comes before the replacement, so a capital É is folded too: "[Écart]" gives
    // "écart", then "ecart". Only é and è are folded, and any other accent stays and makes the key
    // unknown. Section names go through here as well as keys.
    QString key = text.trimmed().toLower();
    key.replace(QChar(0xE9), QLatin1Char('e')).replace(QChar(0xE8), QLatin1Char('e'));
    return key;
}

// Searches the configured kinds only, so "securite_refusee" is not accepted as a section. That
// also keeps parse from indexing its seven-entry arrays with SafetyRefused, whose value is 7. The
// name must already have gone through plainKey, as the comparison is exact.
std::optional<Kind> kindOfSection(const QString &name)
{
    for (Kind kind : configuredKinds)
        if (keyOf(kind) == name)
            return kind;
    return std::nullopt;
}

// Decides which keys a section may hold, and parse asks it before calling assign. A key added here
// needs its branch in assign and its line in toText, or it would be taken for a number or lost at
// the next save.
bool takesKey(Kind kind, const QString &key)
{
    if (key == QLatin1String("actif") || key == QLatin1String("delai")
        || key == QLatin1String("priorite"))
        return true;
    if (key == QLatin1String("seuil") || key == QLatin1String("hysteresis"))
        return takesThreshold(kind);
    if (key == QLatin1String("fenetre") || key == QLatin1String("sens"))
        return kind == Kind::Rate;
    if (key == QLatin1String("suppression_max"))
        return kind == Kind::Deviation;
    if (key == QLatin1String("securite"))
        return takesSafeReaction(kind);
    return false;
}

QString rangeText(Range range, const QString &unit)
{
    return QStringLiteral("entre %1 et %2 %3")
            .arg(number(range.minimum), number(range.maximum), unit);
}

// A French reason when the value does not fit the key, else empty.
QString assign(Kind kind, const QString &key, const QString &text, AlarmSettings &settings,
               const linesettingsfile::SetpointLimits &limits)
{
    // Each branch of assign writes its field only once the text is accepted, so a refused value
    // leaves the setting as it was. Case is ignored: "Oui" counts as "oui".
    if (key == QLatin1String("actif") || key == QLatin1String("securite")) {
        const QString word = text.toLower();
        if (word != QLatin1String("oui") && word != QLatin1String("non"))
            return QStringLiteral("« %1 » n'est ni « oui » ni « non »").arg(text);
        (key == QLatin1String("actif") ? settings.enabled : settings.safeReaction)
                = word == QLatin1String("oui");
        return {};
    }
    if (key == QLatin1String("priorite")) {
        const QString word = text.toLower();
        for (Priority priority : {Priority::High, Priority::Medium, Priority::Low})
            if (word == priorityKey(priority)) {
                settings.priority = priority;
                return {};
            }
        return QStringLiteral("« %1 » n'est ni « haute », ni « moyenne », ni « basse »").arg(text);
    }
    if (key == QLatin1String("sens")) {
        const QString word = text.toLower();
        if (word == QLatin1String("montee") || word == QStringLiteral("montée"))
            settings.direction = Direction::Rising;
        else if (word == QLatin1String("descente"))
            settings.direction = Direction::Falling;
        else if (word == QLatin1String("les_deux"))
            settings.direction = Direction::Both;
        else
            return QStringLiteral("« %1 » n'est ni « montee », ni « descente », ni « les_deux »")
                    .arg(text);
        return {};
    }
    if (key == QLatin1String("delai") || key == QLatin1String("fenetre")
        || key == QLatin1String("suppression_max")) {
        bool ok = false;
        // toInt refuses decimals and trailing units, so "1.5" and "60 s" both end in the message
        // below, like a number outside the bounds. Both bounds are accepted: a "fenetre" of 10 or
        // 3600 passes, 9 does not.
        const int seconds = text.toInt(&ok);
        const bool window = key == QLatin1String("fenetre");
        const int low = window ? minimumWindowSeconds : 0;
        const int high = window ? maximumWindowSeconds : maximumDelaySeconds;
        if (!ok || seconds < low || seconds > high)
            return QStringLiteral("« %1 » n'est pas un nombre entier de secondes entre %2 et %3")
                    .arg(text)
                    .arg(low)
                    .arg(high);
        (window                                  ? settings.windowSeconds
                 : key == QLatin1String("delai") ? settings.delaySeconds
                                                 : settings.suppressionSeconds)
                = seconds;
        return {};
    }
    // A decimal comma is what a French keyboard writes.
    QString decimal = text;
    // The comma is only swapped, with no notion of thousands: "2,5" reads as 2.5, while "1.234,5"
    // becomes "1.234.5" and is refused as not a number.
    decimal.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = decimal.toDouble(&ok);
    // Whatever key gets this far and is not "seuil" is taken for the hysteresis. This holds only
    // because takesKey has already turned unknown keys away.
    const bool threshold = key == QLatin1String("seuil");
    const Range range = threshold ? thresholdRange(kind, limits) : hysteresisRange(kind);
    if (!ok || !std::isfinite(value))
        return QStringLiteral("« %1 » n'est pas un nombre").arg(text);
    if (value < range.minimum || value > range.maximum)
        return QStringLiteral("%1 n'est pas %2").arg(text, rangeText(range, unitOf(kind)));
    (threshold ? settings.threshold : settings.hysteresis) = value;
    return {};
}

// A band narrower than its hysteresis would never clear.
bool clears(Kind kind, const AlarmSettings &settings)
{
    // Only these two kinds compare a size with the threshold; for haute and basse the threshold is
    // a temperature, so a hysteresis larger than it is no obstacle. The test is strict: a
    // deviation of 10 with a hysteresis of 2 passes, 10 with 10 does not.
    return (kind != Kind::Deviation && kind != Kind::Rate)
            || settings.hysteresis < settings.threshold;
}

// What is out of range in one alarm's settings, or empty.
QString checkOne(Kind kind, const AlarmSettings &settings,
                 const linesettingsfile::SetpointLimits &limits)
{
    // The first problem found is returned and the rest are not looked at. The values may come from
    // elsewhere than parse, so each range is tested again here.
    const QString name = nameOf(kind);
    if (takesThreshold(kind)) {
        const Range threshold = thresholdRange(kind, limits);
        // Written as "not inside" rather than "below or above" so that a NaN is refused: it fails
        // both comparisons, and the negation turns that into an error. The hysteresis test below
        // relies on the same form.
        if (!(settings.threshold >= threshold.minimum && settings.threshold <= threshold.maximum))
            return QStringLiteral("%1 : le seuil doit être %2")
                    .arg(name, rangeText(threshold, unitOf(kind)));
        const Range hysteresis = hysteresisRange(kind);
        if (!(settings.hysteresis >= hysteresis.minimum
              && settings.hysteresis <= hysteresis.maximum))
            return QStringLiteral("%1 : l'hystérésis doit être %2")
                    .arg(name, rangeText(hysteresis, unitOf(kind)));
        if (!clears(kind, settings))
            return QStringLiteral("%1 : l'hystérésis doit être inférieure au seuil").arg(name);
    }
    if (settings.delaySeconds < 0 || settings.delaySeconds > maximumDelaySeconds)
        return QStringLiteral("%1 : le délai doit être entre 0 et %2 s")
                .arg(name)
                .arg(maximumDelaySeconds);
    // Every kind carries a window and a suppression time in its struct, but only the kind that
    // uses one has it checked; a stray value elsewhere does not block a save.
    if (kind == Kind::Rate
        && (settings.windowSeconds < minimumWindowSeconds
            || settings.windowSeconds > maximumWindowSeconds))
        return QStringLiteral("%1 : la fenêtre doit être entre %2 et %3 s")
                .arg(name)
                .arg(minimumWindowSeconds)
                .arg(maximumWindowSeconds);
    if (kind == Kind::Deviation
        && (settings.suppressionSeconds < 0 || settings.suppressionSeconds > maximumDelaySeconds))
        return QStringLiteral("%1 : la suppression doit être entre 0 et %2 s")
                .arg(name)
                .arg(maximumDelaySeconds);
    if (settings.safeReaction && !takesSafeReaction(kind))
        return QStringLiteral("%1 : pas de mise en sécurité pour cette alarme").arg(name);
    return {};
}

// Begins with its own separator, as parse glues it to the end of a message to say what the error
// costs.
QString offText(Kind kind)
{
    return QStringLiteral(" ; l'alarme « %1 » reste désactivée").arg(nameOf(kind));
}

} // namespace

QString keyOf(Kind kind)
{
    // These words must stay in lower case and free of é and è, because kindOfSection compares them
    // with text folded by plainKey. Changing one makes sections in existing files unknown, and
    // parse also lists them by hand in its unknown-section message.
    switch (kind) {
    case Kind::High:
        return QStringLiteral("haute");
    case Kind::Low:
        return QStringLiteral("basse");
    case Kind::Deviation:
        return QStringLiteral("ecart");
    case Kind::Rate:
        return QStringLiteral("vitesse");
    case Kind::NoReading:
        return QStringLiteral("sans_mesure");
    case Kind::ExternalSetpoint:
        return QStringLiteral("consigne_externe");
    case Kind::HoldExceeded:
        return QStringLiteral("maintien_depasse");
    case Kind::SafetyRefused:
        return QStringLiteral("securite_refusee");
    }
    return {};
}

QString nameOf(Kind kind)
{
    switch (kind) {
    case Kind::High:
        return QStringLiteral("Température haute");
    case Kind::Low:
        return QStringLiteral("Température basse");
    case Kind::Deviation:
        return QStringLiteral("Écart à la consigne");
    case Kind::Rate:
        return QStringLiteral("Montée trop rapide");
    case Kind::NoReading:
        return QStringLiteral("Sans mesure");
    case Kind::ExternalSetpoint:
        return QStringLiteral("Consigne modifiée hors de kolvane");
    case Kind::HoldExceeded:
        return QStringLiteral("Maintien trop long");
    case Kind::SafetyRefused:
        return QStringLiteral("Mise en sécurité refusée");
    }
    return {};
}

QString unitOf(Kind kind)
{
    // The default covers haute, basse, ecart and consigne_externe. toText puts this unit after a
    // semicolon, where parse drops it, so it informs the reader of the file without being read
    // back.
    switch (kind) {
    case Kind::Rate:
        return QStringLiteral("°C/min");
    case Kind::NoReading:
    case Kind::HoldExceeded:
        return QStringLiteral("s");
    case Kind::SafetyRefused:
        return {};
    default:
        return QStringLiteral("°C");
    }
}

// One predicate rules three places: whether "securite" is accepted in the section, whether
// checkOne allows it to be on, and whether toText writes it.
bool takesSafeReaction(Kind kind)
{
    return kind == Kind::High || kind == Kind::NoReading || kind == Kind::ExternalSetpoint;
}

bool takesThreshold(Kind kind)
{
    return kind == Kind::High || kind == Kind::Low || kind == Kind::Deviation || kind == Kind::Rate;
}

bool isCondition(Kind kind)
{
    return kind == Kind::ExternalSetpoint || kind == Kind::HoldExceeded;
}

// Used both to write a priority and to recognise it: assign compares the lowered text with these
// words, so they must stay in lower case.
QString priorityKey(Priority priority)
{
    switch (priority) {
    case Priority::High:
        return QStringLiteral("haute");
    case Priority::Medium:
        return QStringLiteral("moyenne");
    case Priority::Low:
        return QStringLiteral("basse");
    }
    return {};
}

// Fields not set here keep the initial values of AlarmSettings: a Rate alarm gets a hysteresis of
// 2, a delay of 10 s and low priority. The two temperature thresholds are clamped to the limits,
// so with setpoints from 20 to 300 the low alarm starts at 20 instead of 15. std::clamp requires a
// minimum no greater than the maximum.
AlarmSettings defaultsOf(Kind kind, const linesettingsfile::SetpointLimits &limits)
{
    AlarmSettings settings;
    // Makes a bare section header enough to switch an alarm on. A caller that wants the defaults
    // of an alarm that is off must clear this afterwards, as toText does.
    settings.enabled = true;
    switch (kind) {
    case Kind::High:
        settings.threshold = 450;
        settings.priority = Priority::High;
        break;
    case Kind::Low:
        settings.threshold = 15;
        break;
    case Kind::Deviation:
        settings.threshold = 10;
        break;
    case Kind::Rate:
        settings.threshold = 20;
        break;
    case Kind::NoReading:
        settings.hysteresis = 0;
        settings.delaySeconds = 60;
        settings.priority = Priority::High;
        break;
    case Kind::ExternalSetpoint:
    case Kind::HoldExceeded:
        // The program already waited its readings or its limit.
        settings.hysteresis = 0;
        settings.delaySeconds = 0;
        settings.priority = Priority::Medium;
        break;
    case Kind::SafetyRefused:
        settings.hysteresis = 0;
        settings.delaySeconds = 0;
        settings.priority = Priority::High;
        break;
    }
    // 450 °C makes no sense on an instrument that stops at 300.
    if (kind == Kind::High || kind == Kind::Low)
        settings.threshold = std::clamp(settings.threshold, limits.minimum, limits.maximum);
    return settings;
}

Range thresholdRange(Kind kind, const linesettingsfile::SetpointLimits &limits)
{
    // The deviation and rate bounds do not depend on the instrument, since they measure a gap and
    // a slope rather than a temperature. The empty range is for kinds without a threshold, for
    // which takesKey refuses "seuil" and checkOne skips the test.
    switch (kind) {
    case Kind::High:
    case Kind::Low:
        return {limits.minimum, limits.maximum};
    case Kind::Deviation:
    case Kind::Rate:
        return {0.1, 1000};
    default:
        return {0, 0};
    }
}

Range hysteresisRange(Kind kind)
{
    return takesThreshold(kind) ? Range{0, 100} : Range{0, 0};
}

ReadResult parse(const QByteArray &bytes, const QString &fileName,
                 const linesettingsfile::SetpointLimits &limits)
{
    ReadResult result;
    // Text found unusable as a whole is not parsed at all: the result keeps its initial config, in
    // which every alarm is off, with this single error.
    if (const QString problem = settingsfile::textProblem(bytes, fileName, std::nullopt);
        !problem.isEmpty()) {
        result.errors << problem + QStringLiteral(" ; aucune alarme n'est active");
        return result;
    }
    // These arrays, like AlarmConfig, are indexed by the enum's value, so the seven configured
    // kinds must stay first in Kind, with SafetyRefused after them.
    std::array<bool, configuredCount> seen{};
    std::array<qsizetype, configuredCount> sectionLines{};
    std::array<bool, configuredCount> bad{};
    std::array<QHash<QString, qsizetype>, configuredCount> keysSeen; // key: its line
    std::optional<Kind> section;
    bool inUnknownSection = false;

    // UTF-8, as the program writes it; a file saved by hand in a Windows
    // code page still reads its "délai".
    QStringDecoder utf8(QStringConverter::Utf8);
    // The decoding takes place in this conversion to QString, so hasError means something only
    // after it. One invalid sequence is enough for the whole file to be read again as Latin-1,
    // where the byte 0xE9 becomes the é that plainKey folds.
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QString line = lines[index];
        // A semicolon starts a comment anywhere on the line, which is what lets "seuil = 450 ; °C"
        // read back as 450. A "#" counts only at the start of the line. The trim that follows also
        // removes the carriage return of Windows line ends.
        const qsizetype comment = line.indexOf(QLatin1Char(';'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1, ligne %2").arg(fileName).arg(index + 1);

        if (line.startsWith(QLatin1Char('['))) {
            const QString name = plainKey(line.mid(1, line.size() - 2));
            // A header without its closing bracket is treated as an unknown section, rather than
            // letting the lines under it fall into the previous alarm.
            section = line.endsWith(QLatin1Char(']')) ? kindOfSection(name) : std::nullopt;
            inUnknownSection = !section;
            if (section && !seen[size_t(*section)]) {
                seen[size_t(*section)] = true;
                sectionLines[size_t(*section)] = index + 1;
                // The defaults are laid down when the header is met, and the keys that follow
                // overwrite them one by one. Doing this again for a repeated section would erase
                // what the first one set.
                result.config[*section] = defaultsOf(*section, limits);
            } else if (section) {
                // Two sections of one alarm say two things: it takes neither.
                result.errors << QStringLiteral("%1 : section « %2 » donnée deux fois (déjà "
                                                "ligne %3)%4")
                                         .arg(where, line)
                                         .arg(sectionLines[size_t(*section)])
                                         .arg(offText(*section));
                // The section stays current after this, so its lines are still examined and their
                // own errors reported, but the mark keeps the alarm off at the end.
                bad[size_t(*section)] = true;
            } else if (!section)
                result.errors << QStringLiteral("%1 : section « %2 » inconnue, ignorée (sections : "
                                                "haute, basse, ecart, vitesse, sans_mesure, "
                                                "consigne_externe, maintien_depasse)")
                                         .arg(where, line);
            continue;
        }
        // Lines under an unknown section are passed over silently, as the header has already been
        // reported. Lines ahead of the first header are different: there is no section yet, and
        // each is reported below.
        if (inUnknownSection)
            continue;

        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = plainKey(equals < 0 ? line : line.left(equals));
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        if (!section) {
            result.errors << QStringLiteral("%1 : « %2 » hors de toute section, ignorée")
                                     .arg(where, line);
            continue;
        }
        const Kind kind = *section;
        AlarmSettings &settings = result.config[kind];
        const QString prefix = QStringLiteral("%1, [%2] %3 : ").arg(where, keyOf(kind), key);
        QString reason;
        // The order matters: assign comes last because it expects a key valid for this kind and a
        // value that is not empty. A misplaced key, such as "fenetre" under [haute], is therefore
        // reported as unknown and its value is not judged.
        if (equals < 0)
            reason = QStringLiteral("« = » et une valeur attendus");
        else if (!takesKey(kind, key))
            reason = QStringLiteral("clé inconnue pour cette alarme");
        else if (keysSeen[size_t(kind)].contains(key))
            reason = QStringLiteral("clé donnée deux fois");
        else if (value.isEmpty())
            reason = QStringLiteral("valeur manquante");
        else
            reason = assign(kind, key, value, settings, limits);
        // Recorded even when the value was refused, so a second try at the same key counts as a
        // duplicate. The line number is used by the final pass.
        keysSeen[size_t(kind)].insert(key, index + 1);
        if (!reason.isEmpty()) {
            result.errors << prefix + reason + offText(kind);
            bad[size_t(kind)] = true;
        }
    }

    // Threshold and hysteresis can only be compared once the whole file is read, as they may come
    // in either order or be left to their defaults. With only "seuil = 1" under [ecart], the
    // default hysteresis of 2 is not below it and the alarm is turned off.
    for (Kind kind : configuredKinds) {
        const size_t at = size_t(kind);
        AlarmSettings &settings = result.config[kind];
        if (seen[at] && !bad[at] && !clears(kind, settings)) {
            // Points at the hysteresis line, or at the threshold line when the hysteresis was left
            // out. At least one of them exists here, since the defaults alone (10 and 20 against
            // 2) pass clears.
            const qsizetype line = keysSeen[at].value(QStringLiteral("hysteresis"),
                                                      keysSeen[at].value(QStringLiteral("seuil")));
            result.errors << QStringLiteral("%1, ligne %2, [%3] hysteresis : %4 %5 n'est pas "
                                            "inférieure au seuil (%6 %5), l'alarme ne "
                                            "retomberait jamais%7")
                                     .arg(fileName)
                                     .arg(line)
                                     .arg(keyOf(kind), number(settings.hysteresis), unitOf(kind),
                                          number(settings.threshold), offText(kind));
            bad[at] = true;
        }
        // Done after all lines so that an "actif = oui" following a bad line cannot switch the
        // alarm back on. The other values read are kept.
        if (!seen[at] || bad[at])
            settings.enabled = false;
    }
    return result;
}

ReadResult load(const QString &path, const linesettingsfile::SetpointLimits &limits)
{
    const settingsfile::ReadResult read = settingsfile::readBounded(path, maximumFileBytes);
    // An absent file is a normal state, so it gives no error; any other failed read gives one.
    // Either way the returned config has every alarm off.
    if (read.status == settingsfile::ReadResult::Status::Missing)
        return {};
    if (!read.ok()) {
        ReadResult result;
        result.errors << read.error + QStringLiteral(" ; aucune alarme n'est active");
        return result;
    }
    return parse(read.bytes, path, limits);
}

QByteArray toText(const AlarmConfig &config, const linesettingsfile::SetpointLimits &limits)
{
    QString text = QStringLiteral("; Alarmes de kolvane : une section par alarme ; une section "
                                  "présente est une alarme active, sauf « actif = non ».\n");
    for (Kind kind : configuredKinds) {
        // An alarm off keeps its values for later, when they could be read
        // back; else its defaults.
        AlarmSettings settings = config[kind];
        // Example: a deviation alarm that had no section holds a threshold of 0, under the minimum
        // of 0.1, so it is written with its default of 10. An enabled alarm is written as it
        // stands, save having run check beforehand.
        if (!settings.enabled && !checkOne(kind, settings, limits).isEmpty()) {
            settings = defaultsOf(kind, limits);
            // defaultsOf returns an enabled alarm, so without this line saving would switch on an
            // alarm that was off.
            settings.enabled = false;
        }
        const QString unit = unitOf(kind);
        text += QStringLiteral("\n[%1]\n").arg(keyOf(kind));
        // Written for every section, because one without this key would be read back as active.
        text += QStringLiteral("actif = %1\n")
                        .arg(settings.enabled ? QStringLiteral("oui") : QStringLiteral("non"));
        if (takesThreshold(kind)) {
            text += QStringLiteral("seuil = %1 ; %2\n").arg(number(settings.threshold), unit);
            text += QStringLiteral("hysteresis = %1 ; %2\n").arg(number(settings.hysteresis), unit);
        }
        text += QStringLiteral("delai = %1 ; s\n").arg(settings.delaySeconds);
        if (kind == Kind::Rate) {
            text += QStringLiteral("fenetre = %1 ; s\n").arg(settings.windowSeconds);
            text += QStringLiteral("sens = %1\n")
                            .arg(settings.direction == Direction::Rising ? QStringLiteral("montee")
                                         : settings.direction == Direction::Falling
                                         ? QStringLiteral("descente")
                                         : QStringLiteral("les_deux"));
        }
        if (kind == Kind::Deviation)
            text += QStringLiteral("suppression_max = %1 ; s\n").arg(settings.suppressionSeconds);
        if (takesSafeReaction(kind))
            text += QStringLiteral("securite = %1\n")
                            .arg(settings.safeReaction ? QStringLiteral("oui")
                                                       : QStringLiteral("non"));
        text += QStringLiteral("priorite = %1\n").arg(priorityKey(settings.priority));
    }
    return text.toUtf8();
}

QString check(const AlarmConfig &config, const linesettingsfile::SetpointLimits &limits)
{
    for (Kind kind : configuredKinds) {
        const QString wrong = checkOne(kind, config[kind], limits);
        // Values out of range in an alarm that is off are let through; toText replaces them by the
        // defaults. Only the first fault is returned.
        if (config[kind].enabled && !wrong.isEmpty())
            return wrong;
    }
    return {};
}

bool save(const AlarmConfig &config, const QString &path, QString *error,
          const linesettingsfile::SetpointLimits &limits)
{
    // The caller may pass a null error when it needs only the result.
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // Checked before anything touches the disk, so a refused config creates no folder and leaves
    // the file alone.
    const QString wrong = check(config, limits);
    if (!wrong.isEmpty())
        return fail(wrong);
    // mkpath also succeeds when the folder already exists. For the default path it creates
    // "config" relative to the working directory.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return fail(QStringLiteral("le dossier de %1 ne peut pas être créé").arg(path));
    // Beside the old file and renamed over it: a save that fails half-way
    // leaves the previous settings whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1 ne peut pas être écrit : %2").arg(path, file.errorString()));
    const QByteArray text = toText(config, limits);
    // Both sides count bytes of UTF-8, not characters, so the accents in the text do not upset the
    // comparison. A short write is a failure.
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return fail(QStringLiteral("%1 ne peut pas être écrit : %2").arg(path, file.errorString()));
    }
    // The new file takes the old one's place only here. A write error held back until the buffer
    // is flushed shows up here too, so success cannot be reported earlier.
    if (!file.commit())
        return fail(QStringLiteral("%1 ne peut pas être écrit : %2").arg(path, file.errorString()));
    return true;
}

} // namespace alarms
