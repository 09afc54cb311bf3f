#include "link/serialexchange.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QVariant>

#include <memory>

namespace serialexchange {

namespace {

void applyLineSettings(QSerialPort &port)
{
    port.setBaudRate(QSerialPort::Baud9600);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setParity(QSerialPort::NoParity);
    port.setDataBits(QSerialPort::Data8);
    port.setStopBits(QSerialPort::OneStop);
}

// The port only learns of bytes inside waitForReadyRead, so "pending" is
// what it has taken in so far.
bool inputPending(QSerialPort *port)
{
    return port->bytesAvailable() > 0;
}

// Set on a port whose last request got no answer in time: that answer may
// still come, during the next exchange, ahead of the reply it waits for.
// Only a request sent makes an answer due; the start's drain sends none.
constexpr char replyOverdue[] = "kolvaneReplyOverdue";
constexpr char requestSent[] = "kolvaneRequestSent";

// The rest of a reply cut short may still be on its way; it must not be
// taken for the start of the next answer.
void discardUntilQuiet(QSerialPort *port)
{
    const QDeadlineTimer limit(firstByteWaits * firstByteWaitMs);
    while (!limit.hasExpired() && port->waitForReadyRead(restOfReplyWaitMs))
        port->readAll();
    port->readAll();
}

} // namespace

QSerialPort *openSerialPort(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    auto port = std::make_unique<QSerialPort>(name);
    applyLineSettings(*port);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    applyLineSettings(*port);
    return port.release();
}

int sendFrame(QSerialPort *port, const char *data, int count)
{
    if (!port)
        return -1;
    port->setProperty(requestSent, true);
    const qint64 accepted = port->write(data, count);
    port->flush();
    // A frame is tiny next to the driver's buffer; anything still queued
    // means the device is gone. Dropping it keeps a stale request from
    // leaving later and desynchronising the exchanges that follow.
    if (port->bytesToWrite() > 0 && !port->waitForBytesWritten(restOfReplyWaitMs)) {
        port->clear(QSerialPort::Output);
        return -1;
    }
    return accepted == count ? 0 : -1;
}

QByteArray receiveFrame(QSerialPort *port, int expectedLength)
{
    if (!port)
        return {};
    const bool answerDue = port->property(requestSent).toBool();
    port->setProperty(requestSent, false);
    // Each wait returns early when data arrives, and at once on a device
    // that has hung up: the count bounds the second case, the deadline keeps
    // the timer slack of twenty short waits from adding up.
    const QDeadlineTimer firstByteDeadline(firstByteWaits * firstByteWaitMs);
    for (int i = 0; i < firstByteWaits && !inputPending(port) && !firstByteDeadline.hasExpired();
         ++i)
        port->waitForReadyRead(
                int(qMin<qint64>(firstByteWaitMs, firstByteDeadline.remainingTime())));
    if (!inputPending(port)) {
        if (answerDue)
            port->setProperty(replyOverdue, true);
        return {};
    }
    if (port->bytesAvailable() != expectedLength) {
        const QDeadlineTimer deadline(restOfReplyWaitMs);
        while (port->bytesAvailable() < expectedLength && !deadline.hasExpired()) {
            if (!port->waitForReadyRead(int(deadline.remainingTime())))
                break;
        }
    }
    const QByteArray reply = port->read(maxReadBytes);
    if (reply.size() < expectedLength) {
        discardUntilQuiet(port);
        return reply;
    }
    if (port->property(replyOverdue).toBool()) {
        port->setProperty(replyOverdue, false);
        // Two frames back to back mean the first answered the request that
        // timed out; neither can be matched to this request.
        if (port->bytesAvailable() > 0 || port->waitForReadyRead(restOfReplyWaitMs)) {
            discardUntilQuiet(port);
            return {};
        }
    }
    return reply;
}

void flushInput(QSerialPort *port)
{
    if (!port)
        return;
    // A late reply may still sit in the driver, unseen by the port until
    // it is asked; without this it would be taken for the next answer.
    port->waitForReadyRead(0);
    if (!inputPending(port))
        return;
    port->read(maxReadBytes);
}

} // namespace serialexchange
