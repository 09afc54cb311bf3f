#include "link/sequencerules.h"

#include "link/modbus.h"

#include <algorithm>
#include <cmath>

void SequenceRules::begin()
{
    m_phase = Phase::Idle;
    m_idleFrame.clear();
    m_previousReply.clear();
    m_lastReply.clear();
    m_answerNs = 0;
    m_longestAnswerNs = 0;
    m_repliedInSequence = false;
    m_suspect = false;
    m_unexpectedHeard = false;
    m_idleFrames = 0;
    m_resyncFrames.clear();
}

void SequenceRules::idleBytes(const QByteArray &bytes, bool afterSilence)
{
    if (bytes.isEmpty())
        return;
    if (afterSilence)
        closeIdleFrame();
    m_idleFrame += bytes;
}

void SequenceRules::closeIdleFrame()
{
    if (m_idleFrame.isEmpty())
        return;
    const QByteArray frame = m_idleFrame;
    m_idleFrame.clear();
    ++m_idleFrames;
    if (m_phase == Phase::Resync) {
        // A slow controller's late answer is no sign of copies: no guard.
        if (m_resyncFrames.isEmpty() || m_resyncFrames.constLast() != frame)
            m_resyncFrames << frame;
    } else {
        m_unexpectedHeard = true;
        judgeIdleFrame(frame);
    }
    m_lastFrame = frame;
}

void SequenceRules::judgeIdleFrame(const QByteArray &frame)
{
    // Before any reply of the sequence, whatever comes is older than it.
    if (!m_repliedInSequence || frame == m_lastFrame)
        return;
    m_suspect = true;
    if (m_rival.isEmpty() && frame != m_lastReply && m_lastReply.size() >= 2 && frame.size() >= 4
        && frame.left(2) == m_lastReply.left(2) && modbus::hasValidCrc(frame))
        m_rival = {m_lastReply, frame};
}

void SequenceRules::resyncBegin(bool unanswered)
{
    closeIdleFrame();
    m_phase = Phase::Resync;
    m_resyncUnanswered = unanswered;
    m_resyncFrames.clear();
}

bool SequenceRules::resyncEnd()
{
    closeIdleFrame();
    m_phase = Phase::Idle;
    const qsizetype frames = m_resyncFrames.size();
    // More than one slow answer: frames nobody asked for, so guard too.
    if (frames > 1 || (frames == 1 && !m_resyncUnanswered)) {
        m_suspect = true;
        m_unexpectedHeard = true;
    }
    m_resyncFrames.clear();
    return frames == 0;
}

void SequenceRules::requestSent()
{
    closeIdleFrame();
    m_phase = Phase::Outstanding;
    m_answerNs = 0;
}

void SequenceRules::replyBegan(qint64 answerNs)
{
    m_answerNs = std::max<qint64>(0, answerNs);
}

QByteArray SequenceRules::replyHeard(const QByteArray &bytes, int expectedLength)
{
    m_phase = Phase::Idle;
    QByteArray reply = bytes;
    for (const int length : {expectedLength, modbus::exceptionReplyLength}) {
        const QByteArray head = reply.left(length);
        const QByteArray rest = reply.mid(length);
        if (reply.size() > length && modbus::hasValidCrc(head) && head.startsWith(rest)) {
            reply = head;
            m_idleFrame = rest;
            break;
        }
    }
    if (!reply.isEmpty())
        m_lastFrame = reply;
    return reply;
}

void SequenceRules::replyJudged(bool accepted)
{
    if (!accepted)
        return;
    m_repliedInSequence = true;
    m_longestAnswerNs = std::max(m_longestAnswerNs, m_answerNs);
    m_previousReply = m_lastReply;
    m_lastReply = m_lastFrame;
}

bool SequenceRules::needsWatch() const
{
    return guarding() || (!m_lastReply.isEmpty() && m_lastReply == m_previousReply);
}

qint64 SequenceRules::windowLongestAnswerNs() const
{
    return std::max(m_longestAnswerNs,
                    *std::max_element(m_answerHistory.begin(), m_answerHistory.end()));
}

qint64 SequenceRules::watchQuietNs(const LineTiming &timing) const
{
    return watchQuietNs(trusted(), windowLongestAnswerNs(), timing);
}

qint64 SequenceRules::watchQuietNs(bool trusted, qint64 longestAnswerNs, const LineTiming &timing)
{
    const qint64 silenceNs = qint64(std::ceil(timing.silenceBeforeRequestMs * 1e6));
    const qint64 characterNs = qint64(std::ceil(timing.characterMs * 1e6));
    const qint64 boundNs = qint64(timing.firstByteBoundMs) * 1000000;
    // Two characters more: the real reply's first byte takes one to come,
    // the other is room for an answer a little slower than the others.
    const qint64 answerNs
            = std::min(std::max(silenceNs, longestAnswerNs) + 2 * characterNs, boundNs);
    // A link that has not yet seen enough of its controller's answers may
    // not know the slowest of them.
    return trusted ? answerNs : std::max(answerNs, qint64(guardWatchMs) * 1000000);
}

bool SequenceRules::end()
{
    closeIdleFrame();
    m_phase = Phase::Idle;
    if (m_unexpectedHeard) {
        m_guardLeft = guardedSequences;
        m_untrustedLeft = guardedSequences;
    } else {
        if (m_guardLeft > 0)
            --m_guardLeft;
        // A sequence nobody answered may be a controller switched off, and
        // the one answering next another, with its own answer time.
        if (!m_repliedInSequence)
            m_untrustedLeft = guardedSequences;
        else if (m_untrustedLeft > 0)
            --m_untrustedLeft;
    }
    m_answerHistory[size_t(m_historyNext)] = m_longestAnswerNs;
    m_historyNext = (m_historyNext + 1) % guardedSequences;
    m_longestAnswerNs = 0;
    const bool own = !m_suspect;
    m_suspect = false;
    return own;
}

void SequenceRules::restartTrust()
{
    m_untrustedLeft = guardedSequences;
    m_answerHistory.fill(0);
    m_historyNext = 0;
    m_longestAnswerNs = 0;
}
