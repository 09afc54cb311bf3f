#include "link/floatcodec.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace floatcodec {

void fillHighWordTable(float *table)
{
    // The pattern of a float grows linearly inside each range from one power
    // of two to the next, so each step is half the previous one once the
    // integer passes a power of two. The sums stay exact in single precision.
    table[0] = 0.0f;
    table[1] = 16256.0f; // 0x3F80, the high word of 1.0
    float step = 128.0f;
    int nextHalving = 3;
    for (int k = 2; k < tableSize; ++k) {
        if (k == nextHalving) {
            step /= 2.0f;
            nextHalving = 2 * nextHalving - 1;
        }
        table[k] = table[k - 1] + step;
    }
}

double decodeFloatWords(quint16 high, quint16 low)
{
    return double(std::bit_cast<float>(quint32(high) << 16 | low));
}

QString valueText(double value)
{
    return QString::number(value, 'g', 6);
}

Encoding encodeFloatWords(const float *table, double value)
{
    // The trace describes the step of the pattern between the integers
    // around the value; outside 0..500, which no caller passes, it is drawn
    // from the nearest end of the table so it never reads past it.
    const double inRange = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 500.0);
    const int k = int(inRange);
    const double fraction = inRange - k;
    const double step = k + 1 < tableSize ? double(table[k + 1]) - double(table[k]) : 0.0;
    const double patternStep = step * 65536.0;
    const double fractionBits = patternStep * fraction;

    Encoding e;
    e.pattern = std::bit_cast<quint32>(float(value));
    e.trace << QStringLiteral("centiemes = ") + valueText(fraction)
            << QStringLiteral("pas = ") + valueText(step)
            << QStringLiteral("pas = ") + valueText(patternStep)
            << QStringLiteral("ecriture binaire de la valeur = ") + valueText(fractionBits)
            << QStringLiteral("en hexa = ")
                    + QStringLiteral("%1").arg(e.pattern, 8, 16, QLatin1Char('0'));
    return e;
}

} // namespace floatcodec
