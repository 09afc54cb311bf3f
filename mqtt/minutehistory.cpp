/*
 * Folds readings into a short list of per-minute summaries and writes them as column arrays in
 * JSON. add works only on the newest entry, opening another when the steady time moves into a
 * later step, and json walks the list from oldest to newest. Missing values are kept as flags and
 * come out as null.
 */
#include "mqtt/minutehistory.h"

#include "link/floatcodec.h"

#include <algorithm>
#include <cmath>

namespace {

QByteArray number(double value)
{
    return std::isfinite(value) ? floatcodec::valueText(value).toLatin1()
                                : QByteArrayLiteral("null");
}

} // namespace

// At least 1 ms, since add divides by it.
MinuteHistory::MinuteHistory(qint64 stepMs) : m_stepMs(std::max<qint64>(stepMs, 1)) { }

void MinuteHistory::clear()
{
    m_minutes.clear();
}

bool MinuteHistory::add(qint64 monotonicMs, const QDateTime &when, const Reading &reading)
{
    // With a 60000 ms step, 59999 falls in minute 0 and 60000 in minute 1; a negative time counts
    // as 0.
    const qint64 index = std::max<qint64>(monotonicMs, 0) / m_stepMs;
    // An earlier index than the newest is folded into the newest entry, so the list stays in
    // order. A gap between readings adds no empty entries.
    const bool opens = m_minutes.empty() || index > m_minutes.back().index;
    if (opens) {
        m_minutes.push_back({index, when.toSecsSinceEpoch()});
        while (m_minutes.size() > size_t(maxMinutes))
            m_minutes.pop_front();
    }
    Minute &minute = m_minutes.back();
    const Value &pv = reading.processValue;
    // A reading without a valid value still opened its minute above, which then shows null until a
    // valid one comes.
    if (pv.isValid() && std::isfinite(pv.number)) {
        if (!minute.hasPv) {
            minute.pvMin = minute.pvMax = pv.number;
            minute.hasPv = true;
        }
        minute.pvMin = std::min(minute.pvMin, pv.number);
        minute.pvMax = std::max(minute.pvMax, pv.number);
        minute.pvLast = pv.number;
    }
    const Value &wsp = reading.workingSetpoint;
    if (wsp.isValid() && std::isfinite(wsp.number)) {
        minute.hasWsp = true;
        minute.wspLast = wsp.number;
    }
    return opens;
}

QByteArray MinuteHistory::json() const
{
    QByteArray t, pvMin, pvMax, pv, wsp;
    for (const Minute &m : m_minutes) {
        // t receives a number for each minute, so it is empty only before the first. One test thus
        // serves the commas of all five columns and keeps them the same length.
        const bool first = t.isEmpty();
        if (!first) {
            t += ',';
            pvMin += ',';
            pvMax += ',';
            pv += ',';
            wsp += ',';
        }
        t += QByteArray::number(m.epochSeconds);
        pvMin += m.hasPv ? number(m.pvMin) : QByteArrayLiteral("null");
        pvMax += m.hasPv ? number(m.pvMax) : QByteArrayLiteral("null");
        pv += m.hasPv ? number(m.pvLast) : QByteArrayLiteral("null");
        wsp += m.hasWsp ? number(m.wspLast) : QByteArrayLiteral("null");
    }
    return "{\"step_s\":" + QByteArray::number(m_stepMs / 1000.0, 'g', 6) + ",\"t\":[" + t
            + "],\"pv_min\":[" + pvMin + "],\"pv_max\":[" + pvMax + "],\"pv\":[" + pv
            + "],\"wsp\":[" + wsp + "]}";
}
