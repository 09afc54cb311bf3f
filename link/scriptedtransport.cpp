/*
 * Plays a serial line from a script, on a clock that is only a number of nanoseconds. send() notes
 * the request and schedules its answer as timed events; waitForBytes() moves the clock to them and
 * fills the buffer that read() empties. Nothing sleeps, so a caller that never waits never hears
 * an answer.
 */
#include "link/scriptedtransport.h"

#include "link/serialtext.h"

#include <cmath>

ScriptedTransport::ScriptedTransport(QObject *parent) : SerialTransport(parent) { }

void ScriptedTransport::schedule(qint64 atNs, Event event)
{
    // A multimap keeps events of the same instant in the order they were scheduled, so chunks with
    // no gap between them stay in sequence.
    m_events.emplace(atNs, std::move(event));
}

void ScriptedTransport::sendAt(double atMs, const QByteArray &bytes)
{
    schedule(m_nowNs + qint64(atMs * 1e6), {bytes, false});
}

void ScriptedTransport::unplugAt(double atMs)
{
    schedule(m_nowNs + qint64(atMs * 1e6), {{}, true});
}

int ScriptedTransport::pendingBytes() const
{
    int count = 0;
    for (const auto &[at, event] : m_events)
        count += int(event.bytes.size());
    return count;
}

bool ScriptedTransport::open(const QString &name, const LineSettings &settings, QString *reason)
{
    // Closing first empties the buffer, and it happens even when this open then fails.
    close();
    if (!m_plugged || name.isEmpty()) {
        if (reason)
            *reason = serialtext::reasonOf(serialtext::Problem::NotFound);
        return false;
    }
    m_settings = settings;
    m_open = true;
    ++m_opens;
    m_lastByteNs = m_nowNs;
    return true;
}

void ScriptedTransport::close()
{
    m_open = false;
    m_buffer.clear();
}

bool ScriptedTransport::send(const QByteArray &frame, int boundMs)
{
    Q_UNUSED(boundMs);
    if (!m_open)
        return false;
    // Noted before m_lastByteNs moves to this request's end, or the silence would be measured from
    // the request itself.
    m_sent.append({m_nowNs, frame, m_nowNs - m_lastByteNs});
    // Eight bytes at 9600 baud, ten bits each, end 8,333,334 ns from now. The clock stays put;
    // only the answer is timed from that end.
    const qint64 endNs = m_nowNs + qint64(std::ceil(frame.size() * m_settings.characterMs() * 1e6));
    m_lastByteNs = endNs;
    Answer answer;
    // A queued answer goes first, even an empty one, which uses its turn as silence without asking
    // the responder.
    if (!m_answers.isEmpty())
        answer = m_answers.takeFirst();
    else if (m_responder)
        answer = m_responder(frame);
    qint64 atNs = endNs;
    for (const Chunk &chunk : std::as_const(answer)) {
        // The gaps add up: chunks after 5 ms and 3 ms arrive 5 and 8 ms after the request's end.
        atNs += qint64(chunk.afterMs * 1e6);
        schedule(atNs, {chunk.bytes, false});
    }
    return true;
}

bool ScriptedTransport::deliverDue(bool *came)
{
    while (!m_events.empty() && m_events.begin()->first <= m_nowNs) {
        const auto first = m_events.begin();
        const qint64 atNs = first->first;
        const Event event = first->second;
        // Erased before it is acted on, so a slot called by gone finds the event already taken.
        m_events.erase(first);
        if (event.unplug) {
            if (m_open) {
                close();
                emit gone(QStringLiteral("adaptateur débranché"));
            }
            return false;
        }
        // Bytes sent while the line is closed are lost, as on a real one.
        if (!m_open)
            continue;
        m_buffer += event.bytes;
        // The due time counts, not the clock, so a late wait does not shorten the silence
        // measured.
        m_lastByteNs = qMax(m_lastByteNs, atNs);
        *came = true;
    }
    return m_open;
}

bool ScriptedTransport::waitForBytes(int ms)
{
    if (!m_open)
        return false;
    bool came = false;
    if (!deliverDue(&came))
        return false;
    if (!came) {
        const qint64 endNs = m_nowNs + qint64(qMax(0, ms)) * 1'000'000;
        // With no event, endNs + 1 lets the bound win. For a 50 ms wait and an event in 8, the
        // clock moves 8.
        const qint64 nextNs = m_events.empty() ? endNs + 1 : m_events.begin()->first;
        m_nowNs = qMin(endNs, nextNs);
        if (!deliverDue(&came))
            return false;
    }
    // Added after the delivery, so bytes falling due in this delay wait for the next call.
    m_nowNs += m_latenessNs;
    return came;
}

QByteArray ScriptedTransport::read(qint64 maxBytes)
{
    const QByteArray taken = m_buffer.left(maxBytes);
    m_buffer.remove(0, taken.size());
    return taken;
}
