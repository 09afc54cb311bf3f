#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Conversion between the controller's 32-bit IEEE-754 patterns and numbers.
namespace floatcodec {

constexpr int tableSize = 501;

// Entry k: the single-precision pattern of the integer k, divided by 65536.
void fillHighWordTable(float *table);

// The IEEE-754 single value of the pattern high * 65536 + low.
double decodeFloatWords(quint16 high, quint16 low);

// How every controller value is shown and logged.
QString valueText(double value);

struct Encoding
{
    quint32 pattern = 0; // nearest single-precision pattern of the value
    QStringList trace; // the five lines written to the monitor
};

// The trace follows the table's step between the integers around the
// value; the pattern itself is the exact nearest float.
Encoding encodeFloatWords(const float *table, double value);

} // namespace floatcodec
