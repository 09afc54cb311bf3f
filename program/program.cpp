/*
 * Reads, checks and writes setpoint programs as JSON whose member names and messages are French.
 * load() passes the bytes of a bounded read to parse(), which builds a Program part by part and
 * stops at the first part at fault, so the caller gets either a whole program or a message. Faults
 * travel through one error string shared by the Fields readers, which must be empty when reading
 * begins. check() and save() go the other way round: toJson() writes the program and parse()
 * judges the text, so a rule added to the parser governs saving too.
 */
#include "program/program.h"

#include "acquisition/durable.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace program {

namespace {

// With the 59 minutes and 59 seconds that may follow, the longest duration a file can state is
// 9999:59:59, or 35999999 seconds.
constexpr qint64 maximumHours = 9999;
// Slower than this, a ramp of one degree lasts more than the longest dwell.
constexpr double minimumRate = 0.001; // °C/min

// Must give the words Fields::holdback() accepts for "sens", or a program written by toJson()
// could not be read back. Band leaves the switch so that the last return also covers a value
// outside the enum.
QString senseKey(HoldbackSense sense)
{
    switch (sense) {
    case HoldbackSense::Above:
        return QStringLiteral("dessus");
    case HoldbackSense::Below:
        return QStringLiteral("dessous");
    case HoldbackSense::Band:
        break;
    }
    return QStringLiteral("bande");
}

// The same pairing for "action" of the end segment: these words are the ones parseSegment()
// compares against.
QString actionKey(EndAction action)
{
    switch (action) {
    case EndAction::Setpoint:
        return QStringLiteral("consigne");
    case EndAction::Manual:
        return QStringLiteral("manuel");
    case EndAction::Keep:
        break;
    }
    return QStringLiteral("maintenir");
}

// For messages only: six significant digits, so 500.0 reads "500" and 1e6 reads "1e+06". toJson()
// hands the doubles to Qt instead, so no digits are lost in the file.
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// Reads one object's fields; the first fault found is kept, with the place
// it was found at ("Segment 2 (palier)", "Programme").
class Fields
{
public:
    // `error` is borrowed and must outlive the reader. Nested readers get the same pointer, so a
    // fault deep inside a holdback reaches the caller of the outermost one.
    Fields(const QJsonObject &object, QString place, QString *error)
        : m_object(object), m_place(std::move(place)), m_error(error)
    {
    }

    // A member set to null counts as present, so it goes on to the typed readers and is refused
    // there rather than taken as left out.
    bool has(const QString &key) const { return m_object.contains(key); }

    // Always returns false, so a bool function can report and leave in one statement. `what`
    // completes a French sentence that starts with the key, which is why the callers pass
    // fragments such as "manque".
    bool fail(const QString &key, const QString &what)
    {
        // Later faults are dropped, so several fields can be read before testing any of them and
        // the message still names the first. The string must start empty, or a stale text would
        // hide the new fault.
        if (m_error->isEmpty())
            *m_error = QStringLiteral("%1 : le champ « %2 » %3.").arg(m_place, key, what);
        return false;
    }

    // Both bounds are allowed values: with limits 0 to 500, 500 passes and 500.5 is refused. A
    // missing member and one of the wrong type get different messages.
    std::optional<double> number(const QString &key, double minimum, double maximum,
                                 const QString &unit)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined()) {
            fail(key, QStringLiteral("manque"));
            return std::nullopt;
        }
        const double x = value.toDouble(std::nan(""));
        if (!value.isDouble() || !std::isfinite(x)) {
            fail(key, QStringLiteral("doit être un nombre"));
            return std::nullopt;
        }
        if (x < minimum || x > maximum) {
            // The qualifier is needed: inside the class, the member number() hides the formatting
            // function of the same name.
            fail(key,
                 QStringLiteral("doit être entre %1 et %2 %3 (il vaut %4)")
                         .arg(program::number(minimum), program::number(maximum), unit,
                              program::number(x)));
            return std::nullopt;
        }
        return x;
    }

    // number() lets its lower bound through, so zero is refused separately: -1 gets the range
    // message, 0 the "plus grand que 0" one.
    std::optional<double> positive(const QString &key, const QString &unit)
    {
        const std::optional<double> x = number(key, 0.0, 1e6, unit);
        if (x && *x <= 0.0) {
            fail(key, QStringLiteral("doit être plus grand que 0 %1").arg(unit));
            return std::nullopt;
        }
        return x;
    }

    // A ramp's rate: no slower than a thousandth of a degree a minute.
    std::optional<double> rate(const QString &key)
    {
        // The range starts at 0 so that a value such as 0.0005 passes it and gets the clearer
        // message below, which states the least rate. At that least rate, 0.001 °C/min, one degree
        // takes 1000 minutes.
        const std::optional<double> x = number(key, 0.0, 1e6, QStringLiteral("°C/min"));
        if (x && *x < minimumRate) {
            fail(key,
                 QStringLiteral("doit valoir au moins %1 °C/min (il vaut %2)")
                         .arg(program::number(minimumRate), QString::number(*x, 'g', 6)));
            return std::nullopt;
        }
        return x;
    }

    std::optional<qint64> duration(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined()) {
            fail(key, QStringLiteral("manque"));
            return std::nullopt;
        }
        // toString() gives an empty text for a value that is not a string, which parseDuration()
        // refuses, so a bare number of seconds such as 7200 is never taken as a duration.
        const std::optional<qint64> seconds = parseDuration(value.toString());
        if (!value.isString() || !seconds) {
            fail(key, QStringLiteral("doit être une durée hh:mm:ss (par exemple \"02:00:00\")"));
            return std::nullopt;
        }
        // Zero is well formed but refused. toJson() counts on this: it writes a missing duration
        // as 00:00:00, and check() then reports it.
        if (*seconds == 0) {
            fail(key, QStringLiteral("doit durer plus de 00:00:00"));
            return std::nullopt;
        }
        return seconds;
    }

    // Returns a word of `allowed` or the fallback, so callers may compare against all words but
    // one and let the last branch stand for the remaining one. The fallback serves only an absent
    // member: a wrong word or a null is still a fault.
    std::optional<QString> choice(const QString &key, const QStringList &allowed,
                                  const std::optional<QString> &fallback = std::nullopt)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() && fallback)
            return fallback;
        if (value.isUndefined()) {
            fail(key, QStringLiteral("manque"));
            return std::nullopt;
        }
        if (!value.isString() || !allowed.contains(value.toString())) {
            QStringList quoted;
            for (const QString &word : allowed)
                quoted << QStringLiteral("\"%1\"").arg(word);
            fail(key, QStringLiteral("doit valoir %1").arg(quoted.join(QStringLiteral(", "))));
            return std::nullopt;
        }
        return value.toString();
    }

    // Expects the member to be there: an absent one is reported as not being an object, so callers
    // test for "maintien" first.
    std::optional<Holdback> holdback(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isObject()) {
            fail(key,
                 QStringLiteral("doit être un objet {\"ecart\": °C, \"sens\": \"dessus\", "
                                "\"dessous\" ou \"bande\"}"));
            return std::nullopt;
        }
        // The inner reader extends the place, so a fault reads "Segment 2 (palier), « maintien » :
        // le champ « ecart » …".
        Fields inner(value.toObject(), QStringLiteral("%1, « %2 »").arg(m_place, key), m_error);
        const std::optional<double> deviation = inner.positive(QStringLiteral("ecart"), "°C");
        const std::optional<QString> sense = inner.choice(
                QStringLiteral("sens"),
                {QStringLiteral("dessus"), QStringLiteral("dessous"), QStringLiteral("bande")});
        // Both are read before either is tested; when both are wrong, the message is about
        // "ecart", read first.
        if (!deviation || !sense)
            return std::nullopt;
        Holdback holdback{*deviation, HoldbackSense::Band};
        if (*sense == QLatin1String("dessus"))
            holdback.sense = HoldbackSense::Above;
        else if (*sense == QLatin1String("dessous"))
            holdback.sense = HoldbackSense::Below;
        // An absent "duree_max" means no limit on the hold, while one that is present but
        // unreadable refuses the whole holdback. Testing for presence first keeps the two apart,
        // since both leave `maxSeconds` empty.
        if (inner.has(QStringLiteral("duree_max"))) {
            holdback.maxSeconds = inner.duration(QStringLiteral("duree_max"));
            if (!holdback.maxSeconds)
                return std::nullopt;
        }
        const std::optional<QString> beyond
                = inner.choice(QStringLiteral("au_dela"),
                               {QStringLiteral("attendre"), QStringLiteral("abandon"),
                                QStringLiteral("continuer")},
                               QStringLiteral("attendre"));
        if (!beyond)
            return std::nullopt;
        // "abandon" and "continuer" take effect when the hold outlasts "duree_max", so without
        // that duration they would never apply. "attendre" may be written out without it, as it is
        // the default.
        if (*beyond != QLatin1String("attendre") && !holdback.maxSeconds) {
            inner.fail(QStringLiteral("au_dela"), QStringLiteral("demande « duree_max »"));
            return std::nullopt;
        }
        holdback.overrun = *beyond == QLatin1String("abandon") ? HoldOverrun::Abandon
                : *beyond == QLatin1String("continuer")        ? HoldOverrun::Continue
                                                               : HoldOverrun::Wait;
        return holdback;
    }

private:
    // A copy, so a reader can be built from the temporary that toObject() returns.
    QJsonObject m_object;
    QString m_place;
    // Not owned; the string belongs to whoever called the parser.
    QString *m_error;
};

// In the order of SegmentKind, because keyOf() uses the enum value as an index. A new kind must go
// to the same position in both, and also into the chain of comparisons in parseSegment().
const QStringList segmentKeys = {QStringLiteral("rampe"), QStringLiteral("palier"),
                                 QStringLiteral("saut"), QStringLiteral("fin")};

// Reads one entry of "segments" in two stages: first the type and the fields whose presence
// depends on it, then the fields of that type. On any fault it returns nothing and leaves the
// message in `error`.
std::optional<Segment> parseSegment(const QJsonValue &value, qsizetype index, bool last,
                                    const SetpointLimits &limits, QString *error)
{
    // People count from 1: the entry at index 0 is "Segment 1".
    const QString numbered = QStringLiteral("Segment %1").arg(index + 1);
    if (!value.isObject()) {
        *error = QStringLiteral("%1 : un segment doit être un objet JSON {\"type\": …}.")
                         .arg(numbered);
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    // The type joins the place only when it is a known word: "Segment 2 (palier)", but plain
    // "Segment 2" for a misspelt or missing type, which choice() then reports.
    Fields fields(object,
                  segmentKeys.contains(type) ? QStringLiteral("%1 (%2)").arg(numbered, type)
                                             : numbered,
                  error);
    const std::optional<QString> kind = fields.choice(QStringLiteral("type"), segmentKeys);
    if (!kind)
        return std::nullopt;

    Segment segment;
    segment.kind = *kind == QLatin1String("rampe") ? SegmentKind::Ramp
            : *kind == QLatin1String("palier")     ? SegmentKind::Dwell
            : *kind == QLatin1String("saut")       ? SegmentKind::Step
                                                   : SegmentKind::End;
    const QString maintien = QStringLiteral("maintien");
    if (object.contains(maintien)) {
        // Steps and ends do not hold, as holdbackOf() also has it. Refusing the member here keeps
        // a file from asking for a holdback that would have no effect.
        if (segment.kind != SegmentKind::Ramp && segment.kind != SegmentKind::Dwell) {
            fields.fail(maintien, QStringLiteral("ne s'applique qu'aux rampes et aux paliers"));
            return std::nullopt;
        }
        segment.holdback = fields.holdback(maintien);
        if (!segment.holdback)
            return std::nullopt;
    }

    // Refused on the other kinds whatever its value, even the default "recommencer".
    if (segment.kind != SegmentKind::Dwell
        && object.contains(QStringLiteral("palier_interrompu"))) {
        fields.fail(QStringLiteral("palier_interrompu"),
                    QStringLiteral("ne s'applique qu'aux paliers"));
        return std::nullopt;
    }

    const QString cible = QStringLiteral("cible");
    const QString vitesse = QStringLiteral("vitesse");
    const QString duree = QStringLiteral("duree");
    switch (segment.kind) {
    case SegmentKind::Ramp: {
        const std::optional<double> target
                = fields.number(cible, limits.minimum, limits.maximum, "°C");
        if (!target)
            return std::nullopt;
        segment.target = *target;
        // Equal answers mean both members or neither, and a ramp needs exactly one. Either fault
        // is reported on "vitesse", with a text that goes on to name "duree". After this test, the
        // `else` below can rely on "duree" being there.
        if (object.contains(vitesse) == object.contains(duree)) {
            fields.fail(vitesse,
                        object.contains(vitesse)
                                ? QStringLiteral("et le champ « duree » s'excluent : une rampe "
                                                 "a une vitesse ou une durée")
                                : QStringLiteral("ou le champ « duree » manque"));
            return std::nullopt;
        }
        if (object.contains(vitesse)) {
            segment.rate = fields.rate(vitesse);
            if (!segment.rate)
                return std::nullopt;
        } else {
            segment.durationSeconds = fields.duration(duree);
            if (!segment.durationSeconds)
                return std::nullopt;
        }
        break;
    }
    case SegmentKind::Dwell: {
        segment.durationSeconds = fields.duration(duree);
        if (!segment.durationSeconds)
            return std::nullopt;
        // Left out, it means "recommencer", which is why toJson() writes the member only for
        // "cumuler".
        const std::optional<QString> interrupted
                = fields.choice(QStringLiteral("palier_interrompu"),
                                {QStringLiteral("recommencer"), QStringLiteral("cumuler")},
                                QStringLiteral("recommencer"));
        if (!interrupted)
            return std::nullopt;
        segment.keepInterruptedTime = *interrupted == QLatin1String("cumuler");
        break;
    }
    case SegmentKind::Step: {
        const std::optional<double> target
                = fields.number(cible, limits.minimum, limits.maximum, "°C");
        if (!target)
            return std::nullopt;
        segment.target = *target;
        break;
    }
    case SegmentKind::End: {
        // Being last is allowed, not required: a program whose last segment is a ramp or a dwell
        // is accepted without a "fin".
        if (!last) {
            fields.fail(QStringLiteral("type"),
                        QStringLiteral("vaut \"fin\" : seul le dernier segment peut l'être"));
            return std::nullopt;
        }
        // "maintenir" needs no branch below because EndAction::Keep is already the default of a
        // Segment. "valeur" and "puissance" are read only for the action that uses them, and are
        // then compulsory.
        const std::optional<QString> action = fields.choice(
                QStringLiteral("action"),
                {QStringLiteral("maintenir"), QStringLiteral("consigne"), QStringLiteral("manuel")},
                QStringLiteral("maintenir"));
        if (!action)
            return std::nullopt;
        if (*action == QLatin1String("consigne")) {
            segment.action = EndAction::Setpoint;
            // The end setpoint obeys the same limits as the targets of ramps and steps; the manual
            // output below is a percentage and has its own fixed range.
            const std::optional<double> x
                    = fields.number(QStringLiteral("valeur"), limits.minimum, limits.maximum, "°C");
            if (!x)
                return std::nullopt;
            segment.value = *x;
        } else if (*action == QLatin1String("manuel")) {
            segment.action = EndAction::Manual;
            const std::optional<double> x
                    = fields.number(QStringLiteral("puissance"), 0.0, 100.0, "%");
            if (!x)
                return std::nullopt;
            segment.power = *x;
        }
        break;
    }
    }
    return segment;
}

// In the order of ResumeMode: parseResume() turns a position in this list into the enum and
// keyOf() goes back, so reordering one without the other would silently swap the modes.
const QStringList resumeKeys = {QStringLiteral("rampe"), QStringLiteral("continuer"),
                                QStringLiteral("attendre"), QStringLiteral("abandon")};

// "reprise": a mode's word, or {"mode": "rampe", "vitesse": °C/min};
// "coupure_max" and "coupure_abandon": durations.
bool parseResume(const QJsonObject &root, QString *error, ResumeStrategy *resume)
{
    Fields fields(root, QStringLiteral("Programme"), error);
    const QString reprise = QStringLiteral("reprise");
    const QJsonValue value = root.value(reprise);
    // The mode when "reprise" is absent; toJson() leaves the member out in just that case, a ramp
    // without a rate.
    std::optional<QString> mode = QStringLiteral("rampe");
    if (value.isObject()) {
        Fields inner(value.toObject(), QStringLiteral("Programme, « reprise »"), error);
        mode = inner.choice(QStringLiteral("mode"), resumeKeys);
        // An object may omit "vitesse", and then means the same as the plain word. With a mode
        // other than "rampe" the rate is refused rather than ignored.
        if (mode && inner.has(QStringLiteral("vitesse"))) {
            if (*mode != QLatin1String("rampe"))
                inner.fail(QStringLiteral("vitesse"),
                           QStringLiteral("ne s'applique qu'au mode \"rampe\""));
            else
                resume->rate = inner.positive(QStringLiteral("vitesse"), QStringLiteral("°C/min"));
        }
        // Catches a bad mode and a bad rate alike. An empty optional rate could not tell "absent"
        // from "wrong", so the error string decides, which is why it must be empty when this
        // function is called.
        if (!error->isEmpty())
            return false;
    } else if (!value.isUndefined()) {
        mode = fields.choice(reprise, resumeKeys);
        if (!mode)
            return false;
    }
    // The word is "rampe" or one that choice() found in resumeKeys, so indexOf() cannot return -1
    // here.
    resume->mode = ResumeMode(resumeKeys.indexOf(*mode));
    // Each key is paired with the address of the field it fills. Both members are optional and
    // stay empty when absent.
    for (const auto &[key, target] :
         {std::pair{QStringLiteral("coupure_max"), &resume->shortBreakSeconds},
          std::pair{QStringLiteral("coupure_abandon"), &resume->longBreakSeconds}}) {
        if (!fields.has(key))
            continue;
        *target = fields.duration(key);
        if (!*target)
            return false;
    }
    // Compared only once both are known, and equal durations are refused too. With "coupure_max"
    // at 00:10:00 and "coupure_abandon" at 00:05:00, a break of 400 seconds would be below the
    // first and above the second, asking for both "continuer" and "abandon".
    if (resume->shortBreakSeconds && resume->longBreakSeconds
        && *resume->shortBreakSeconds >= *resume->longBreakSeconds)
        return fields.fail(QStringLiteral("coupure_max"),
                           QStringLiteral("doit être plus courte que « coupure_abandon »"));
    return true;
}

} // namespace

QString keyOf(ResumeMode mode)
{
    return resumeKeys.at(int(mode));
}

// An index outside the list gives no holdback, so a caller may ask before the first segment or
// after the last. A segment's own holdback replaces the program's entirely: if it has no
// "duree_max", the program's is not borrowed.
std::optional<Holdback> holdbackOf(const Program &program, qsizetype index)
{
    if (index < 0 || index >= program.segments.size())
        return std::nullopt;
    const Segment &segment = program.segments.at(index);
    if (segment.kind != SegmentKind::Ramp && segment.kind != SegmentKind::Dwell)
        return std::nullopt;
    return segment.holdback ? segment.holdback : program.holdback;
}

QString keyOf(SegmentKind kind)
{
    return segmentKeys.at(int(kind));
}

QString nameOf(SegmentKind kind)
{
    switch (kind) {
    case SegmentKind::Ramp:
        return QStringLiteral("Rampe");
    case SegmentKind::Dwell:
        return QStringLiteral("Palier");
    case SegmentKind::Step:
        return QStringLiteral("Saut");
    case SegmentKind::End:
        break;
    }
    return QStringLiteral("Fin");
}

// Hours are padded to two digits but not cut: 7265 gives "02:01:05" and 360000 gives "100:00:00".
// From 10000 hours on, the text is one parseDuration() refuses.
QString durationText(qint64 seconds)
{
    // A negative count becomes "00:00:00", which the parser rejects as a segment's duration, so
    // check() reports it instead of a malformed text being written.
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The inverse of durationText() up to the greatest hours: "02:01:05" gives 2 × 3600 + 1 × 60 + 5 =
// 7265. "00:00:00" is accepted here and gives 0; refusing it is left to Fields::duration(). One
// hour digit is enough, but minutes and seconds need two.
std::optional<qint64> parseDuration(const QString &text)
{
    // Static, so the expression is built once and not at each call.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4}):([0-5]\\d):([0-5]\\d)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 hours = match.captured(1).toLongLong();
    if (hours > maximumHours)
        return std::nullopt;
    return hours * 3600 + match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong();
}

ParseResult parse(const QByteArray &json, const SetpointLimits &limits)
{
    // A JSON reader keeps the last of two members of one name: the file
    // would say one thing and the program do another.
    if (const QString twice = settingsfile::duplicateJsonMember(json); !twice.isEmpty())
        return {std::nullopt, twice + QLatin1Char('.')};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt,
                QStringLiteral("Le fichier n'est pas du JSON valide (octet %1 : %2).")
                        .arg(parseError.offset)
                        .arg(parseError.errorString())};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("Le fichier doit contenir un objet JSON {…}.")};

    const QJsonObject root = document.object();
    QString error;
    Fields fields(root, QStringLiteral("Programme"), &error);
    const QJsonValue format = root.value(QStringLiteral("format"));
    if (format.toDouble() != 1.0) {
        fields.fail(QStringLiteral("format"),
                    format.isUndefined() ? QStringLiteral("manque")
                                         : QStringLiteral("doit valoir 1 (seul format connu)"));
        return {std::nullopt, error};
    }

    Program program;
    const QJsonValue name = root.value(QStringLiteral("nom"));
    // Trimmed before the tests, so a name made of blanks counts as empty and a line break at
    // either end is dropped rather than refused.
    program.name = name.toString().trimmed();
    if (!name.isString() || program.name.isEmpty()) {
        fields.fail(QStringLiteral("nom"), QStringLiteral("doit être un texte non vide"));
        return {std::nullopt, error};
    }
    // The name goes into the journal and the monitor, one line each.
    for (const QChar c : std::as_const(program.name)) {
        // Only control characters inside the name are left to find after trimming; a tab is
        // reported as U+0009.
        if (c.category() == QChar::Other_Control) {
            fields.fail(QStringLiteral("nom"),
                        QStringLiteral("contient un caractère de contrôle (U+%1)")
                                .arg(c.unicode(), 4, 16, QLatin1Char('0')));
            return {std::nullopt, error};
        }
    }
    if (root.contains(QStringLiteral("maintien"))) {
        program.holdback = fields.holdback(QStringLiteral("maintien"));
        if (!program.holdback)
            return {std::nullopt, error};
    }
    // resume is filled in place and may be half written on failure, which does no harm as the
    // local program is then discarded.
    if (!parseResume(root, &error, &program.resume))
        return {std::nullopt, error};
    // An absent member, one that is not a list and an empty list all get the same message.
    const QJsonValue segments = root.value(QStringLiteral("segments"));
    if (!segments.isArray() || segments.toArray().isEmpty()) {
        fields.fail(QStringLiteral("segments"),
                    QStringLiteral("doit être une liste d'au moins un segment"));
        return {std::nullopt, error};
    }
    const QJsonArray array = segments.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The position is passed along with whether it is the last, since a segment cannot tell by
        // itself if "fin" is allowed there.
        const std::optional<Segment> segment
                = parseSegment(array.at(i), i, i == array.size() - 1, limits, &error);
        if (!segment)
            return {std::nullopt, error};
        program.segments.append(*segment);
    }
    return {program, {}};
}

ParseResult load(const QString &path, const SetpointLimits &limits)
{
    // The size limit is applied by the read, before any JSON is parsed. A missing file is told
    // apart from other read failures to give it a message of its own.
    const settingsfile::ReadResult read = settingsfile::readBounded(path, maximumFileBytes);
    if (read.status == settingsfile::ReadResult::Status::Missing)
        return {std::nullopt, QStringLiteral("Le programme %1 n'existe pas.").arg(path)};
    if (!read.ok())
        return {std::nullopt, read.error};
    ParseResult result = parse(read.bytes, limits);
    // parse() knows nothing of the path, so the file name is put in front here, as in "Programme
    // essai.json : Segment 2 (palier) : …".
    if (!result.program)
        result.error
                = QStringLiteral("Programme %1 : %2").arg(QFileInfo(path).fileName(), result.error);
    return result;
}

// Judges what toJson() writes, not the struct itself: a rate left on a dwell is not written and so
// not reported, while a holdback on a step is written and refused.
QString check(const Program &program, const SetpointLimits &limits)
{
    // The file's rules are the one set of rules.
    const ParseResult result = parse(toJson(program), limits);
    return result.program ? QString() : result.error;
}

// Does no checking, so that faults survive into the text where parse() can find them. Defaults are
// left out, which ties this function to the fallbacks in the parser: changing one there would
// change the meaning of files already written.
QByteArray toJson(const Program &program)
{
    const auto holdbackObject = [](const Holdback &holdback) {
        QJsonObject object{{QStringLiteral("ecart"), holdback.deviation},
                           {QStringLiteral("sens"), senseKey(holdback.sense)}};
        if (holdback.maxSeconds)
            object.insert(QStringLiteral("duree_max"), durationText(*holdback.maxSeconds));
        // Left out for Wait, the parser's fallback. Another overrun without `maxSeconds` is
        // written as it stands and refused on reading.
        if (holdback.overrun != HoldOverrun::Wait)
            object.insert(QStringLiteral("au_dela"),
                          holdback.overrun == HoldOverrun::Abandon ? QStringLiteral("abandon")
                                                                   : QStringLiteral("continuer"));
        return object;
    };
    QJsonArray segments;
    for (const Segment &segment : program.segments) {
        QJsonObject object{{QStringLiteral("type"), keyOf(segment.kind)}};
        switch (segment.kind) {
        case SegmentKind::Ramp:
            object.insert(QStringLiteral("cible"), segment.target);
            // The file takes one or the other, so a rate, when set, wins over a duration. With
            // neither, the zero duration written makes the parser refuse the ramp.
            if (segment.rate)
                object.insert(QStringLiteral("vitesse"), *segment.rate);
            else
                object.insert(QStringLiteral("duree"),
                              durationText(segment.durationSeconds.value_or(0)));
            break;
        case SegmentKind::Dwell:
            object.insert(QStringLiteral("duree"),
                          durationText(segment.durationSeconds.value_or(0)));
            if (segment.keepInterruptedTime)
                object.insert(QStringLiteral("palier_interrompu"), QStringLiteral("cumuler"));
            break;
        case SegmentKind::Step:
            object.insert(QStringLiteral("cible"), segment.target);
            break;
        case SegmentKind::End:
            object.insert(QStringLiteral("action"), actionKey(segment.action));
            if (segment.action == EndAction::Setpoint)
                object.insert(QStringLiteral("valeur"), segment.value);
            else if (segment.action == EndAction::Manual)
                object.insert(QStringLiteral("puissance"), segment.power);
            break;
        }
        // Written for every kind, even those that cannot hold, so that check() reports a misplaced
        // holdback instead of losing it.
        if (segment.holdback)
            object.insert(QStringLiteral("maintien"), holdbackObject(*segment.holdback));
        segments.append(object);
    }
    QJsonObject root{{QStringLiteral("format"), 1},
                     {QStringLiteral("nom"), program.name},
                     {QStringLiteral("segments"), segments}};
    if (program.holdback)
        root.insert(QStringLiteral("maintien"), holdbackObject(*program.holdback));
    const ResumeStrategy &resume = program.resume;
    // A rate forces the object form whatever the mode. With a mode other than "rampe" the parser
    // then refuses it, and the contradiction is shown to the user.
    if (resume.rate)
        root.insert(QStringLiteral("reprise"),
                    QJsonObject{{QStringLiteral("mode"), keyOf(resume.mode)},
                                {QStringLiteral("vitesse"), *resume.rate}});
    else if (resume.mode != ResumeMode::Ramp)
        root.insert(QStringLiteral("reprise"), keyOf(resume.mode));
    if (resume.shortBreakSeconds)
        root.insert(QStringLiteral("coupure_max"), durationText(*resume.shortBreakSeconds));
    if (resume.longBreakSeconds)
        root.insert(QStringLiteral("coupure_abandon"), durationText(*resume.longBreakSeconds));
    // QJsonObject keeps its members sorted by key, so the file does not follow the order of the
    // insertions above.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// `error` is set only on failure and is not cleared on success, so the return value is what tells
// the outcome.
bool save(const Program &program, const QString &path, QString *error, const SetpointLimits &limits)
{
    // Checked before the disk is touched: a program that load() would refuse under the same limits
    // never replaces a good file.
    const QString fault = check(program, limits);
    if (!fault.isEmpty()) {
        *error = fault;
        return false;
    }
    // The result is not tested, because a folder that could not be made shows up when the file is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The order matters: QSaveFile writes to a temporary file and commit() puts it in place of the
    // old one, so a failure before that leaves the old program intact. The directory is synced
    // last, once the new entry exists; if that step fails, the function returns false although the
    // new file is already in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson(program)) < 0 || !file.commit()
        || !durable::syncDirectoryOf(path)) {
        *error = QStringLiteral("Le programme n'a pas pu être enregistré dans %1 (%2).")
                         .arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace program
