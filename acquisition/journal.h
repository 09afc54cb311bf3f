#pragma once

#include "link/reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The journal beside each acquisition log: one line per event of the
// acquisition (start and stop, each request and what became of it, the
// link lost and back, a data file not written, programs' and alarms'
// events), so that what happened can be told afterwards and a reopened log
// gets its markers back. A line is
//   2026-10-25T02:30:05+01:00<TAB>12<TAB>consigne<TAB>Consigne 150 : écrite
// the instant in ISO 8601 with its offset (the autumn's repeated hour is
// not ambiguous), the cycle (0 for the start), a kind and the French text.
namespace journal {

// Kinds the acquisition itself writes; programs and alarms add theirs.
namespace kind {
inline const QString start = QStringLiteral("debut");
inline const QString stop = QStringLiteral("fin");
inline const QString mode = QStringLiteral("mode");
inline const QString setpoint = QStringLiteral("consigne");
inline const QString output = QStringLiteral("puissance");
inline const QString linkLost = QStringLiteral("liaison_perdue");
inline const QString linkRestored = QStringLiteral("liaison_retablie");
inline const QString dataFile = QStringLiteral("fichier");
inline const QString clock = QStringLiteral("horloge");
inline const QString journalFile = QStringLiteral("journal");
} // namespace kind

struct Event
{
    QDateTime when;
    qint32 cycle = 0;
    QString kind;
    QString text;
    bool operator==(const Event &) const = default;
};

// "data/data_2704_<start>_journal.txt" for "data/data_2704_<start>.txt".
QString pathFor(const QString &logFileName);

QString line(const Event &event);
// No value for a line that is not a journal line (a torn last line).
std::optional<Event> parseLine(QStringView line);
QList<Event> parse(const QByteArray &bytes);

// The event of a request and what became of it; and back, for a reopened
// log's markers (no value when the event is no request).
Event requestEvent(const QDateTime &when, qint32 cycle, const RequestResult &result);
std::optional<RequestResult> requestOf(const Event &event);

// Appends one line whole, synced like the log's; false when it was not
// written (and then nothing of it is in the file).
bool append(const QString &path, const Event &event);

} // namespace journal
