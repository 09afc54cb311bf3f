/*
 * Reads the controllers of a bus from a text of [name] sections and "key = value" lines. read()
 * fetches the bytes within a size limit and hands them to parse(), which goes through the lines
 * once to collect the sections, then through the sections for what needs them complete: their
 * number, missing addresses and addresses used twice. Errors pile up instead of stopping the
 * parse, so one reading reports several mistakes. A single error empties the list, so a caller
 * never gets part of a bus.
 */
#include "settings/controllersfile.h"

#include "link/linesettings.h"
#include "settings/settingsfile.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace controllersfile {

namespace {

constexpr qint64 maxBytes = 64 * 1024;
constexpr int quotedLength = 60;

QString quoted(const QString &text)
{
    const QString cut
            = text.size() > quotedLength ? text.left(quotedLength) + QStringLiteral("…") : text;
    return QStringLiteral("« %1 »").arg(cut);
}

QString decoded(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    // The bytes are only decoded by this conversion to QString, so it has to come before
    // hasError() is asked.
    QString text = utf8(bytes);
    // A file saved by a Windows editor in its own code page.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

bool isReservedOnWindows(const QString &name)
{
    // Anchored at both ends, so only a whole name is refused: "com1" is, "com10" is not.
    static const QRegularExpression reserved(
            QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
            QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

} // namespace

bool isValidName(const QString &name)
{
    // No dot, slash or space gets through, so the name stays a single folder and a single topic
    // level where controllerpaths inserts it.
    static const QRegularExpression allowed(
            QStringLiteral("^[A-Za-z0-9_-]{1,%1}$").arg(maxNameLength));
    return allowed.match(name).hasMatch() && !isReservedOnWindows(name);
}

Result read(const QString &filePath)
{
    const settingsfile::ReadResult file = settingsfile::readBounded(filePath, maxBytes);
    // A missing file is no error: the result has neither controllers nor errors, unlike a file
    // that is there but could not be read.
    if (file.status == settingsfile::ReadResult::Status::Missing)
        return {};
    if (!file.ok()) {
        Result result;
        result.errors << file.error;
        return result;
    }
    return parse(file.bytes, filePath);
}

// Opens nothing: filePath only serves to locate the errors.
Result parse(const QByteArray &bytes, const QString &filePath)
{
    Result result;
    QStringList &errors = result.errors;
    // A section as its lines fill it, with what the second pass needs to judge it.
    struct Section
    {
        BusController controller;
        int line = 0;
        bool hasAddress = false;
        bool hasCaption = false;
        // False once an address was refused; the error is already told, so the second pass leaves
        // the section out of the duplicate check.
        bool usable = true;
    };
    QList<Section> sections;
    // Folders are one whatever the case on Windows, so names are compared
    // without it.
    QHash<QString, int> sectionLines;
    bool skipping = false; // inside a refused section header

    const QStringList lines = decoded(bytes).split(QLatin1Char('\n'));
    for (int index = 0; index < lines.size(); ++index) {
        const int lineNumber = index + 1;
        const QString line = lines[index].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char(';')))
            continue;
        const QString where = QStringLiteral("%1, ligne %2").arg(filePath).arg(lineNumber);
        if (line.startsWith(QLatin1Char('['))) {
            // Set before the header is checked, so that a refused one leaves it on and the keys
            // below do not land in the section before it. Only an accepted header clears it.
            skipping = true;
            if (!line.endsWith(QLatin1Char(']'))) {
                errors << QStringLiteral("%1 : en-tête de section %2 sans « ] »")
                                  .arg(where, quoted(line));
                continue;
            }
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (!isValidName(name)) {
                errors << QStringLiteral("%1 : [%2] n'est pas un nom de régulateur valide (1 à %3 "
                                         "lettres, chiffres, « - » ou « _ », pas un nom réservé "
                                         "de Windows)")
                                  .arg(where, name.left(quotedLength))
                                  .arg(maxNameLength);
                continue;
            }
            const QString folded = name.toLower();
            if (sectionLines.contains(folded)) {
                errors << QStringLiteral("%1 : [%2] déjà définie ligne %3")
                                  .arg(where, name)
                                  .arg(sectionLines.value(folded));
                continue;
            }
            sectionLines.insert(folded, lineNumber);
            Section section;
            section.controller.name = name;
            section.line = lineNumber;
            sections << section;
            skipping = false;
            continue;
        }
        // The first equals sign splits the line, so a value may hold others: "nom = a=b" gives
        // "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Tested before skipping, so a line without an equals sign is reported even under a
        // refused header.
        if (equals < 0) {
            errors << QStringLiteral("%1 : « clé = valeur » attendu : %2").arg(where, quoted(line));
            continue;
        }
        if (skipping)
            continue;
        if (sections.isEmpty()) {
            errors << QStringLiteral("%1 : %2 hors de toute section").arg(where, quoted(line));
            continue;
        }
        // Taken afresh for each line, since adding a section may move the list's elements.
        Section &section = sections.last();
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const QString prefix
                = QStringLiteral("%1, [%2] %3").arg(where, section.controller.name, key);
        if (key == QLatin1String("adresse")) {
            if (section.hasAddress) {
                errors << prefix + QStringLiteral(" : clé donnée deux fois");
                continue;
            }
            // Set before the value is checked: a refused address is then not reported as missing
            // too, and a second "adresse" line counts as a repeat.
            section.hasAddress = true;
            bool ok = false;
            const int address = value.toInt(&ok);
            // Empty or non-numeric text leaves ok false. The message spells the range out, so it
            // has to follow the LineSettings limits if they change.
            if (!ok || address < LineSettings::minAddress || address > LineSettings::maxAddress) {
                errors << prefix
                                + QStringLiteral(" : %1 refusée, un entier de 1 à 247 attendu")
                                          .arg(quoted(value));
                section.usable = false;
                continue;
            }
            section.controller.address = address;
        } else if (key == QLatin1String("nom")) {
            if (section.hasCaption) {
                errors << prefix + QStringLiteral(" : clé donnée deux fois");
                continue;
            }
            section.hasCaption = true;
            // A refused caption leaves the section usable, so its address is still compared with
            // the others.
            if (value.size() > maxCaptionLength) {
                errors << prefix + QStringLiteral(" : plus de %1 caractères").arg(maxCaptionLength);
                continue;
            }
            // A caption shows in titles and one-line texts: no control character.
            bool clean = true;
            for (const QChar c : value)
                clean = clean && !c.isNonCharacter() && c.category() != QChar::Other_Control;
            if (!clean) {
                errors << prefix + QStringLiteral(" : caractère de contrôle refusé");
                continue;
            }
            section.controller.caption = value;
        } else {
            errors << QStringLiteral("%1, [%2] : clé inconnue %3 (adresse ou nom attendue)")
                              .arg(where, section.controller.name, quoted(key));
        }
    }

    // Counts the accepted headers, those with a missing or refused address included.
    if (sections.size() > maxControllers)
        errors << QStringLiteral("%1 : %2 régulateurs, %3 au plus sur une liaison")
                          .arg(filePath)
                          .arg(sections.size())
                          .arg(maxControllers);
    // Each address with the first section that took it: if four1 and four2 both give 5, the error
    // carries four2's line and names four1.
    QHash<int, QString> byAddress;
    for (Section &section : sections) {
        BusController &c = section.controller;
        const QString where
                = QStringLiteral("%1, ligne %2, [%3]").arg(filePath).arg(section.line).arg(c.name);
        if (!section.hasAddress) {
            errors << where + QStringLiteral(" adresse : clé manquante");
            continue;
        }
        if (!section.usable)
            continue;
        if (byAddress.contains(c.address))
            errors << where
                            + QStringLiteral(" adresse : %1 déjà celle de [%2]")
                                      .arg(c.address)
                                      .arg(byAddress.value(c.address));
        else
            byAddress.insert(c.address, c.name);
        // Reached when "nom" is absent and also when its value is empty.
        if (c.caption.isEmpty())
            c.caption = c.name;
        result.controllers << c;
    }
    if (!errors.isEmpty())
        result.controllers.clear();
    return result;
}

} // namespace controllersfile
