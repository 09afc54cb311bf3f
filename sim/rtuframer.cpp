#include "sim/rtuframer.h"

#include "link/modbus.h"

#include <algorithm>

namespace {

using Clock = RtuFramer::Clock;
using Duration = RtuFramer::Duration;

// Relaxed framing gives up a frame whose length is known but that stops
// coming, so a stale half cannot swallow the next request.
constexpr Duration partialTimeout{20.0};

// Functions 1 to 6 share the read request's shape; 15 and 16 carry a byte
// count, and their frames are that many data bytes longer than the header
// and CRC around them.
constexpr int writeFrameOverhead = modbus::writeRequestLength - 4;

// The length of the frame that begins the buffer: 0 while it cannot be
// told yet, -1 for a function whose frames end only on silence.
int expectedLength(const QByteArray &pending)
{
    if (pending.size() < 2)
        return 0;
    const quint8 function = static_cast<quint8>(pending.at(1));
    if (function >= 1 && function <= 6)
        return modbus::readRequestLength;
    if (function == 15 || function == 16)
        return pending.size() < 7 ? 0 : writeFrameOverhead + static_cast<quint8>(pending.at(6));
    return -1;
}

Clock::time_point after(Clock::time_point t, Duration d)
{
    return t + std::chrono::duration_cast<Clock::duration>(d);
}

} // namespace

RtuFramer::RtuFramer(bool strict) : m_strict(strict) { }

void RtuFramer::setTiming(double interCharacterGapMs, double interFrameSilenceMs)
{
    // The tolerance is at most half the silence, so that an early request
    // is still told from one that waited on a fast line.
    const double lean = std::min(tolerance.count(), interFrameSilenceMs / 2);
    m_innerGapLimit = Duration(interCharacterGapMs + lean);
    m_frameSilence = Duration(interFrameSilenceMs + lean);
    m_earlyLimit = Duration(interFrameSilenceMs - lean);
    m_relaxedSilence = Duration(interFrameSilenceMs);
}

void RtuFramer::setStrict(bool strict)
{
    m_strict = strict;
    // A frame that arrived under strict rules may already be whole.
    if (!m_strict)
        cutByLength();
}

void RtuFramer::feed(const QByteArray &bytes, Clock::time_point at)
{
    if (bytes.isEmpty())
        return;
    if (!m_pending.isEmpty()) {
        if (m_strict) {
            if (at >= after(m_lastByte, m_frameSilence))
                closePending();
            else if (at > after(m_lastByte, m_innerGapLimit)
                     && m_frame.verdict == Verdict::Complete)
                m_frame.verdict = Verdict::Broken;
        } else {
            advance(at);
        }
    }
    if (m_pending.isEmpty())
        m_frame = Frame{{}, at, isEarly(at) ? Verdict::Early : Verdict::Complete};
    m_pending.append(bytes);
    m_lastByte = at;
    if (!m_strict)
        cutByLength();
}

void RtuFramer::advance(Clock::time_point now)
{
    const std::optional<Clock::time_point> due = deadline();
    if (!due || now < *due)
        return;
    // Relaxed framing keeps only the frames that end on silence.
    if (m_strict || expectedLength(m_pending) < 0)
        closePending();
    else
        m_pending.clear();
}

std::optional<Clock::time_point> RtuFramer::deadline() const
{
    if (m_pending.isEmpty())
        return std::nullopt;
    if (m_strict)
        return after(m_lastByte, m_frameSilence);
    return after(m_lastByte, expectedLength(m_pending) < 0 ? m_relaxedSilence : partialTimeout);
}

RtuFramer::Frame RtuFramer::takeFrame()
{
    Frame frame = std::move(m_ready.front());
    m_ready.pop_front();
    return frame;
}

void RtuFramer::replyStarted(Clock::time_point at)
{
    m_replyStart = at;
    m_replyEnd.reset();
}

void RtuFramer::replyEnded(Clock::time_point at)
{
    m_replyEnd = at;
}

void RtuFramer::reset()
{
    m_pending.clear();
    m_ready.clear();
    m_replyStart.reset();
    m_replyEnd.reset();
}

void RtuFramer::closePending()
{
    m_frame.bytes = m_pending;
    m_ready.push_back(m_frame);
    m_pending.clear();
}

void RtuFramer::cutByLength()
{
    for (int length = expectedLength(m_pending); length > 0 && m_pending.size() >= length;
         length = expectedLength(m_pending)) {
        m_ready.push_back(Frame{m_pending.left(length), m_frame.firstByte, Verdict::Complete});
        m_pending.remove(0, length);
        m_frame.firstByte = m_lastByte;
    }
}

bool RtuFramer::isEarly(Clock::time_point at) const
{
    if (!m_strict || !m_replyStart || at < *m_replyStart)
        return false;
    return !m_replyEnd || at < after(*m_replyEnd, m_earlyLimit);
}
