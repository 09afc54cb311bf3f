#pragma once

#include "record/seal.h"
#include "session/sessionpart.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Seals each line of the log and the journal as soon as it is on the disk,
// and publishes the latest seals retained on <prefix>/seal every ten
// minutes, so that a copy of them is held outside the PC.
class SealPart : public SessionPart
{
    Q_OBJECT
public:
    static constexpr qint64 publishingPeriodSeconds = 600;

    using SessionPart::SessionPart;

    void acquisitionStarted(const QDateTime &start, const QString &logFileName,
                            SessionActions &actions) override;
    void acquisitionStopped(SessionActions &actions) override;
    void afterReading(const CycleContext &context, const Reading &reading,
                      SessionActions &actions) override;
    void linesWritten(const QString &path, const QStringList &lines) override;

    // The <prefix>/seal message of the acquisition now.
    QByteArray message(const QDateTime &when) const;

private:
    void publishSeal(const QDateTime &when, SessionActions &actions);

    seal::Writer m_writer;
    QString m_log;
    QString m_journal;
    std::optional<qint64> m_lastPublished; // elapsed seconds
    QSet<QString> m_failing; // seal files not written, said once each
    QStringList m_toSay;
};
