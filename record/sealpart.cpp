/*
 * Feeds the lines written to the log and the journal into a seal::Writer and publishes where the
 * two chains stand. linesWritten seals at once but only queues its messages; afterReading journals
 * them and publishes when the period is over. acquisitionStarted has to come first, since nothing
 * is published until it has set the log's name.
 */
#include "record/sealpart.h"

#include "acquisition/datafiles.h"
#include "acquisition/journal.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

void SealPart::acquisitionStarted(const QDateTime &start, const QString &logFileName,
                                  SessionActions &actions)
{
    Q_UNUSED(start);
    Q_UNUSED(actions);
    m_log = logFileName;
    m_journal = journal::pathFor(logFileName);
    // With no last time, the first reading of the acquisition publishes without waiting for the
    // period.
    m_lastPublished.reset();
}

void SealPart::acquisitionStopped(SessionActions &actions)
{
    // Outside the period, so that the lines sealed since the last publication are covered too.
    publishSeal(QDateTime::currentDateTime(), actions);
}

void SealPart::linesWritten(const QString &path, const QStringList &lines)
{
    const bool ok = m_writer.append(path, lines);
    // Only a change of state is told: remove() is true just for the first success after a failure.
    if (!ok && !m_failing.contains(path)) {
        m_failing.insert(path);
        m_toSay.append(QStringLiteral("Sceau non écrit : %1 ; les lignes de %2 ne sont plus "
                                      "scellées.")
                               .arg(seal::pathFor(path), QFileInfo(path).fileName()));
    } else if (ok && m_failing.remove(path)) {
        m_toSay.append(QStringLiteral("Sceau de nouveau écrit : %1 ; les lignes écrites "
                                      "entre-temps ne sont pas scellées.")
                               .arg(seal::pathFor(path)));
    }
}

void SealPart::afterReading(const CycleContext &context, const Reading &reading,
                            SessionActions &actions)
{
    Q_UNUSED(reading);
    // Journaled here, not from linesWritten: a journal line written while
    // its own seal is written would seal itself out of order.
    for (const QString &text : std::exchange(m_toSay, {}))
        actions.event(QStringLiteral("sceau"), text);
    // After a publication at 0 s, readings at 595 and 605 s publish at 605 s, and the next is due
    // from 1205 s.
    if (!m_lastPublished || context.elapsedSeconds - *m_lastPublished >= publishingPeriodSeconds) {
        m_lastPublished = context.elapsedSeconds;
        publishSeal(context.when, actions);
    }
}

QByteArray SealPart::message(const QDateTime &when) const
{
    const auto of = [this](const QString &path) {
        // A file with nothing appended yet gives 0 lines and an empty seal.
        const seal::Writer::Chain chain = m_writer.chainOf(path);
        return QJsonObject{{QStringLiteral("fichier"), QFileInfo(path).fileName()},
                           {QStringLiteral("lignes"), chain.lines},
                           {QStringLiteral("sceau"), QString::fromLatin1(chain.last.toHex())}};
    };
    const QJsonObject json{{QStringLiteral("time"), datafiles::isoTime(when)},
                           {QStringLiteral("log"), of(m_log)},
                           {QStringLiteral("journal"), of(m_journal)}};
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

void SealPart::publishSeal(const QDateTime &when, SessionActions &actions)
{
    if (m_log.isEmpty())
        return;
    actions.publish(QStringLiteral("seal"), message(when), true);
}
