#pragma once

#include "link/lineexchange.h"
#include "link/linesettings.h"
#include "link/linkhealth.h"
#include "link/modbus.h"
#include "link/reading.h"
#include "link/sequencerules.h"
#include "link/serialtransport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

// The controller at the end of the serial line: owns the line (a
// SerialTransport: the port, or a scripted line in tests), the exchange on
// it (LineExchange) and the link's health. Every exchange is one request
// and one bounded wait for its reply, on the caller's thread, without an
// event loop; the link lives on that thread.
//
// The link heals itself: when the device goes away under an open port (an
// adapter pulled out) it closes the port at once and, until it is back,
// tries to open the same name again before each exchange sequence
// (reopenIfLost) and on a back-off timer between them.
class ControllerLink : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Closed, // never opened, or closed on purpose: reads give "-1"
        Open,
        Lost, // the device went away; reads give "Error" until it is back
    };
    Q_ENUM(State)

    // The exchange's waits (LineExchange), beside the line's own (LineTiming,
    // taken at open).
    static constexpr int firstByteWaits = LineExchange::firstByteWaits;
    static constexpr int maxReadBytes = LineExchange::maxReadBytes;
    static constexpr int resyncQuietMs = LineExchange::resyncQuietMs;
    static constexpr int resyncBoundMs = LineExchange::resyncBoundMs;
    static constexpr int trailingQuietMs = LineExchange::trailingQuietMs;
    static constexpr int guardQuietMs = LineExchange::guardQuietMs;
    static constexpr int guardedSequences = SequenceRules::guardedSequences;
    // Back-off of the reopening while the device is gone.
    static constexpr int reopenFirstMs = ReopenBackoff::firstMs;
    static constexpr int reopenMaxMs = ReopenBackoff::maxMs;

    // On the serial port.
    explicit ControllerLink(QObject *parent = nullptr);
    // On another line, which the link then owns.
    explicit ControllerLink(std::unique_ptr<SerialTransport> line, QObject *parent = nullptr);
    ~ControllerLink() override;

    // Opens the named device with the line settings (8 data bits, no flow
    // control), closing any port open before. False, with the reason, when
    // it does not open.
    bool open(const QString &name, QString *reason = nullptr);
    // Taken by the next open(); the defaults are address 1, 9600 8N1, six
    // single reads.
    void setLineSettings(const LineSettings &settings) { m_nextSettings = settings; }
    const LineSettings &lineSettings() const { return m_nextSettings; }
    // Those of the port open now (or last open), and their timing.
    const LineSettings &activeLineSettings() const { return m_settings; }
    const LineTiming &timing() const { return m_timing; }
    void close();

    State state() const { return m_state; }
    LinkStatus status() const;
    LinkReport report() const;
    bool isOpen() const { return m_state == State::Open; }
    QString portName() const { return m_portName; }
    QSerialPort *port() const { return m_line->serialPort(); }
    SerialTransport &line() const { return *m_line; }
    const LinkHealth &health() const { return m_health; }
    // True while the controller is taken as silent: a whole cycle heard not
    // one byte. Only the first exchange of a cycle then waits for an answer.
    bool controllerSilent() const { return m_exchange.silent(); }
    // True once a whole cycle went unanswered on a port that has not had one
    // answer since it was opened: the address, the speed or the wiring is
    // likely wrong. silenceHint() says so in French.
    bool neverAnswered() const { return m_exchange.silent() && !m_everAnswered; }
    QString silenceHint() const;
    // The five floats are read one by one for the rest of the session: the
    // controller refused the block read.
    bool blockReadRefused() const { return m_blockRefused; }
    // Guarding against a controller that sends frames nobody asked for.
    bool guarding() const { return m_exchange.guarding(); }
    // Whether the link has heard enough clean sequences to watch a last
    // reply equal to the one before it only as long as the controller takes
    // to answer (SequenceRules).
    bool trusted() const { return m_exchange.trusted(); }
    QDateTime lostSince() const { return m_lostSince; }

    // Set on another thread when the link's owner goes: the exchange under
    // way ends at its next wait and the next ones send nothing. Before open.
    void setCancel(const std::atomic<bool> *cancel) { m_exchange.setCancel(cancel); }
    bool cancelled() const { return m_exchange.cancelled(); }

    // Tries once to open the lost port again; true when the link is open.
    bool reopenIfLost();
    // While the port is lost: how long until the next try on the back-off.
    int reopenDelayMs() const { return m_reopenTimer.isActive() ? m_reopenTimer.interval() : 0; }

    // On a bus, the controller the next exchanges are with: its address,
    // and its own health, silence, block-read refusal and sequence rules,
    // kept apart from the others' so that one controller's failures and
    // strays never count against another. The port's losses and reopenings
    // are the line's and show in every station's health. Called between
    // sequences; open() forgets every station but the one of the settings.
    void selectStation(int address);
    int station() const { return m_settings.address; }
    // The address of the last well-framed reply that came from another
    // station than the one asked (0: none since the last call), for the bus
    // to name a controller set to another's address.
    int takeForeignAddress() { return std::exchange(m_foreignAddress, 0); }
    // The selected station's reply and a different one from its address
    // heard behind it (SequenceRules::takeRival); taken once.
    QList<QByteArray> takeRivalReplies() { return m_exchange.takeRival(); }

    // A sequence of exchanges that belong together (one cycle). A silent
    // controller costs one exchange's bound per sequence. endSequence() is
    // false when the sequence's replies cannot all be told to be their own
    // requests' (SequenceRules): none of them may then be used.
    void beginSequence();
    bool endSequence();

    // One exchange: the line made quiet, the request sent, the reply of the
    // expected length received. Empty when nothing came; what came
    // otherwise, even when it does not count.
    QByteArray exchange(const QByteArray &request, int expectedLength);
    // Sends one frame; false when it did not all leave.
    bool sendFrame(const QByteArray &frame);
    // What arrived for a reply of the expected length, at most maxReadBytes.
    QByteArray receiveFrame(int expectedLength);

    Value readNumeric(modbus::Parameter parameter);
    ModeValue readMode();
    // In read order: six reads, or with the block read set the five floats
    // in one request and the mode in a second.
    Reading readAll();
    WriteOutcome writePattern(quint16 firstRegister, quint32 pattern);
    WriteOutcome writeMode(OperatingMode mode);

signals:
    void stateChanged(ControllerLink::State state);
    // Once per loss, with the port's own words for it.
    void lost(const QString &reason);
    // Once per recovery, with how long the device was gone.
    void restored(qint64 seconds);
    // A line for the monitor: the block read refused, the silence hint.
    void notice(const QString &line);

private:
    void setState(State state);
    void attach();
    void onGone(const QString &reason);
    void loseDevice(const QString &reason);
    void checkDeviceGone();
    void scheduleReopen();
    bool readBlock(Reading &reading);
    void record(ExchangeOutcome outcome, const QByteArray &reply);
    // Counts what a reply to function came to, accepted by its caller's
    // check or not, and asks for a resync after a failure.
    void account(const QByteArray &reply, int expectedLength, quint8 function, bool accepted);

    // Declared before the exchange, which works on them.
    std::unique_ptr<SerialTransport> m_line;
    LinkHealth m_health;
    LineExchange m_exchange;
    QString m_portName;
    State m_state = State::Closed;
    bool m_deviceGone = false; // the line said so; the loss is taken outside its signal
    QString m_goneReason;
    LineSettings m_nextSettings;
    LineSettings m_settings;
    LineTiming m_timing = LineSettings{}.timing(); // m_settings', the only waits used
    bool m_blockRefused = false;
    bool m_everAnswered = false;
    bool m_hintGiven = false;

    // The other stations of a bus, by address, while one is selected.
    struct Station
    {
        LinkHealth health;
        bool everAnswered = false;
        bool hintGiven = false;
        bool blockRefused = false;
        LineExchange::StationState line;
    };
    std::map<int, Station> m_stations;
    bool m_onBus = false; // a station was selected since the port opened
    int m_foreignAddress = 0;

    // The reopening.
    QTimer m_reopenTimer;
    ReopenBackoff m_backoff;
    QDateTime m_lostSince;
    qint64 m_lostAtNs = 0; // on the line's clock
};
