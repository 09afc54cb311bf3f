/*
 * Decides which controllers of a bus are read, probed or skipped in a round, and works out which
 * station a reply came from and what a round costs in time. BusRound holds a mute flag and a
 * last-try time per controller: plan() or actionFor() reads them, the caller carries out the
 * action, and report() with that same action updates them. The busrules functions keep no state
 * and work from their arguments alone.
 */
#include "link/busround.h"

#include "link/modbus.h"

BusRound::BusRound(int controllers) : m_states(qMax(0, controllers)) { }

// Const, so asking twice changes nothing; the period restarts in report(). Muted at 10000 ms, a
// controller is skipped at 39999 and probed at 40000, or at 5000 if the clock went back. The index
// must be within size().
BusRound::Action BusRound::actionFor(int index, qint64 nowMs) const
{
    const State &state = m_states.at(index);
    if (!state.muted)
        return Action::Read;
    // A clock that went back (a fake one, a restart of the count) would
    // otherwise keep the controller muted for as long as it went back.
    const bool due = nowMs - state.lastTryMs >= probePeriodMs || nowMs < state.lastTryMs;
    return due ? Action::Probe : Action::Skip;
}

QList<BusRound::Action> BusRound::plan(qint64 nowMs) const
{
    QList<Action> actions;
    actions.reserve(m_states.size());
    for (int i = 0; i < m_states.size(); ++i)
        actions << actionFor(i, nowMs);
    return actions;
}

BusRound::Change BusRound::report(int index, Action action, Outcome outcome, qint64 nowMs)
{
    State &state = m_states[index];
    switch (action) {
    case Action::Skip:
        return Change::None;
    case Action::Read:
        // A garbled read leaves the controller unmuted; silence alone mutes it.
        if (state.muted || outcome != Outcome::Silent)
            return Change::None;
        state.muted = true;
        state.lastTryMs = nowMs;
        return Change::Muted;
    case Action::Probe:
        if (!state.muted)
            return Change::None;
        if (outcome == Outcome::Answered) {
            state.muted = false;
            return Change::Back;
        }
        // Garbled and silent probes alike restart the period, so the controller stays muted until
        // one is answered.
        state.lastTryMs = nowMs;
        return Change::None;
    }
    return Change::None;
}

int BusRound::mutedCount() const
{
    int n = 0;
    for (const State &state : m_states)
        n += state.muted ? 1 : 0;
    return n;
}

namespace busrules {

Answerer whoAnswered(int requestedAddress, const QList<int> &busAddresses,
                     const QList<QByteArray> &frames)
{
    Answerer result;
    QByteArray own;
    for (const QByteArray &frame : frames) {
        if (frame.isEmpty())
            continue;
        // Unsigned, so that an address byte such as 0xF7 gives 247 and not a negative number.
        const int address = quint8(frame.at(0));
        if (address != requestedAddress) {
            // Another station on the line is the stronger finding: name it.
            return {busAddresses.contains(address) ? Answerer::Kind::Another
                                                   : Answerer::Kind::Unknown,
                    address};
        }
        // The first own frame is the reference for the later ones: A, A stays Own, while A, B
        // becomes Doubled. The loop goes on even then, as a frame from another address would still
        // replace that result.
        if (own.isEmpty()) {
            own = frame;
            result.kind = Answerer::Kind::Own;
        } else if (frame != own) {
            // A byte-identical copy is one controller sending twice; a
            // different reply is a second controller at that address.
            result = {Answerer::Kind::Doubled, address};
        }
    }
    return result;
}

QString answererText(const QString &controller, int requestedAddress, const Answerer &answerer,
                     const QString &otherController)
{
    const QString who = QStringLiteral("%1 (adresse %2) : ").arg(controller).arg(requestedAddress);
    switch (answerer.kind) {
    case Answerer::Kind::None:
    case Answerer::Kind::Own:
        return {};
    case Answerer::Kind::Another:
        return who
                + QStringLiteral("réponse venue de l'adresse %1, celle de %2 ; deux régulateurs "
                                 "ont-ils la même adresse ?")
                          .arg(answerer.address)
                          .arg(otherController.isEmpty() ? QStringLiteral("un autre régulateur")
                                                         : otherController);
    case Answerer::Kind::Unknown:
        return who
                + QStringLiteral("réponse venue de l'adresse %1, qu'aucun régulateur du bus n'a")
                          .arg(answerer.address);
    case Answerer::Kind::Doubled:
        return who
                + QStringLiteral("deux réponses différentes à une même demande ; deux "
                                 "régulateurs répondent à l'adresse %1")
                          .arg(answerer.address);
    }
    return {};
}

namespace {

// For 8 bytes out, 9 back, 1 ms a character and 4 ms of silence: 17 + 8 = 25 ms.
double exchangeMs(const LineSettings &line, int requestBytes, int replyBytes)
{
    return (requestBytes + replyBytes) * line.characterMs() + 2 * line.interFrameSilenceMs();
}

} // namespace

double roundFloorMs(const LineSettings &line, int controllers)
{
    const double one = exchangeMs(line, modbus::readRequestLength, modbus::blockReplyLength)
            + exchangeMs(line, modbus::readRequestLength, modbus::readReplyLength);
    return qMax(0, controllers) * one;
}

double probeCostMs(const LineSettings &line)
{
    // One silence where exchangeMs has two, because no reply is counted here.
    return line.interFrameSilenceMs() + modbus::readRequestLength * line.characterMs()
            + line.firstByteBoundMs();
}

} // namespace busrules
