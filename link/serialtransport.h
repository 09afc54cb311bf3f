#pragma once

#include "link/linesettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <memory>

// What the exchange needs of a serial line, and nothing more: open it with
// the line's settings, send a frame, wait a bounded time for bytes, take
// them, and a clock to measure silences and deadlines on. Every wait and
// every time the exchange reads goes through here, so that a scripted line
// with a clock of its own can stand in for the port in tests.
class SerialTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the named device, closing any port open before. False, with the
    // reason in the operator's words, when it does not open.
    virtual bool open(const QString &name, const LineSettings &settings, QString *reason) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Sends a frame. False when it did not all leave within boundMs; what
    // was left queued is then dropped, so that a stale request cannot leave
    // later and put the exchanges out of step.
    virtual bool send(const QByteArray &frame, int boundMs) = 0;
    // Waits at most ms for bytes that came since the last call; 0 only asks
    // the line once. True when some came; at once false on a closed line.
    virtual bool waitForBytes(int ms) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual QByteArray readAll() = 0;

    // The line's steady clock, in nanoseconds from an arbitrary origin.
    virtual qint64 nowNs() const = 0;
    // Lets the shortest silences pass without rounding them up to a
    // millisecond.
    virtual void sleepNs(qint64 ns) = 0;

    // The port behind it, where there is one.
    virtual QSerialPort *serialPort() const { return nullptr; }

signals:
    // The device went away under the open line (an adapter pulled out): the
    // line is closed already; reason in the operator's words. Once per loss.
    void gone(const QString &reason);
};

// The line the program uses: a QSerialPort, 8 data bits, no flow control.
class SerialPortTransport : public SerialTransport
{
    Q_OBJECT
public:
    explicit SerialPortTransport(QObject *parent = nullptr);
    ~SerialPortTransport() override;

    bool open(const QString &name, const LineSettings &settings, QString *reason) override;
    void close() override;
    bool isOpen() const override;
    bool send(const QByteArray &frame, int boundMs) override;
    bool waitForBytes(int ms) override;
    qint64 bytesAvailable() const override;
    QByteArray read(qint64 maxBytes) override;
    QByteArray readAll() override;
    qint64 nowNs() const override { return m_clock.nsecsElapsed(); }
    void sleepNs(qint64 ns) override;
    QSerialPort *serialPort() const override { return m_port.get(); }

private:
    void onError(QSerialPort::SerialPortError error);

    std::unique_ptr<QSerialPort> m_port;
    bool m_gone = false; // reported for the port open now
    QElapsedTimer m_clock;
};
