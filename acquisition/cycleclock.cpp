/*
 * Supplies the wall and steady clocks, and detects and words a jump of one against the other.
 */
#include "acquisition/cycleclock.h"

#include <QElapsedTimer>

#include <memory>

CycleClocks CycleClocks::system()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // The lambda shares ownership of the timer, so it outlives this call and copies of the clocks
    // keep the same origin.
    return {[] { return QDateTime::currentDateTime(); }, [timer] { return timer->elapsed(); }};
}

namespace cycleclock {

std::optional<qint64> wallJumpMs(qint64 referenceOffsetMs, qint64 offsetMs, qint64 intervalMs)
{
    const qint64 jump = offsetMs - referenceOffsetMs;
    // The limit is strict in both directions: a move of exactly one interval is not a jump.
    if (jump > intervalMs || -jump > intervalMs)
        return jump;
    return std::nullopt;
}

QString jumpText(qint64 jumpMs)
{
    const QChar sign = jumpMs < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // Rounded to the second: the cycle's own instants are no finer.
    qint64 seconds = ((jumpMs < 0 ? -jumpMs : jumpMs) + 500) / 1000;
    // 90061 s is 1 day and 3661 s, shown as "1 j 01:01:01".
    const qint64 days = seconds / 86400;
    seconds %= 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const QString amount = days > 0 ? QStringLiteral("%1 j %2").arg(days).arg(time) : time;
    return QStringLiteral("Horloge du système modifiée de ") + sign + amount;
}

} // namespace cycleclock
