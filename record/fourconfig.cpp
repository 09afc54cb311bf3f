/*
 * Reads the furnace's identification from INI text, converts it to and from JSON, and words the
 * warning for an overdue calibration. load() fetches the bytes and hands them to parse(), which
 * walks the lines while remembering the current section, fills the matching field and collects an
 * error for what it can't use. A bad line never stops the reading, so a result can hold both
 * values and errors. toJson() and fromJson() share the file's key names and date pattern, so a
 * change to either must be made on both sides.
 */
#include "record/fourconfig.h"

#include "settings/settingsfile.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace fourconfig {

namespace {

const QString datePattern = QStringLiteral("yyyy-MM-dd");

QString dateText(const QDate &date)
{
    // An invalid date becomes empty text, which makes toJson() leave its key out.
    return date.isValid() ? date.toString(datePattern) : QString();
}

} // namespace

ReadResult parse(const QByteArray &bytes, const QString &name)
{
    ReadResult result;
    Identification &id = result.identification;
    const QString file = QFileInfo(name).fileName();
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(bytes);
    const auto fail = [&](int line, const QString &what) {
        result.errors.append(QStringLiteral("%1, ligne %2 : %3").arg(file).arg(line).arg(what));
    };
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Errors count lines from 1, as a text editor does.
        const int number = i + 1;
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                fail(number, QStringLiteral("section mal écrite « %1 »").arg(line.left(60)));
                // A placeholder section keeps the keys that follow from landing in the previous
                // section; they are skipped without further errors.
                section = QStringLiteral("?");
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            if (section != QLatin1String("four") && section != QLatin1String("instrumentation"))
                fail(number,
                     QStringLiteral("section inconnue « %1 » (four ou instrumentation)")
                             .arg(section.left(60)));
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Catches both a missing sign (-1) and an empty key (0). Only the first sign splits the
        // line, so "nom=A=B" gives the value "A=B".
        if (equals <= 0) {
            fail(number, QStringLiteral("ligne sans « clé=valeur » : « %1 »").arg(line.left(60)));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // At most one of these two gets set: it selects the target and whether the value is taken
        // as text or as a date. Both null means an unknown key.
        QString *field = nullptr;
        QDate *date = nullptr;
        if (section == QLatin1String("four")) {
            if (key == QLatin1String("nom"))
                field = &id.name;
            else if (key == QLatin1String("numero"))
                field = &id.number;
            else if (key == QLatin1String("emplacement"))
                field = &id.location;
        } else if (section == QLatin1String("instrumentation")) {
            if (key == QLatin1String("regulateur"))
                field = &id.controller;
            else if (key == QLatin1String("thermocouple"))
                field = &id.thermocouple;
            else if (key == QLatin1String("etalonnage"))
                date = &id.calibrated;
            else if (key == QLatin1String("echeance"))
                date = &id.calibrationDue;
        }
        if (section.isEmpty()) {
            fail(number,
                 QStringLiteral("« %1 » hors de toute section ([four] ou "
                                "[instrumentation])")
                         .arg(key.left(60)));
            continue;
        }
        if (section != QLatin1String("four") && section != QLatin1String("instrumentation"))
            continue; // said once, at the section
        if (!field && !date) {
            fail(number,
                 QStringLiteral("clé inconnue « %1 » dans [%2]").arg(key.left(60), section));
            continue;
        }
        // Text is cut to 200 characters, and a repeated key overwrites the earlier value.
        if (field) {
            *field = value.left(200);
            continue;
        }
        const QDate parsed = QDate::fromString(value, datePattern);
        // The length check insists on the full ten characters, as in "2025-03-07". An empty date
        // is an error too, unlike an empty text, and a rejected date leaves any earlier value in
        // place.
        if (!parsed.isValid() || value.size() != 10) {
            fail(number,
                 QStringLiteral("« %1 » n'est pas une date AAAA-MM-JJ : « %2 »")
                         .arg(key, value.left(60)));
            continue;
        }
        *date = parsed;
    }
    return result;
}

ReadResult load(const QString &file)
{
    const settingsfile::ReadResult read = settingsfile::readBounded(file);
    if (read.status == settingsfile::ReadResult::Status::Missing)
        return {};
    // Any other read failure gives an empty identification with that single error.
    if (!read.ok()) {
        ReadResult result;
        result.errors.append(read.error);
        return result;
    }
    return parse(read.bytes, file);
}

QString dueWarning(const Identification &id, const QDate &today)
{
    // The due day itself still passes: with a due date of 2025-03-31, the warning first appears on
    // 2025-04-01. Without a due date there is none.
    if (!id.calibrationDue.isValid() || today <= id.calibrationDue)
        return {};
    return QStringLiteral("Attention : l'étalonnage de l'instrumentation était dû le %1 "
                          "(config_four.ini) ; le cycle démarre quand même.")
            .arg(id.calibrationDue.toString(QStringLiteral("dd/MM/yyyy")));
}

QJsonObject toJson(const Identification &id)
{
    QJsonObject json;
    // Unset fields are omitted rather than written as empty strings.
    const auto put = [&json](const char *key, const QString &value) {
        if (!value.isEmpty())
            json.insert(QLatin1String(key), value);
    };
    put("nom", id.name);
    put("numero", id.number);
    put("emplacement", id.location);
    put("regulateur", id.controller);
    put("thermocouple", id.thermocouple);
    put("etalonnage", dateText(id.calibrated));
    put("echeance", dateText(id.calibrationDue));
    return json;
}

// Reports no errors: a missing key yields empty text or an invalid date, which is how toJson()
// represents an unset field.
Identification fromJson(const QJsonObject &json)
{
    Identification id;
    id.name = json.value(QLatin1String("nom")).toString();
    id.number = json.value(QLatin1String("numero")).toString();
    id.location = json.value(QLatin1String("emplacement")).toString();
    id.controller = json.value(QLatin1String("regulateur")).toString();
    id.thermocouple = json.value(QLatin1String("thermocouple")).toString();
    id.calibrated
            = QDate::fromString(json.value(QLatin1String("etalonnage")).toString(), datePattern);
    id.calibrationDue
            = QDate::fromString(json.value(QLatin1String("echeance")).toString(), datePattern);
    return id;
}

} // namespace fourconfig
