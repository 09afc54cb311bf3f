#pragma once

#include "link/modbus.h"

#include <QByteArray>

#include <chrono>
#include <deque>
#include <optional>

// Splits what a master sends into request frames. Strict, as a real RTU
// slave: a frame ends on 3.5 character times of silence, a gap of more than
// 1.5 inside it breaks it, and a frame that begins within the 3.5-character
// silence after the slave's own reply is not listened to. Relaxed: frames
// are cut by their length, for masters that skip the silence.
// Every time is passed in, so the rules can be checked without a clock.
class RtuFramer
{
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::duration<double, std::milli>;

    enum class Verdict {
        Complete, // to be answered if its CRC and address say so
        Broken, // a gap of more than 1.5 characters inside it
        Early, // began before the silence after the slave's reply was over
    };

    struct Frame
    {
        QByteArray bytes;
        Clock::time_point firstByte;
        Verdict verdict = Verdict::Complete;
    };

    // A pseudo-terminal has no line timing: bytes are stamped when the
    // simulator's thread wakes to read them, which a busy scheduler delays.
    // Each rule leans this far towards answering.
    static constexpr Duration tolerance{1.0};
    // At 9600 baud, 8N1; setTiming() gives them for another line.
    static constexpr Duration innerGapLimit{modbus::interCharacterGapMs + tolerance.count()};
    static constexpr Duration frameSilence{modbus::interFrameSilenceMs + tolerance.count()};
    // A frame that begins sooner after the slave's reply is not heard.
    static constexpr Duration earlyLimit{modbus::interFrameSilenceMs - tolerance.count()};

    explicit RtuFramer(bool strict = true);

    // The line's 1.5- and 3.5-character times, in milliseconds.
    void setTiming(double interCharacterGapMs, double interFrameSilenceMs);

    void setStrict(bool strict);
    bool strict() const { return m_strict; }

    void feed(const QByteArray &bytes, Clock::time_point at);
    // Ends the frame in progress if the line has been quiet long enough.
    void advance(Clock::time_point now);
    // When advance may next end or give up a frame; nothing while idle.
    std::optional<Clock::time_point> deadline() const;

    bool hasFrame() const { return !m_ready.empty(); }
    Frame takeFrame();

    // The slave's own transmission, echoes excepted: a frame beginning
    // between the two, or within earlyLimit after the end, is early.
    void replyStarted(Clock::time_point at);
    void replyEnded(Clock::time_point at);

    // Forgets everything: a new terminal.
    void reset();

private:
    void closePending();
    void cutByLength();
    bool isEarly(Clock::time_point at) const;

    bool m_strict;
    Duration m_innerGapLimit = innerGapLimit;
    Duration m_frameSilence = frameSilence;
    Duration m_earlyLimit = earlyLimit;
    Duration m_relaxedSilence{modbus::interFrameSilenceMs};
    QByteArray m_pending;
    Frame m_frame; // the one m_pending is building
    Clock::time_point m_lastByte;
    std::optional<Clock::time_point> m_replyStart;
    std::optional<Clock::time_point> m_replyEnd; // unset while transmitting
    std::deque<Frame> m_ready;
};
