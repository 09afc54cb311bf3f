#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <map>

// What became of the exchanges since the link was made, by outcome.
struct LinkHealth
{
    quint64 answered = 0; // a reply that counted
    quint64 noAnswer = 0; // nothing within the bound
    quint64 shortReply = 0; // fewer bytes than the reply needs
    quint64 badCrc = 0; // the right length, a wrong CRC
    quint64 foreign = 0; // another slave or function, a wrong length, garbage
    std::map<quint8, quint64> exceptions; // exception replies by code
    quint64 lateDiscarded = 0; // frames heard between exchanges and dropped
    quint64 sequencesDiscarded = 0; // cycles whose replies could not be matched
    quint64 echoesSkipped = 0; // our own request heard back from the line
    quint64 writeRejected = 0; // writes refused or answered without their echo
    quint64 writeUnanswered = 0; // writes the controller never answered
    quint64 devicesLost = 0; // the device went away under an open port
    quint64 reconnections = 0; // the same port opened again after a loss
    quint64 reopenAttempts = 0; // tries to open it again, failed or not

    quint64 exceptionCount() const;
    quint64 refused() const { return shortReply + badCrc + foreign + exceptionCount(); }
    // "réponses 12 · sans réponse 0 · refusées 0 · écritures rejetées 0 ·
    // reconnexions 0", with "écritures sans réponse 2 · " before the
    // reconnections once a write went unanswered: what the window's status bar and the logger show.
    QString summary() const;
    bool operator==(const LinkHealth &) const = default;
};

// What one exchange came to, from its reply's framing alone.
enum class ExchangeOutcome { Answered, NoAnswer, Short, BadCrc, Foreign, Exception };

namespace linkhealth {
// The reply to a request of function to address, expected expectedLength
// bytes long. Well framed is Answered; whether it answers the request is
// its caller's check.
ExchangeOutcome classify(const QByteArray &reply, int expectedLength, quint8 function,
                         quint8 address);
// Counted in health. True when the exchange failed, so that the line must
// be made quiet before the next request.
bool count(LinkHealth &health, ExchangeOutcome outcome, const QByteArray &reply);
} // namespace linkhealth

// The waits between tries to open a lost port again: 0.5 s, doubling to
// 5 s, from the first again once the port is back.
class ReopenBackoff
{
public:
    static constexpr int firstMs = 500;
    static constexpr int maxMs = 5000;

    int next()
    {
        const int delay = m_nextMs;
        m_nextMs = qMin(2 * m_nextMs, maxMs);
        return delay;
    }
    void reset() { m_nextMs = firstMs; }

private:
    int m_nextMs = firstMs;
};

// What a view tells of the link: its state, with a controller that has
// gone silent on an open port told apart.
enum class LinkStatus {
    NotConnected,
    Connected,
    ControllerSilent,
    Lost,
};

// "non connecté", "connecté", "régulateur muet", "liaison perdue": the one
// text of each status, for every view and every published reading.
QString linkStatusText(LinkStatus status);

// What a view shows of the link, taken on the link's thread and handed
// over whole.
struct LinkReport
{
    LinkStatus status = LinkStatus::NotConnected;
    QDateTime lostSince;
    LinkHealth health;
    // While a silent controller has never answered since the port opened:
    // what to check (ControllerLink::silenceHint), shown in its state's place.
    QString silenceHint;

    // "Connecté", "Régulateur muet", "Non connecté", "Liaison perdue depuis
    // 02:13:05", or the silence hint.
    QString stateText() const;
    // The state, then the health: the status bar's line.
    QString text() const;
    // What the window's monitor and the logger's standard error say when an
    // acquisition ends: the health, whatever the state it ended in.
    QString closingSummary() const;
};
