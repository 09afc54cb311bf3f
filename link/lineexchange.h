#pragma once

#include "link/linesettings.h"
#include "link/linkhealth.h"
#include "link/sequencerules.h"
#include "link/serialtransport.h"

#include <QByteArray>

#include <atomic>

// The exchange on a line: one request, one bounded wait for its reply, on
// the caller's thread and without an event loop, with the line's waits
// (LineTiming) and the transport's clock alone. It makes the line quiet
// before each request, skips our own request heard back, feeds the
// sequence's rules what the line carried, watches for a reply's copy and
// makes the line quiet again after a failure. What a reply means is its
// caller's: it says whether the reply counted (replyJudged, failed).
class LineExchange
{
public:
    // The wait for a reply to begin is cut into this many polls.
    static constexpr int firstByteWaits = 20;
    static constexpr int maxReadBytes = 200;
    // After a failed exchange, the line must stay quiet this long before the
    // next request, so that a slow controller's late answer is heard and
    // dropped instead of being taken for the next reply.
    static constexpr int resyncQuietMs = 300;
    static constexpr int resyncBoundMs = 1000;
    // While guarding, the line is watched at least this long after each
    // sequence, and so is a last reply equal to the one before it until the
    // link is trusted; once trusted, that watch is as long as the
    // controller takes to answer (SequenceRules::watchQuietNs).
    static constexpr int trailingQuietMs = SequenceRules::guardWatchMs;
    // Once a frame nobody asked for has been heard, every request waits
    // guardQuietMs for quiet until the rules' guard ends: long enough for a
    // copy sent 20 ms behind its reply to be heard before the next request,
    // with room for the controller's own delays.
    static constexpr int guardQuietMs = 40;

    // What follows one controller on a bus from station to station.
    struct StationState
    {
        bool silent = false;
        SequenceRules rules;
    };

    // Counts the frames it drops and the echoes it skips in health.
    LineExchange(SerialTransport &line, LinkHealth &health);

    // The line was opened (again): its timing, nothing owed from before, and
    // trust to be earned again.
    void attach(const LineTiming &timing);
    // The line was closed or lost.
    void detach() { m_attached = false; }
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    // On a bus a sequence gives up after an exchange that heard nothing.
    void setOnBus(bool onBus) { m_onBus = onBus; }

    void beginSequence();
    // The waits after the last exchange; false when the sequence's replies
    // cannot all be told to be their own requests'.
    bool endSequence();
    bool inSequence() const { return m_inSequence; }

    // The line made quiet, the request sent, the reply of the expected
    // length received. Empty when nothing came or nothing was sent; what
    // came otherwise, even when it does not count.
    QByteArray exchange(const QByteArray &request, int expectedLength);
    bool sendFrame(const QByteArray &frame);
    QByteArray receiveFrame(int expectedLength);

    // What the caller made of the last reply.
    void replyJudged(bool accepted) { m_rules.replyJudged(accepted); }
    // The last exchange failed (unanswered: it heard nothing): the line is
    // made quiet before the next request.
    void failed(bool unanswered);

    bool silent() const { return m_silent; }
    bool guarding() const { return m_rules.guarding(); }
    bool trusted() const { return m_rules.trusted(); }
    // A reply and a different one from its address behind it; taken once.
    QList<QByteArray> takeRival() { return m_rules.takeRival(); }
    StationState stationState() const { return {m_silent, m_rules}; }
    // Another station's turn: a request that heard nothing at all within its
    // bound is a controller that is off, not one that is late, so the next
    // station is not made to wait the resync for it; a late frame of the
    // other address would be told apart by its address anyway.
    void enterStation(const StationState &state);

private:
    qint64 now() const { return m_line.nowNs(); }
    // Whole milliseconds left until deadlineNs, rounded up; 0 once past.
    qint64 remainingMs(qint64 deadlineNs) const;

    // Waits until the line has been quiet for quietNs; the chunks of bytes
    // heard and dropped meanwhile, each given to the sequence's rules.
    int waitQuiet(qint64 quietNs, int boundMs);
    // After a failed exchange: the line made quiet for resyncQuietMs.
    void resync();
    // The silence before a request, or the watch after the last; a sequence
    // found suspect then has the line made quiet again.
    void waitIdle(qint64 quietNs);
    bool waitFirstBytes(qint64 sentNs);
    void receiveRest(QByteArray &reply, int expectedLength, qint64 deadlineNs);
    bool skipEcho(QByteArray &reply, const QByteArray &request, qint64 restNs);
    void heard();

    SerialTransport &m_line;
    LinkHealth &m_health;
    const std::atomic<bool> *m_cancel = nullptr; // written elsewhere, read here: atomic
    LineTiming m_timing = LineSettings{}.timing(); // the only waits used
    bool m_attached = false;
    bool m_onBus = false;

    qint64 m_lastLineActivityNs = 0; // last byte heard or sent
    bool m_resyncNeeded = false; // the last exchange failed
    bool m_lastFailureUnanswered = false; // and heard nothing
    bool m_resyncHeardNothing = false; // and the wait after the one before heard nothing
    SequenceRules m_rules;

    // The silent-controller rule.
    bool m_silent = false;
    bool m_heardInSequence = false;
    int m_exchangesInSequence = 0;
    bool m_inSequence = false;
};
