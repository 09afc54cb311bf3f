/*
 * Turns journal events into tab-separated lines and back, and requests into events and back. On
 * the way out, requestEvent() composes the French text, line() joins the four fields, and append()
 * hands the event to a JournalWriter. On the way in, parse() decodes and splits the bytes,
 * parseLine() checks each line, and requestOf() recovers the request from an event's kind and
 * text. Both directions share the same words and the same automatic mark, so a changed wording
 * also changes what can be read back from existing journals.
 */
#include "acquisition/journal.h"

#include "acquisition/datafiles.h"
#include "acquisition/journalwriter.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace journal {

namespace {

const QChar tab = QLatin1Char('\t');

QString requestLabel(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Mode:
        return QStringLiteral("Mode");
    case RequestKind::Setpoint:
        return QStringLiteral("Consigne");
    case RequestKind::Output:
        break;
    }
    return QStringLiteral("Puissance");
}

QString requestKindWord(RequestKind kind)
{
    switch (kind) {
    case RequestKind::Mode:
        return kind::mode;
    case RequestKind::Setpoint:
        return kind::setpoint;
    case RequestKind::Output:
        break;
    }
    return kind::output;
}

QString outcomeText(WriteOutcome outcome)
{
    switch (outcome) {
    case WriteOutcome::Done:
        return QStringLiteral("écrite");
    case WriteOutcome::Rejected:
        return QStringLiteral("refusée par le régulateur");
    case WriteOutcome::Unanswered:
        return QStringLiteral("sans réponse du régulateur");
    case WriteOutcome::NoPort:
        break;
    }
    return QStringLiteral("non envoyée, pas de liaison");
}

QString valueText(const RequestResult &result)
{
    if (result.kind == RequestKind::Mode)
        return result.mode == OperatingMode::Manual ? valuetext::manual : valuetext::automatic;
    // Six significant digits: 150 gives "150", but 1234567 gives "1.23457e+06", so a value read
    // back may be rounded. Neither form holds a space, which requestOf() relies on.
    return QString::number(result.value, 'g', 6);
}

// What tells a program's or an alarm's write from the operator's request.
const QString automaticMark = QStringLiteral(" (automatique)");

} // namespace

QString pathFor(const QString &logFileName)
{
    QString path = logFileName;
    // A name without this ending keeps all of it and just gains the suffix.
    if (path.endsWith(QLatin1String(".txt")))
        path.chop(4);
    return path + QStringLiteral("_journal.txt");
}

// Only the text is cleaned: the kind is written as it is and must hold no tab or line break, or
// parseLine() will not find its four fields.
QString line(const Event &event)
{
    // A text never spans lines nor columns, whatever a part hands in.
    QString text = event.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(tab, QLatin1Char(' '));
    return datafiles::isoTime(event.when) + tab + QString::number(event.cycle) + tab + event.kind
            + tab + text;
}

std::optional<Event> parseLine(QStringView text)
{
    const QList<QStringView> fields = text.split(tab);
    if (fields.size() != 4)
        return std::nullopt;
    Event event;
    event.when = QDateTime::fromString(fields[0].toString(), Qt::ISODate);
    bool cycleOk = false;
    event.cycle = fields[1].toInt(&cycleOk);
    // The kind is required, but an empty text is accepted.
    if (!event.when.isValid() || !cycleOk || fields[2].isEmpty())
        return std::nullopt;
    event.kind = fields[2].toString();
    event.text = fields[3].toString();
    return event;
}

QList<Event> parse(const QByteArray &bytes)
{
    // Written in the locale's encoding; a UTF-8 locale is the usual one, and
    // a line that is not UTF-8 then costs that line's text only.
    QStringDecoder decoder(QStringConverter::System);
    const QString text = decoder.decode(bytes);
    QList<Event> events;
    for (QStringView l : QStringView(text).split(QLatin1Char('\n'))) {
        // Text mode on Windows ends lines with CR LF; the CR would otherwise stay at the end of
        // the event's text.
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        // Lines that do not parse are passed over, including the empty piece after the last line
        // break.
        if (const auto event = parseLine(l))
            events.append(*event);
    }
    return events;
}

Event requestEvent(const QDateTime &when, qint32 cycle, const RequestResult &result)
{
    return {when, cycle, requestKindWord(result.kind),
            requestLabel(result.kind) + QLatin1Char(' ') + valueText(result) + QStringLiteral(" : ")
                    + outcomeText(result.outcome) + (result.automatic ? automaticMark : QString())};
}

// Reverses requestEvent(). With kind "consigne", the text "Consigne 150 : écrite (automatique)"
// gives Setpoint, value 150, automatic true and outcome Done. The kind decides what was requested;
// the label in the text is matched as one word but not compared.
std::optional<RequestResult> requestOf(const Event &event)
{
    static const QRegularExpression pattern(QStringLiteral("^\\S+ (\\S+) : (.*)$"));
    RequestResult result;
    if (event.kind == kind::mode)
        result.kind = RequestKind::Mode;
    else if (event.kind == kind::setpoint)
        result.kind = RequestKind::Setpoint;
    else if (event.kind == kind::output)
        result.kind = RequestKind::Output;
    else
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(event.text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString value = match.captured(1);
    if (result.kind == RequestKind::Mode) {
        if (value != valuetext::automatic && value != valuetext::manual)
            return std::nullopt;
        result.mode = value == valuetext::manual ? OperatingMode::Manual : OperatingMode::Automatic;
        // The text holds only the mode's word, so the number is set from it: 2 for manual, 1 for
        // automatic.
        result.value = result.mode == OperatingMode::Manual ? 2.0 : 1.0;
    } else {
        bool ok = false;
        result.value = value.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    QString outcome = match.captured(2);
    // The mark must go before the comparisons below, which need the bare outcome text.
    if (outcome.endsWith(automaticMark)) {
        result.automatic = true;
        outcome.chop(automaticMark.size());
    }
    // Compared with the texts outcomeText() writes; whatever matches none of the first three
    // becomes NoPort.
    if (outcome == outcomeText(WriteOutcome::Done))
        result.outcome = WriteOutcome::Done;
    else if (outcome == outcomeText(WriteOutcome::Rejected))
        result.outcome = WriteOutcome::Rejected;
    else if (outcome == outcomeText(WriteOutcome::Unanswered))
        result.outcome = WriteOutcome::Unanswered;
    else
        result.outcome = WriteOutcome::NoPort;
    return result;
}

// The writer lives for this call only, so an event it could merely hold is dropped on return;
// hence false for anything but Written.
bool append(const QString &path, const Event &event)
{
    JournalWriter writer;
    writer.open(path);
    return writer.write(event) == JournalWriter::Result::Written;
}

} // namespace journal
