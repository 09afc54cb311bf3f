#pragma once

#include "link/serialtransport.h"

#include <QList>

#include <functional>
#include <map>

// A serial line in memory with a clock of its own, for the tests and the
// bench: a script says what the controller sends and when (replies, echoes,
// copies, strays, frames split by gaps, silence, an unplugged adapter), and
// every wait of the exchange moves the clock on instead of sleeping, so a
// rule about hundreds of milliseconds is checked in microseconds and never
// depends on the scheduler.
//
// Time only passes in waitForBytes(), sleepNs() and advance(). A request
// takes its bytes' time on the wire at the speed it was opened with; the
// controller's answer is timed from its end.
class ScriptedTransport : public SerialTransport
{
    Q_OBJECT
public:
    // Bytes the controller sends afterMs after the previous chunk of the
    // same answer (the first: after the request's last byte), all there at
    // once: a frame a controller begins at t is all there at t plus its
    // bytes' time on the wire.
    struct Chunk
    {
        double afterMs = 0.0;
        QByteArray bytes;
    };
    using Answer = QList<Chunk>;
    // A request as it left: when (the transport's clock), and its bytes.
    struct Sent
    {
        qint64 atNs = 0;
        QByteArray frame;
        // The line's silence before it: since the last byte either way.
        qint64 quietBeforeNs = 0;
    };
    // What answers a request once the queued answers are used up.
    using Responder = std::function<Answer(const QByteArray &request)>;

    explicit ScriptedTransport(QObject *parent = nullptr);

    // The next requests' answers, in order; an empty one is silence.
    void queueAnswer(const Answer &answer) { m_answers.append(answer); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // Bytes sent unasked, atMs from now.
    void sendAt(double atMs, const QByteArray &bytes);
    // The adapter pulled out atMs from now: the line closes and says so.
    void unplugAt(double atMs);
    // Whether open() finds the device.
    void setPlugged(bool plugged) { m_plugged = plugged; }
    // Time passing outside the exchange (the interval between cycles).
    void advance(double ms) { m_nowNs += qint64(ms * 1e6); }
    // Every wait ends this much later than asked: a thread kept from the
    // processor.
    void setLateness(double ms) { m_latenessNs = qint64(ms * 1e6); }

    const QList<Sent> &sent() const { return m_sent; }
    int opens() const { return m_opens; }
    const LineSettings &settings() const { return m_settings; }
    // Bytes the script still holds for later.
    int pendingBytes() const;

    bool open(const QString &name, const LineSettings &settings, QString *reason) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool send(const QByteArray &frame, int boundMs) override;
    bool waitForBytes(int ms) override;
    qint64 bytesAvailable() const override { return m_buffer.size(); }
    QByteArray read(qint64 maxBytes) override;
    QByteArray readAll() override { return read(m_buffer.size()); }
    qint64 nowNs() const override { return m_nowNs; }
    void sleepNs(qint64 ns) override { m_nowNs += qMax<qint64>(0, ns); }

private:
    struct Event
    {
        QByteArray bytes;
        bool unplug = false;
    };
    // Hands over what is due by now; false when the line went away.
    bool deliverDue(bool *came);
    void schedule(qint64 atNs, Event event);

    qint64 m_nowNs = 1'000'000'000;
    qint64 m_latenessNs = 0;
    qint64 m_lastByteNs = 0; // heard or sent
    std::multimap<qint64, Event> m_events;
    QByteArray m_buffer;
    QList<Answer> m_answers;
    Responder m_responder;
    QList<Sent> m_sent;
    LineSettings m_settings;
    bool m_open = false;
    bool m_plugged = true;
    int m_opens = 0;
};
