#pragma once

#include <QByteArray>
#include <QString>

class QSerialPort;

// One request out, one reply in, on a port driven without an event loop:
// every wait is a bounded waitForReadyRead.
namespace serialexchange {

constexpr int maxReadBytes = 200;
constexpr int firstByteWaits = 20;
constexpr int firstByteWaitMs = 15;
constexpr int restOfReplyWaitMs = 20;

// Opens the named device at 9600 8N1 without flow control; nullptr when it
// does not open.
QSerialPort *openSerialPort(const QString &name);

// 0 when every byte was accepted, -1 otherwise or without a port.
int sendFrame(QSerialPort *port, const char *data, int count);

// What arrived for a reply of the expected length, at most 200 bytes;
// empty when nothing came within the first-byte wait.
QByteArray receiveFrame(QSerialPort *port, int expectedLength);

// Discards at most 200 bytes already received, including those the
// operating system holds but the port has not taken in yet.
void flushInput(QSerialPort *port);

} // namespace serialexchange
