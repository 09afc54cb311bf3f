#include "link/serialtransport.h"

#include "link/serialtext.h"

#include <QThread>

#include <cerrno>

namespace {

// What the port reports when its device has gone away: an unplugged
// adapter gives a resource error, a hung-up terminal a failed or empty read.
bool meansDeviceGone(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
            || error == QSerialPort::WriteError;
}

// The reason of a loss in the operator's words, from the port's own error:
// the system's last error text is often another call's ("File exists").
QString goneReasonOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
        return QStringLiteral("adaptateur débranché");
    case QSerialPort::ReadError:
        return QStringLiteral("périphérique inaccessible en lecture");
    case QSerialPort::WriteError:
        return QStringLiteral("périphérique inaccessible en écriture");
    default:
        break;
    }
    return QStringLiteral("périphérique inaccessible");
}

} // namespace

SerialPortTransport::SerialPortTransport(QObject *parent) : SerialTransport(parent)
{
    m_clock.start();
}

SerialPortTransport::~SerialPortTransport()
{
    if (m_port)
        m_port->disconnect(this);
}

bool SerialPortTransport::open(const QString &name, const LineSettings &settings, QString *reason)
{
    close();
    auto port = std::make_unique<QSerialPort>(name);
    // Settings made before open() are applied by it; the port needs them once.
    port->setBaudRate(settings.baud);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setParity(settings.parity);
    port->setDataBits(QSerialPort::Data8);
    port->setStopBits(settings.stopBits);
    // The errno of the failed open is read at once, before any other call.
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        const int systemCode = errno;
        if (reason)
            *reason = serialtext::openFailure(port->error(), systemCode);
        return false;
    }
    m_port = std::move(port);
    m_gone = false;
    connect(m_port.get(), &QSerialPort::errorOccurred, this, &SerialPortTransport::onError);
    return true;
}

void SerialPortTransport::close()
{
    if (!m_port)
        return;
    m_port->disconnect(this);
    m_port.reset();
}

bool SerialPortTransport::isOpen() const
{
    return m_port && m_port->isOpen();
}

void SerialPortTransport::onError(QSerialPort::SerialPortError error)
{
    if (!meansDeviceGone(error) || m_gone || !m_port)
        return;
    m_gone = true;
    // Closing here stops the read notifier at once: on a hung-up terminal
    // it would otherwise fire thousands of times a second until the next
    // exchange. The port object itself is released by the next open() or
    // close(), outside its own signal.
    m_port->close();
    emit gone(goneReasonOf(error));
}

bool SerialPortTransport::send(const QByteArray &frame, int boundMs)
{
    if (!isOpen())
        return false;
    const qint64 accepted = m_port->write(frame);
    m_port->flush();
    // A frame is tiny next to the driver's buffer; anything still queued
    // means the device is gone.
    bool sent = accepted == frame.size();
    if (isOpen() && m_port->bytesToWrite() > 0 && !m_port->waitForBytesWritten(boundMs)) {
        if (isOpen())
            m_port->clear(QSerialPort::Output);
        sent = false;
    }
    return sent;
}

bool SerialPortTransport::waitForBytes(int ms)
{
    return isOpen() && m_port->waitForReadyRead(ms);
}

qint64 SerialPortTransport::bytesAvailable() const
{
    return m_port ? m_port->bytesAvailable() : 0;
}

QByteArray SerialPortTransport::read(qint64 maxBytes)
{
    return m_port ? m_port->read(maxBytes) : QByteArray();
}

QByteArray SerialPortTransport::readAll()
{
    return m_port ? m_port->readAll() : QByteArray();
}

void SerialPortTransport::sleepNs(qint64 ns)
{
    QThread::usleep(quint64(qMax<qint64>(1, ns / 1000)));
}
