/*
 * Sorts a reply into an outcome, keeps counters of those outcomes and turns counters and state
 * into the French status texts. classify() judges a reply by its bytes alone and count() books the
 * result, so both must be given the same reply. The counters reach the texts through summary(),
 * which text() and closingSummary() extend.
 */
#include "link/linkhealth.h"

#include "link/modbus.h"

quint64 LinkHealth::exceptionCount() const
{
    quint64 sum = 0;
    for (const auto &[code, count] : exceptions)
        sum += count;
    return sum;
}

QString LinkHealth::summary() const
{
    // The unanswered writes only once there is one: the status bar has no
    // room for a count that is nearly always 0.
    const QString unanswered = writeUnanswered == 0
            ? QString()
            : QStringLiteral("écritures sans réponse %1 · ").arg(writeUnanswered);
    // arg() replaces the lowest-numbered marker left, so the calls must keep the markers' order.
    // With two unanswered writes %5 becomes "écritures sans réponse 2 · "; with none it vanishes.
    return QStringLiteral("réponses %1 · sans réponse %2 · refusées %3 · écritures rejetées %4 · "
                          "%5reconnexions %6")
            .arg(answered)
            .arg(noAnswer)
            .arg(refused())
            .arg(writeRejected)
            .arg(unanswered)
            .arg(reconnections);
}

ExchangeOutcome linkhealth::classify(const QByteArray &reply, int expectedLength, quint8 function,
                                     quint8 address)
{
    if (reply.isEmpty())
        return ExchangeOutcome::NoAnswer;
    // Tested before the length: a valid exception reply has five bytes and would pass for Short
    // where nine are expected.
    if (modbus::exceptionCode(reply, function, address))
        return ExchangeOutcome::Exception;
    if (reply.size() < expectedLength)
        return ExchangeOutcome::Short;
    if (reply.size() > expectedLength)
        return ExchangeOutcome::Foreign;
    if (!modbus::hasValidCrc(reply))
        return ExchangeOutcome::BadCrc;
    // Both indexes exist here, since hasValidCrc() turns down fewer than three bytes.
    if (quint8(reply.at(0)) != address || quint8(reply.at(1)) != function)
        return ExchangeOutcome::Foreign;
    return ExchangeOutcome::Answered;
}

bool linkhealth::count(LinkHealth &health, ExchangeOutcome outcome, const QByteArray &reply)
{
    switch (outcome) {
    case ExchangeOutcome::Answered:
        ++health.answered;
        return false;
    case ExchangeOutcome::NoAnswer:
        ++health.noAnswer;
        return true;
    case ExchangeOutcome::Short:
        ++health.shortReply;
        return true;
    case ExchangeOutcome::BadCrc:
        ++health.badCrc;
        return true;
    case ExchangeOutcome::Foreign:
        ++health.foreign;
        return true;
    // classify() gives this outcome only for a five-byte reply, which makes at(2) valid. A code
    // met for the first time starts from 0 in the map.
    case ExchangeOutcome::Exception:
        // A proper answer, only a refusal: the line is in step.
        ++health.exceptions[quint8(reply.at(2))];
        return false;
    }
    return true;
}

QString linkStatusText(LinkStatus status)
{
    switch (status) {
    case LinkStatus::NotConnected:
        return QStringLiteral("non connecté");
    case LinkStatus::Connected:
        return QStringLiteral("connecté");
    case LinkStatus::ControllerSilent:
        return QStringLiteral("régulateur muet");
    case LinkStatus::Lost:
        break;
    }
    return QStringLiteral("liaison perdue");
}

QString LinkReport::stateText() const
{
    if (status == LinkStatus::Lost)
        return QStringLiteral("Liaison perdue depuis ")
                + lostSince.toString(QStringLiteral("HH:mm:ss"));
    // Without a hint the silent state goes on to its plain text, "Régulateur muet".
    if (status == LinkStatus::ControllerSilent && !silenceHint.isEmpty())
        return silenceHint;
    QString text = linkStatusText(status);
    // linkStatusText() never returns an empty text, so there is a first letter to raise.
    text[0] = text[0].toUpper();
    return text;
}

QString LinkReport::text() const
{
    return stateText() + QStringLiteral(" · ") + health.summary();
}

QString LinkReport::closingSummary() const
{
    // sequencesDiscarded is added here because summary() leaves it out.
    return QStringLiteral("Bilan de la liaison : ") + health.summary()
            + QStringLiteral(" · mesures écartées %1").arg(health.sequencesDiscarded);
}
