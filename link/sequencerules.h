#pragma once

#include "link/linesettings.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <utility>

// Whether the replies of one sequence of exchanges (a cycle) can be told to
// be their requests' own, from what the line carried; no port, no clock.
// The link feeds it the events of each exchange in order:
//
//   idle bytes     heard while no request was outstanding: in the silence
//                  before a request, the watch after the last exchange, or
//                  the quiet wait after a failure (a resync);
//   request sent   from here what comes is taken as its reply;
//   reply          the bytes taken for it, and whether they counted.
//
// The rules:
// - A frame heard while no request is outstanding is never taken for a
//   reply, so alone it spoils nothing; what it tells is that the controller
//   sends frames nobody asked for, and then a reply taken earlier may have
//   been such a frame, the real one coming after it.
// - A frame byte-identical to the frame heard just before it is a copy: a
//   controller that answers twice. Whichever of the two answered, they carry
//   the same value, so a copy spoils nothing either. Any other frame heard
//   behind a reply of the sequence makes the sequence suspect: none of its
//   values may be used.
// - A reply that arrives with the beginning of its own copy right behind it
//   is the reply; the rest is idle bytes.
// - After a failure, one late frame (and its copy) is what a slow controller
//   sends for the request that went unanswered; anything else heard, or a
//   late frame behind a failure that did hear something, makes it suspect.
// - The last reply of a sequence, byte-identical to the reply before it, may
//   be that reply's copy taken for the last request; only a watch after it
//   can show the real one. The controller had that request before it began
//   the copy, so the real reply comes at the latest as long behind the copy
//   as the controller takes to answer. How long that is, a link learns: the
//   longest answer of the sequence under way and of the guardedSequences
//   before it (an adapter's latency varies from one exchange to the next),
//   never less than the silence a slave leaves between two frames, and two
//   characters more: the time its first byte takes, and some room.
// - Trust is earned: until guardedSequences sequences in a row have been
//   answered without a frame nobody asked for (from the line's opening, and
//   again after any such frame or a sequence nobody answered), what the
//   link knows of the answer time may be too short, and that watch is never
//   shorter than guardWatchMs. It costs nothing else: the silence before
//   each request is the plain one.
// - Once a frame nobody asked for has been heard, the sequences are guarded
//   (a longer silence before each request, every sequence watched
//   guardWatchMs at least) until guardedSequences of them in a row heard
//   none.
class SequenceRules
{
public:
    static constexpr int guardedSequences = 20;
    // While guarding, how long the line is watched after a sequence.
    static constexpr int guardWatchMs = 30;

    void begin();
    // Bytes heard while no request was outstanding; afterSilence: the line
    // was quiet for an inter-frame silence before them, so a new frame.
    void idleBytes(const QByteArray &bytes, bool afterSilence);
    // The quiet wait after a failure; unanswered: the failed exchange heard
    // nothing at all. resyncEnd() is true when the wait heard nothing.
    void resyncBegin(bool unanswered);
    bool resyncEnd();
    void requestSent();
    // What the controller took to answer the outstanding request: from the
    // request handed to the port to the reply's first byte, less the time
    // the request and the bytes heard took on the wire. Kept when the reply
    // counts.
    void replyBegan(qint64 answerNs);
    // The bytes taken for the outstanding request, given back cut to the
    // reply's length when a copy of it began right behind.
    QByteArray replyHeard(const QByteArray &bytes, int expectedLength);
    void replyJudged(bool accepted);

    // Whether the line must be watched after the last exchange.
    bool needsWatch() const;
    // How long the line must then stay quiet behind the last byte heard.
    qint64 watchQuietNs(const LineTiming &timing) const;
    // The same for a link, trusted or not, whose controller took up to
    // longestAnswerNs to answer (0: none counted).
    static qint64 watchQuietNs(bool trusted, qint64 longestAnswerNs, const LineTiming &timing);
    // The sequence's verdict: true when its replies can be trusted. Also
    // counts the sequence towards the end of the guard and towards trust.
    bool end();
    // A line opened again (perhaps another adapter, another controller):
    // nothing known of its answer time, trust to be earned again.
    void restartTrust();

    bool suspect() const { return m_suspect; }
    bool guarding() const { return m_guardLeft > 0; }
    // Whether the link has earned trust: see the rules above.
    bool trusted() const { return m_untrustedLeft == 0; }
    // The longest a controller took to answer in the sequence under way.
    qint64 longestAnswerNs() const { return m_longestAnswerNs; }
    // The same over the sequence under way and the guardedSequences before it.
    qint64 windowLongestAnswerNs() const;
    // Frames heard while no request was outstanding, since the sequence began.
    int idleFrames() const { return m_idleFrames; }
    // A reply of the sequence and a valid frame heard behind it with the same
    // address and function that is not its copy: what a second controller
    // set to that address sends. Empty when none; taken once.
    QList<QByteArray> takeRival() { return std::exchange(m_rival, {}); }

private:
    enum class Phase { Idle, Resync, Outstanding };
    void closeIdleFrame();
    void judgeIdleFrame(const QByteArray &frame);

    Phase m_phase = Phase::Idle;
    QByteArray m_idleFrame; // being assembled
    QByteArray m_lastFrame; // the last whole frame heard, reply or not
    QByteArray m_previousReply;
    QByteArray m_lastReply;
    QList<QByteArray> m_rival;
    qint64 m_answerNs = 0; // the outstanding request's
    qint64 m_longestAnswerNs = 0; // of the replies that counted, this sequence
    bool m_repliedInSequence = false;
    bool m_suspect = false;
    bool m_unexpectedHeard = false; // a frame nobody asked for, this sequence
    int m_idleFrames = 0;
    int m_guardLeft = 0;
    // Answered sequences still to go, in a row, before the link is trusted.
    int m_untrustedLeft = guardedSequences;
    // The longest answer of each of the last sequences, oldest overwritten.
    std::array<qint64, guardedSequences> m_answerHistory{};
    int m_historyNext = 0;
    // The resync under way.
    bool m_resyncUnanswered = false;
    QList<QByteArray> m_resyncFrames;
};
