#pragma once

#include "link/linesettings.h"
#include "link/modbus.h"
#include "link/reading.h"
#include "link/sequencerules.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

// What became of the exchanges since the link was made, by outcome.
struct LinkHealth
{
    quint64 answered = 0; // a reply that counted
    quint64 noAnswer = 0; // nothing within the bound
    quint64 shortReply = 0; // fewer bytes than the reply needs
    quint64 badCrc = 0; // the right length, a wrong CRC
    quint64 foreign = 0; // another slave or function, a wrong length, garbage
    std::map<quint8, quint64> exceptions; // exception replies by code
    quint64 lateDiscarded = 0; // frames heard between exchanges and dropped
    quint64 sequencesDiscarded = 0; // cycles whose replies could not be matched
    quint64 echoesSkipped = 0; // our own request heard back from the line
    quint64 writeRejected = 0; // writes refused or answered without their echo
    quint64 writeUnanswered = 0; // writes the controller never answered
    quint64 devicesLost = 0; // the device went away under an open port
    quint64 reconnections = 0; // the same port opened again after a loss
    quint64 reopenAttempts = 0; // tries to open it again, failed or not

    quint64 exceptionCount() const;
    quint64 refused() const { return shortReply + badCrc + foreign + exceptionCount(); }
    // "réponses 12 · sans réponse 0 · refusées 0 · écritures rejetées 0 ·
    // reconnexions 0", with "écritures sans réponse 2 · " before the
    // reconnections once a write went unanswered: what the window's status bar and the logger show.
    QString summary() const;
    bool operator==(const LinkHealth &) const = default;
};

// What a view tells of the link: its state, with a controller that has
// gone silent on an open port told apart.
enum class LinkStatus {
    NotConnected,
    Connected,
    ControllerSilent,
    Lost,
};

// "non connecté", "connecté", "régulateur muet", "liaison perdue": the one
// text of each status, for every view and every published reading.
QString linkStatusText(LinkStatus status);

// What a view shows of the link, taken on the link's thread and handed
// over whole.
struct LinkReport
{
    LinkStatus status = LinkStatus::NotConnected;
    QDateTime lostSince;
    LinkHealth health;
    // While a silent controller has never answered since the port opened:
    // what to check (ControllerLink::silenceHint), shown in its state's place.
    QString silenceHint;

    // "Connecté", "Régulateur muet", "Non connecté", "Liaison perdue depuis
    // 02:13:05", or the silence hint.
    QString stateText() const;
    // The state, then the health: the status bar's line.
    QString text() const;
    // What the window's monitor and the logger's standard error say when an
    // acquisition ends: the health, whatever the state it ended in.
    QString closingSummary() const;
};

// The controller at the end of the serial line: owns the port, the state of
// the exchange and the link's health. Every exchange is one request and
// one bounded wait for its reply, on the caller's thread, without an event
// loop; the link lives on that thread.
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

    // The waits of an exchange are the line's (LineTiming, taken at open);
    // the wait for a reply to begin is cut into this many polls.
    static constexpr int firstByteWaits = 20;
    static constexpr int maxReadBytes = 200;
    // After a failed exchange, the line must stay quiet this long before the
    // next request, so that a slow controller's late answer is heard and
    // dropped instead of being taken for the next reply.
    static constexpr int resyncQuietMs = 300;
    static constexpr int resyncBoundMs = 1000;
    // While guarding, the line is watched this long after each sequence;
    // where only its last reply may be the reply before it sent twice, as
    // long as the controller takes to answer (SequenceRules::watchQuietNs).
    static constexpr int trailingQuietMs = SequenceRules::guardWatchMs;
    // Once a frame nobody asked for has been heard, every request waits
    // guardQuietMs for quiet until guardedSequences sequences in a row have
    // gone clean: long enough for a copy sent 20 ms behind its reply to be
    // heard before the next request, with room for the controller's own
    // delays.
    static constexpr int guardQuietMs = 40;
    static constexpr int guardedSequences = SequenceRules::guardedSequences;
    // Back-off of the reopening while the device is gone.
    static constexpr int reopenFirstMs = 500;
    static constexpr int reopenMaxMs = 5000;

    explicit ControllerLink(QObject *parent = nullptr);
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
    QSerialPort *port() const { return m_port.get(); }
    const LinkHealth &health() const { return m_health; }
    // True while the controller is taken as silent: a whole cycle heard not
    // one byte. Only the first exchange of a cycle then waits for an answer.
    bool controllerSilent() const { return m_silent; }
    // True once a whole cycle went unanswered on a port that has not had one
    // answer since it was opened: the address, the speed or the wiring is
    // likely wrong. silenceHint() says so in French.
    bool neverAnswered() const { return m_silent && !m_everAnswered; }
    QString silenceHint() const;
    // The five floats are read one by one for the rest of the session: the
    // controller refused the block read.
    bool blockReadRefused() const { return m_blockRefused; }
    // Guarding against a controller that sends frames nobody asked for.
    bool guarding() const { return m_rules.guarding(); }
    QDateTime lostSince() const { return m_lostSince; }

    // Set on another thread when the link's owner goes: the exchange under
    // way ends at its next wait and the next ones send nothing. Before open.
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Tries once to open the lost port again; true when the link is open.
    bool reopenIfLost();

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
    QList<QByteArray> takeRivalReplies() { return m_rules.takeRival(); }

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
    enum class Outcome { Answered, NoAnswer, Short, BadCrc, Foreign, Exception };

    void setState(State state);
    void attach(std::unique_ptr<QSerialPort> port);
    void onPortError(QSerialPort::SerialPortError error);
    void loseDevice(const QString &reason);
    void checkDeviceGone();
    void scheduleReopen();

    // The exchange's steps.
    // Waits until the line has been quiet for quietNs; the chunks of bytes
    // heard and dropped meanwhile, each given to the sequence's rules.
    int waitQuiet(qint64 quietNs, int boundMs);
    // After a failed exchange: the line made quiet for resyncQuietMs.
    void resync();
    // The silence before a request, or the watch after the last; a sequence
    // found suspect then has the line made quiet again.
    void waitIdle(qint64 quietNs);
    bool readBlock(Reading &reading);
    bool waitFirstBytes(const QElapsedTimer &sent);
    void receiveRest(QByteArray &reply, int expectedLength, const QDeadlineTimer &deadline);
    bool skipEcho(QByteArray &reply, const QByteArray &request, const QDeadlineTimer &rest);
    void heard();
    void record(Outcome outcome, const QByteArray &reply);
    // Counts what a reply to function came to, accepted by its caller's
    // check or not, and asks for a resync after a failure.
    void account(const QByteArray &reply, int expectedLength, quint8 function, bool accepted);
    Outcome classify(const QByteArray &reply, int expectedLength, quint8 function) const;

    std::unique_ptr<QSerialPort> m_port;
    const std::atomic<bool> *m_cancel = nullptr; // written elsewhere, read here: atomic
    QString m_portName;
    State m_state = State::Closed;
    LinkHealth m_health;

    // The exchange's state.
    QElapsedTimer m_lastLineActivity; // last byte heard or sent
    bool m_resyncNeeded = false; // the last exchange failed
    bool m_lastFailureUnanswered = false; // and heard nothing
    bool m_resyncHeardNothing = false; // and the wait after the one before heard nothing
    bool m_deviceGone = false; // set by the port's error signal
    QString m_goneReason;
    LineSettings m_nextSettings;
    LineSettings m_settings;
    LineTiming m_timing = LineSettings{}.timing(); // m_settings', the only waits used
    SequenceRules m_rules;
    bool m_blockRefused = false;
    bool m_everAnswered = false;
    bool m_hintGiven = false;

    // The silent-controller rule.
    bool m_silent = false;
    bool m_heardInSequence = false;
    int m_exchangesInSequence = 0;
    bool m_inSequence = false;

    // The other stations of a bus, by address, while one is selected.
    struct Station
    {
        LinkHealth health;
        bool silent = false;
        bool everAnswered = false;
        bool hintGiven = false;
        bool blockRefused = false;
        SequenceRules rules;
    };
    std::map<int, Station> m_stations;
    bool m_onBus = false; // a station was selected since the port opened
    int m_foreignAddress = 0;

    // The reopening.
    QTimer m_reopenTimer;
    int m_reopenDelayMs = reopenFirstMs;
    QDateTime m_lostSince;
    QElapsedTimer m_lostClock;
};
