#include "link/lineexchange.h"

#include <cmath>

LineExchange::LineExchange(SerialTransport &line, LinkHealth &health)
    : m_line(line), m_health(health)
{
}

void LineExchange::attach(const LineTiming &timing)
{
    m_timing = timing;
    m_attached = true;
    m_resyncNeeded = false;
    m_silent = false;
    m_rules.restartTrust();
    m_lastLineActivityNs = now();
}

qint64 LineExchange::remainingMs(qint64 deadlineNs) const
{
    return qMax<qint64>(0, (deadlineNs - now() + 999'999) / 1'000'000);
}

void LineExchange::enterStation(const StationState &state)
{
    m_silent = state.silent;
    m_rules = state.rules;
    if (m_resyncNeeded && m_lastFailureUnanswered)
        m_resyncNeeded = false;
}

void LineExchange::beginSequence()
{
    m_inSequence = true;
    m_heardInSequence = false;
    m_exchangesInSequence = 0;
    m_resyncHeardNothing = false;
    m_rules.begin();
}

bool LineExchange::endSequence()
{
    if (m_inSequence && m_exchangesInSequence > 0 && m_attached) {
        if (!m_heardInSequence)
            m_silent = true;
        else if (m_resyncNeeded)
            resync();
        else if (m_rules.needsWatch())
            waitIdle(m_rules.watchQuietNs(m_timing));
    }
    m_inSequence = false;
    return m_rules.end();
}

void LineExchange::failed(bool unanswered)
{
    m_resyncNeeded = true;
    m_lastFailureUnanswered = unanswered;
    // The wait for quiet starts where this exchange gave up.
    m_lastLineActivityNs = now();
}

void LineExchange::resync()
{
    m_resyncNeeded = false;
    m_rules.resyncBegin(m_lastFailureUnanswered);
    waitQuiet(qint64(resyncQuietMs) * 1000000, resyncBoundMs);
    m_resyncHeardNothing = m_rules.resyncEnd();
}

void LineExchange::waitIdle(qint64 quietNs)
{
    const bool wasSuspect = m_rules.suspect();
    waitQuiet(quietNs, resyncBoundMs);
    // Replies and requests may be out of step: let the controller finish.
    if (m_rules.suspect() && !wasSuspect && m_attached)
        waitQuiet(qint64(resyncQuietMs) * 1000000, resyncBoundMs);
}

void LineExchange::heard()
{
    m_lastLineActivityNs = now();
    m_heardInSequence = true;
    m_silent = false;
    m_resyncHeardNothing = false;
}

int LineExchange::waitQuiet(qint64 quietNs, int boundMs)
{
    int chunks = 0;
    // Bytes apart by more than the inter-frame silence are frames apart.
    const auto take = [this, &chunks] {
        const bool afterSilence
                = now() - m_lastLineActivityNs > qint64(m_timing.silenceBeforeRequestMs * 1e6);
        if (chunks == 0 || afterSilence)
            ++m_health.lateDiscarded;
        ++chunks;
        m_rules.idleBytes(m_line.readAll(), afterSilence);
        heard();
    };
    // Bytes the driver holds are only seen once the line is asked.
    m_line.waitForBytes(0);
    if (m_line.bytesAvailable() > 0)
        take();
    const qint64 boundNs = now() + qint64(boundMs) * 1000000;
    for (;;) {
        const qint64 leftNs = quietNs - (now() - m_lastLineActivityNs);
        if (leftNs <= 0 && now() < boundNs && m_line.isOpen()) {
            // The silence is judged on the line itself: a thread kept from
            // the processor past it may find bytes that came meanwhile,
            // which a request sent now would meet on the line.
            m_line.waitForBytes(0);
            if (m_line.bytesAvailable() > 0) {
                take();
                continue;
            }
        }
        if (leftNs <= 0 || now() >= boundNs || !m_line.isOpen())
            break;
        // The line waits in whole milliseconds; the last fraction of the
        // silence is slept, then the line asked, so that the fast lines'
        // sub-millisecond silences are not rounded up before every request.
        const int waitMs = int(qMin<qint64>(leftNs / 1000000, remainingMs(boundNs)));
        if (waitMs == 0)
            m_line.sleepNs(qMax<qint64>(1000, leftNs));
        if (m_line.waitForBytes(waitMs) || m_line.bytesAvailable() > 0)
            take();
        else if (!m_line.isOpen())
            break;
    }
    return chunks;
}

bool LineExchange::sendFrame(const QByteArray &frame)
{
    if (!m_line.isOpen())
        return false;
    const bool sent = m_line.send(frame, m_timing.restOfReplyMs(0));
    m_lastLineActivityNs = now();
    return sent;
}

bool LineExchange::waitFirstBytes(qint64 sentNs)
{
    // Each wait returns early when data arrives, and at once on a device
    // that has hung up: the count bounds the second case, the deadline keeps
    // the timer slack of twenty short waits from adding up.
    const int boundMs = m_timing.firstByteBoundMs;
    const int pollMs = (boundMs + firstByteWaits - 1) / firstByteWaits;
    const qint64 deadlineNs = sentNs + qint64(boundMs) * 1000000;
    for (int i = 0; i < firstByteWaits && m_line.bytesAvailable() == 0 && now() < deadlineNs
         && m_line.isOpen() && !cancelled();
         ++i)
        m_line.waitForBytes(int(qMin<qint64>(pollMs, remainingMs(deadlineNs))));
    if (m_line.bytesAvailable() == 0)
        return false;
    heard();
    return true;
}

bool LineExchange::skipEcho(QByteArray &reply, const QByteArray &request, qint64 restNs)
{
    // A genuine reply never equals its request, so only the request's
    // complete bytes count as our own echo.
    while (reply.size() < request.size() && request.startsWith(reply) && now() < restNs) {
        if (!m_line.waitForBytes(int(remainingMs(restNs))))
            break;
        heard();
        reply += m_line.read(maxReadBytes - reply.size());
    }
    if (!reply.startsWith(request))
        return false;
    reply.remove(0, request.size());
    ++m_health.echoesSkipped;
    return true;
}

void LineExchange::receiveRest(QByteArray &reply, int expectedLength, qint64 deadlineNs)
{
    if (reply.size() + m_line.bytesAvailable() != expectedLength) {
        while (reply.size() + m_line.bytesAvailable() < expectedLength && now() < deadlineNs) {
            if (!m_line.waitForBytes(int(remainingMs(deadlineNs))))
                break;
            heard();
        }
    }
    reply += m_line.read(maxReadBytes - reply.size());
}

QByteArray LineExchange::receiveFrame(int expectedLength)
{
    if (!m_line.isOpen())
        return {};
    if (!waitFirstBytes(now()))
        return {};
    QByteArray reply;
    receiveRest(reply, expectedLength,
                now() + qint64(m_timing.restOfReplyMs(expectedLength)) * 1000000);
    return reply;
}

QByteArray LineExchange::exchange(const QByteArray &request, int expectedLength)
{
    if (!m_attached || cancelled())
        return {};
    // A silent controller costs the first exchange of a sequence only; the
    // others would wait out their bound for nothing.
    if (m_silent && m_inSequence && m_exchangesInSequence > 0 && !m_heardInSequence)
        return {};
    // On a bus a controller that let a whole bound pass without a byte is
    // off: the rest of its sequence would hold up the others' round.
    if (m_onBus && m_inSequence && m_exchangesInSequence > 0 && !m_heardInSequence && m_resyncNeeded
        && m_lastFailureUnanswered)
        return {};
    ++m_exchangesInSequence;

    // After a failure, a late answer may still be on its way: wait until
    // the line has been quiet long enough. A wait that heard nothing after
    // an unanswered request means the controller is silent, not late, and
    // is not repeated within the sequence.
    const bool afterFailure = m_resyncNeeded;
    const bool resyncing = afterFailure && (m_silent || m_resyncHeardNothing);
    if (afterFailure && !resyncing)
        resync();
    m_resyncNeeded = false;
    // The silence a slave needs to see that its reply has ended and a new
    // frame begins, counted from the last byte heard or sent; longer while
    // guarding, so that a controller's second copy of a reply is heard
    // before the next request goes. Behind a failure that skipped the quiet
    // wait, what comes then is judged as a late answer.
    const qint64 quietNs = m_rules.guarding()
            ? qint64(guardQuietMs) * 1000000
            : qint64(std::ceil(m_timing.silenceBeforeRequestMs * 1e6));
    if (resyncing) {
        m_rules.resyncBegin(m_lastFailureUnanswered);
        waitQuiet(quietNs, resyncBoundMs);
        m_resyncHeardNothing = m_rules.resyncEnd();
    } else {
        waitIdle(quietNs);
    }
    // The device went away meanwhile: nothing is sent.
    if (!m_line.isOpen())
        return {};

    if (!sendFrame(request))
        return {};
    m_rules.requestSent();
    const qint64 sentNs = now();
    QByteArray reply;
    const int restMs = m_timing.restOfReplyMs(expectedLength);
    // What the controller took to answer: not our request's own time on the
    // wire, nor the time the bytes here took to come (n characters), which
    // also leaves out a wake-up of this thread late by up to that much.
    const double characterNs = m_timing.characterMs * 1e6;
    const qint64 requestNs = qint64(request.size() * characterNs);
    const auto replyBegan = [&](qint64 bytesHere) {
        m_rules.replyBegan(now() - sentNs - requestNs - qint64(double(bytesHere) * characterNs));
    };
    if (waitFirstBytes(sentNs)) {
        replyBegan(m_line.bytesAvailable());
        reply = m_line.read(maxReadBytes);
        qint64 restNs = now() + qint64(restMs) * 1000000;
        bool inReply = true;
        if (skipEcho(reply, request, restNs)) {
            if (reply.isEmpty()) {
                inReply = waitFirstBytes(sentNs);
                restNs = now() + qint64(restMs) * 1000000;
            }
            // Behind our echo, from the reply's own bytes.
            replyBegan(reply.size() + m_line.bytesAvailable());
        }
        if (inReply)
            receiveRest(reply, expectedLength, restNs);
    }
    return m_rules.replyHeard(reply, expectedLength);
}
