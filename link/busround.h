#pragma once

#include "link/linesettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Who is read in a round of a bus, and what a silent controller costs the
// others. Every live controller is read in turn; one that did not answer is
// muted at its first failed exchange and from then on only probed, once
// every probePeriodMs, with a single read at the first-byte bound, so the
// round of the others keeps its length. The first good probe brings it
// back. Pure: the time is passed in (the session's steady milliseconds).
class BusRound
{
public:
    static constexpr qint64 probePeriodMs = 30000;

    enum class Action {
        Read, // the whole reading
        Probe, // one read, to hear whether it is back
        Skip, // muted, its probe not due: its row is a gap
    };
    enum class Outcome {
        Answered, // a reply that counted
        Garbled, // bytes, but not a valid reply: the controller is there
        Silent, // nothing within the bound
    };
    enum class Change { None, Muted, Back };

    explicit BusRound(int controllers = 0);

    int size() const { return int(m_states.size()); }
    Action actionFor(int index, qint64 nowMs) const;
    QList<Action> plan(qint64 nowMs) const;
    // What the exchange of that action gave. A read that heard nothing mutes
    // the controller; a probe answered brings it back (its reading is then
    // taken in the same round); a probe that failed waits a period more.
    Change report(int index, Action action, Outcome outcome, qint64 nowMs);

    bool isMuted(int index) const { return m_states.at(index).muted; }
    // When the last try (the failed read, then each probe) was made.
    qint64 lastTryMs(int index) const { return m_states.at(index).lastTryMs; }
    int mutedCount() const;

private:
    struct State
    {
        bool muted = false;
        qint64 lastTryMs = 0;
    };
    QList<State> m_states;
};

// Which station a frame heard for a request came from. On a shared line a
// reply from another address means two controllers are set alike or one is
// set to another's address; two different valid replies to one request mean
// two controllers answer at that address.
namespace busrules {

struct Answerer
{
    enum class Kind {
        None, // no valid frame heard
        Own, // the requested address, once (its exact copies aside)
        Another, // a valid frame from another address of the bus
        Unknown, // a valid frame from an address not on the bus
        Doubled, // two different valid replies from the requested address
    };
    Kind kind = Kind::None;
    int address = 0; // of the frame that was not the requested station's
};

// frames: the valid frames heard for one request, in order.
Answerer whoAnswered(int requestedAddress, const QList<int> &busAddresses,
                     const QList<QByteArray> &frames);
// The French text naming it, for the monitor and the journal: "four2
// (adresse 2) : ...". Empty for None and Own.
QString answererText(const QString &controller, int requestedAddress, const Answerer &answerer,
                     const QString &otherController = {});

// The least a round can take on that line: for each controller its block
// read of the five floats and its mode read, each exchange its request and
// reply on the wire, the master's silence before the request and the
// slave's before its reply.
double roundFloorMs(const LineSettings &line, int controllers);
// What a muted controller's probe adds to a round at most: its silence,
// its request and the first-byte bound.
double probeCostMs(const LineSettings &line);

} // namespace busrules
