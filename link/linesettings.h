#pragma once

#include <QSerialPort>
#include <QString>
#include <QtGlobal>

// The waits of one exchange on a line, in milliseconds: what the link
// receives when it opens, and uses alone.
struct LineTiming
{
    double characterMs = 0.0;
    // The silence before a request (3.5 characters, 1.75 ms above 19200).
    double silenceBeforeRequestMs = 0.0;
    // The longest gap inside a frame (1.5 characters, 0.75 ms above 19200).
    double gapInFrameMs = 0.0;
    // How long a reply may take to begin.
    int firstByteBoundMs = 0;
    // How long the rest of a reply of replyLength bytes may take once its
    // first byte came.
    int restOfReplyMs(int replyLength) const;

    bool operator==(const LineTiming &) const = default;
};

// How the serial line to the controller is set: the slave's address, the
// speed and the framing (always 8 data bits, no flow control), and whether
// the five floats are read in one request. The defaults are the controller
// as delivered: address 1, 9600 baud, 8N1, six single reads.
struct LineSettings
{
    static constexpr int minAddress = 1;
    static constexpr int maxAddress = 247; // above: reserved by Modbus
    static constexpr qint32 minBaud = 1200;
    static constexpr qint32 maxBaud = 115200;

    int address = 1;
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    bool blockRead = false;

    bool operator==(const LineSettings &) const = default;

    // Start bit, 8 data bits, the parity bit if any, the stop bits.
    int bitsPerCharacter() const;
    double characterMs() const;
    // The silence that ends an RTU frame: 3.5 characters, but a fixed
    // 1.75 ms above 19200 baud, where the character time no longer
    // dominates the slave's own timer resolution.
    double interFrameSilenceMs() const;
    // The longest gap allowed inside a frame: 1.5 characters, 0.75 ms above
    // 19200 baud.
    double interCharacterGapMs() const;
    // How long the rest of a reply may take once its first byte came: the
    // 20 ms the link has always allowed, or longer where a frame of that
    // length needs it on the wire (a block reply, a slow line).
    int restOfReplyMs(int replyLength) const;
    // How long a reply may take to begin: 300 ms, plus what a long request
    // takes beyond 9600 baud's time on a slower line.
    int firstByteBoundMs() const;

    // All of the above, as the link takes them.
    LineTiming timing() const;

    // "adresse 1, 9600 bauds, 8N1": for the monitor and the hints.
    QString summary() const;
    bool isValid() const;
};

namespace linesettings {
// The French names of the parities, as the settings file and the dialog
// spell them.
QString parityName(QSerialPort::Parity parity); // "aucune", "paire", "impaire"
} // namespace linesettings
