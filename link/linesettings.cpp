/*
 * Turns a serial line's speed and framing into the waits an exchange on it uses, and checks,
 * describes and names those settings. Nearly every duration derives from the time of one
 * character, itself bits per character over baud. timing() gathers the results into a LineTiming,
 * whose reply bound is then computed from that stored character time alone.
 */
#include "link/linesettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Above this speed the silences no longer follow the character time.
constexpr qint32 fixedTimingAbove = 19200;
constexpr double fixedInterFrameMs = 1.75;
constexpr double fixedInterCharacterMs = 0.75;
// The bounds the link has always used at 9600 baud.
constexpr int baseRestOfReplyMs = 20;
constexpr int baseFirstByteMs = 300;
// Beyond the reply's own time, what the rest of a reply may lag by.
constexpr int restOfReplySlackMs = 10;
constexpr int longestRequestBytes = 13; // a two-register write
constexpr qint32 referenceBaud = 9600;

} // namespace

int LineSettings::bitsPerCharacter() const
{
    return 1 + 8 + (parity == QSerialPort::NoParity ? 0 : 1)
            + (stopBits == QSerialPort::TwoStop ? 2 : 1);
}

double LineSettings::characterMs() const
{
    // At 9600 baud, 8N1, 10 bits give about 1.04 ms. The floor of 1 keeps a zero or negative baud
    // from dividing by zero or giving a negative time.
    return 1000.0 * bitsPerCharacter() / std::max<qint32>(baud, 1);
}

double LineSettings::interFrameSilenceMs() const
{
    // 19200 itself still follows the character time: 3.5 x 0.52 = 1.82 ms for 8N1.
    return baud > fixedTimingAbove ? fixedInterFrameMs : 3.5 * characterMs();
}

double LineSettings::interCharacterGapMs() const
{
    return baud > fixedTimingAbove ? fixedInterCharacterMs : 1.5 * characterMs();
}

int LineTiming::restOfReplyMs(int replyLength) const
{
    // At 9600 8N1, 9 bytes give 10 + 10 = 20 ms, the floor; 10 bytes give 11 + 10 = 21.
    return std::max(baseRestOfReplyMs,
                    int(std::ceil(replyLength * characterMs)) + restOfReplySlackMs);
}

LineTiming LineSettings::timing() const
{
    // Filled by position: the order must match LineTiming's fields, as swapped doubles would still
    // compile.
    return {characterMs(), interFrameSilenceMs(), interCharacterGapMs(), firstByteBoundMs()};
}

int LineSettings::restOfReplyMs(int replyLength) const
{
    return timing().restOfReplyMs(replyLength);
}

int LineSettings::firstByteBoundMs() const
{
    // Same framing at 9600 baud, so only speed adds time: 1200 baud 8N1 gives 13 x 7.29, rounded
    // up to 95, so 395 ms. Faster lines come out negative and keep 300.
    const double reference = 1000.0 * bitsPerCharacter() / referenceBaud;
    const double extra = longestRequestBytes * (characterMs() - reference);
    return baseFirstByteMs + std::max(0, int(std::ceil(extra)));
}

QString LineSettings::summary() const
{
    const QChar parityLetter = parity == QSerialPort::EvenParity ? QLatin1Char('E')
            : parity == QSerialPort::OddParity                   ? QLatin1Char('O')
                                                                 : QLatin1Char('N');
    return QStringLiteral("adresse %1, %2 bauds, 8%3%4")
            .arg(address)
            .arg(baud)
            .arg(parityLetter)
            .arg(stopBits == QSerialPort::TwoStop ? 2 : 1);
}

bool LineSettings::isValid() const
{
    const bool parityKnown = parity == QSerialPort::NoParity || parity == QSerialPort::EvenParity
            || parity == QSerialPort::OddParity;
    // One and a half stop bits is refused; bitsPerCharacter would count it as one.
    const bool stopKnown = stopBits == QSerialPort::OneStop || stopBits == QSerialPort::TwoStop;
    return address >= minAddress && address <= maxAddress && baud >= minBaud && baud <= maxBaud
            && parityKnown && stopKnown;
}

namespace linesettings {

QString parityName(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::EvenParity:
        return QStringLiteral("paire");
    case QSerialPort::OddParity:
        return QStringLiteral("impaire");
    default:
        return QStringLiteral("aucune");
    }
}

} // namespace linesettings
