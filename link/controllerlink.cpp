/*
 * Keeps one serial line open and turns register reads and writes into exchanges whose outcome is
 * counted in the link's health. A read or write goes through exchange(), is checked by the modbus
 * functions, and its verdict passes through account() and record(), which may tell LineExchange
 * that it failed. The state moves between Closed, Open and Lost: a device that goes away is only
 * noted in onGone, taken by checkDeviceGone, and reopened by the timer or reopenIfLost(). On a
 * bus, the members hold the selected station and selectStation swaps them with those stored in
 * m_stations.
 */
#include "link/controllerlink.h"

#include "link/floatcodec.h"
#include "link/serialtext.h"

namespace {

// A block read refused with one of these means the controller does not
// serve it at all: illegal function, address or quantity.
bool refusesBlockRead(quint8 code)
{
    return code == 0x01 || code == 0x02 || code == 0x03;
}

} // namespace

ControllerLink::ControllerLink(QObject *parent)
    : ControllerLink(std::make_unique<SerialPortTransport>(), parent)
{
}

ControllerLink::ControllerLink(std::unique_ptr<SerialTransport> line, QObject *parent)
    : QObject(parent), m_line(std::move(line)), m_exchange(*m_line, m_health)
{
    // A child, so that it follows the link to another thread; still deleted
    // by its owner first.
    m_line->setParent(this);
    connect(m_line.get(), &SerialTransport::gone, this, &ControllerLink::onGone);
    m_reopenTimer.setSingleShot(true);
    // One shot per try: a failure asks the back-off for the next delay, which restarts the timer.
    connect(&m_reopenTimer, &QTimer::timeout, this, [this] {
        if (!reopenIfLost())
            scheduleReopen();
    });
}

ControllerLink::~ControllerLink()
{
    // Timer and signals are cut before the line closes, so nothing calls back into a link being
    // destroyed.
    m_reopenTimer.stop();
    m_line->disconnect(this);
    m_line->close();
}

bool ControllerLink::open(const QString &name, QString *reason)
{
    close();
    m_portName = name;
    if (name.isEmpty()) {
        if (reason)
            *reason = serialtext::reasonOf(serialtext::Problem::NoName);
        return false;
    }
    // Copied here and kept by a reopening, so setLineSettings() on an open or lost port has no
    // effect before the next open().
    m_settings = m_nextSettings;
    m_timing = m_settings.timing();
    m_blockRefused = false;
    m_everAnswered = false;
    m_hintGiven = false;
    m_stations.clear();
    m_onBus = false;
    m_exchange.setOnBus(false);
    if (!m_line->open(name, m_settings, reason))
        return false;
    attach();
    setState(State::Open);
    return true;
}

void ControllerLink::attach()
{
    m_deviceGone = false;
    m_exchange.attach(m_timing);
    // Another adapter may be behind the port now: every station's answer
    // time is to be learnt again.
    for (auto &entry : m_stations)
        entry.second.line.rules.restartTrust();
}

void ControllerLink::close()
{
    m_reopenTimer.stop();
    m_line->close();
    m_exchange.detach();
    // Cleared so that a checkDeviceGone still queued finds nothing to do.
    m_deviceGone = false;
    setState(State::Closed);
}

LinkReport ControllerLink::report() const
{
    return {status(), m_lostSince, m_health,
            neverAnswered() && m_state == State::Open ? silenceHint() : QString()};
}

LinkStatus ControllerLink::status() const
{
    switch (m_state) {
    case State::Closed:
        return LinkStatus::NotConnected;
    case State::Open:
        return m_exchange.silent() ? LinkStatus::ControllerSilent : LinkStatus::Connected;
    case State::Lost:
        break;
    }
    return LinkStatus::Lost;
}

void ControllerLink::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void ControllerLink::onGone(const QString &reason)
{
    // The first report counts; repeats, and any made while not Open, are dropped.
    if (m_deviceGone || m_state != State::Open)
        return;
    m_deviceGone = true;
    m_goneReason = reason;
    // The line is closed already; the loss is taken outside its signal.
    QMetaObject::invokeMethod(this, &ControllerLink::checkDeviceGone, Qt::QueuedConnection);
}

// Reached by the queued call and also directly around an exchange, which runs without an event
// loop. Whichever comes first clears the flag through loseDevice, so one loss is counted once.
void ControllerLink::checkDeviceGone()
{
    if (m_deviceGone && m_state == State::Open)
        loseDevice(m_goneReason);
}

void ControllerLink::loseDevice(const QString &reason)
{
    m_line->close();
    m_exchange.detach();
    m_deviceGone = false;
    ++m_health.devicesLost;
    // Wall time for the report, the line's clock for the length of the outage in restored().
    m_lostSince = QDateTime::currentDateTime();
    m_lostAtNs = m_line->nowNs();
    m_backoff.reset();
    setState(State::Lost);
    emit lost(reason);
    // Last, because it starts the timer in the Lost state alone: a slot that closed the link on
    // lost() leaves it stopped.
    scheduleReopen();
}

void ControllerLink::scheduleReopen()
{
    if (m_state != State::Lost)
        return;
    m_reopenTimer.start(m_backoff.next());
}

// Takes a pending loss first, then tries once. Closed gives false without a try, and a failed try
// leaves a running timer alone; the timer's own handler plans the next one.
bool ControllerLink::reopenIfLost()
{
    checkDeviceGone();
    if (m_state != State::Lost)
        return m_state == State::Open;
    ++m_health.reopenAttempts;
    if (!m_line->open(m_portName, m_settings, nullptr))
        return false;
    m_reopenTimer.stop();
    attach();
    ++m_health.reconnections;
    setState(State::Open);
    // Whole seconds, rounded down: 2.9 s is reported as 2.
    emit restored((m_line->nowNs() - m_lostAtNs) / 1'000'000'000);
    return true;
}

QString ControllerLink::silenceHint() const
{
    return QStringLiteral("Le régulateur ne répond pas : vérifier son adresse (%1), la vitesse "
                          "(%2 bauds, %3) et le câblage")
            .arg(m_settings.address)
            .arg(m_settings.baud)
            .arg(m_settings.summary().section(QLatin1Char(' '), -1));
}

void ControllerLink::selectStation(int address)
{
    m_onBus = true;
    m_exchange.setOnBus(true);
    if (address == m_settings.address)
        return;
    // The live values are put away under the old address before the new ones are taken. A first
    // visit to an address makes a default Station, and the copy is needed because the entry is
    // erased while its station is selected. Going from 1 to 2 stores 1 and removes 2.
    Station &left = m_stations[m_settings.address];
    left = {m_health, m_everAnswered, m_hintGiven, m_blockRefused, m_exchange.stationState()};
    const Station entered = m_stations[address];
    m_stations.erase(address);
    // The line's own counters go on with whichever station is selected.
    LinkHealth health = entered.health;
    health.devicesLost = m_health.devicesLost;
    health.reconnections = m_health.reconnections;
    health.reopenAttempts = m_health.reopenAttempts;
    m_health = health;
    m_everAnswered = entered.everAnswered;
    m_hintGiven = entered.hintGiven;
    m_blockRefused = entered.blockRefused;
    m_exchange.enterStation(entered.line);
    m_settings.address = address;
}

void ControllerLink::beginSequence()
{
    m_exchange.beginSequence();
}

bool ControllerLink::endSequence()
{
    const bool trusted = m_exchange.endSequence();
    // Once per station for each open(), since m_hintGiven is put away with the station.
    if (neverAnswered() && !m_hintGiven) {
        m_hintGiven = true;
        emit notice(QStringLiteral("==> ") + silenceHint());
    }
    if (trusted)
        return true;
    ++m_health.sequencesDiscarded;
    return false;
}

bool ControllerLink::sendFrame(const QByteArray &frame)
{
    return m_exchange.sendFrame(frame);
}

QByteArray ControllerLink::receiveFrame(int expectedLength)
{
    return m_exchange.receiveFrame(expectedLength);
}

QByteArray ControllerLink::exchange(const QByteArray &request, int expectedLength)
{
    // A loss noted since the last call is taken now, so nothing is sent on a dead line.
    checkDeviceGone();
    if (m_state != State::Open)
        return {};
    const QByteArray reply = m_exchange.exchange(request, expectedLength);
    // Taken before returning, so that an empty reply together with a state other than Open tells
    // the callers the device went away.
    checkDeviceGone();
    return reply;
}

void ControllerLink::record(ExchangeOutcome outcome, const QByteArray &reply)
{
    // An exception is still an answer from the controller, so it too rules out the silence hint.
    if (outcome == ExchangeOutcome::Answered || outcome == ExchangeOutcome::Exception)
        m_everAnswered = true;
    // Four bytes are the least that hold address, function and CRC.
    if (outcome == ExchangeOutcome::Foreign && reply.size() >= 4 && modbus::hasValidCrc(reply)
        && quint8(reply.at(0)) != quint8(m_settings.address))
        m_foreignAddress = quint8(reply.at(0));
    if (linkhealth::count(m_health, outcome, reply))
        m_exchange.failed(outcome == ExchangeOutcome::NoAnswer);
}

void ControllerLink::account(const QByteArray &reply, int expectedLength, quint8 function,
                             bool accepted)
{
    // A device that went away during the exchange was not asked anything.
    if (reply.isEmpty() && m_state != State::Open)
        return;
    m_exchange.replyJudged(accepted);
    ExchangeOutcome outcome
            = linkhealth::classify(reply, expectedLength, function, quint8(m_settings.address));
    // The caller's check outranks the framing-based outcome, in both directions.
    if (accepted)
        outcome = ExchangeOutcome::Answered;
    else if (outcome == ExchangeOutcome::Answered)
        outcome = ExchangeOutcome::Foreign; // well framed, but not this request's answer
    record(outcome, reply);
}

Value ControllerLink::readNumeric(modbus::Parameter parameter)
{
    // A lost port is not caught here: exchange() returns empty for it and the read ends as an
    // error.
    if (m_state == State::Closed)
        return Value::noPort();
    const quint8 address = quint8(m_settings.address);
    const QByteArray reply
            = exchange(modbus::readRequest(parameter, address), modbus::readReplyLength);
    const std::optional<quint32> pattern = modbus::numericReplyPattern(reply, address);
    account(reply, modbus::readReplyLength, modbus::readHoldingRegisters, pattern.has_value());
    if (!pattern)
        return Value::error();
    return Value::valid(floatcodec::decodeFloatWords(quint16(*pattern >> 16), quint16(*pattern)));
}

ModeValue ControllerLink::readMode()
{
    if (m_state == State::Closed)
        return ModeValue::noPort();
    const quint8 address = quint8(m_settings.address);
    const QByteArray reply
            = exchange(modbus::readRequest(modbus::Parameter::OperatingMode, address),
                       modbus::readReplyLength);
    const modbus::Mode mode = modbus::modeFromReply(reply, address);
    account(reply, modbus::readReplyLength, modbus::readHoldingRegisters,
            mode != modbus::Mode::Unknown);
    switch (mode) {
    case modbus::Mode::Automatic:
        return ModeValue::valid(OperatingMode::Automatic);
    case modbus::Mode::Manual:
        return ModeValue::valid(OperatingMode::Manual);
    case modbus::Mode::Unknown:
        break;
    }
    return ModeValue::error();
}

// False is returned for a refusal alone, with the reading untouched, so that readAll falls back to
// single reads. Any other failure, such as exception 0x04 or silence, fills the five fields with
// errors and returns true, which spares five more requests in that cycle; the block is tried again
// next time.
bool ControllerLink::readBlock(Reading &reading)
{
    const quint8 address = quint8(m_settings.address);
    const QByteArray reply = exchange(modbus::blockReadRequest(address), modbus::blockReplyLength);
    const std::optional<modbus::BlockPatterns> patterns
            = modbus::blockReplyPatterns(reply, address);
    account(reply, modbus::blockReplyLength, modbus::readHoldingRegisters, patterns.has_value());
    const std::optional<quint8> code
            = modbus::exceptionCode(reply, modbus::readHoldingRegisters, address);
    if (code && refusesBlockRead(*code)) {
        m_blockRefused = true;
        emit notice(QStringLiteral("==> Lecture groupée refusée par le régulateur (exception "
                                   "%1) : les valeurs sont lues une à une")
                            .arg(*code, 2, 16, QLatin1Char('0')));
        return false;
    }
    for (size_t i = 0; i < modbus::blockOrder.size(); ++i) {
        // blockOrder and the patterns share one index, so pattern i belongs to parameter i.
        Value &value = valueOf(reading, fieldOf(modbus::blockOrder[i]));
        if (!patterns) {
            value = Value::error();
            continue;
        }
        const quint32 pattern = (*patterns)[i];
        value = Value::valid(
                floatcodec::decodeFloatWords(quint16(pattern >> 16), quint16(pattern)));
    }
    return true;
}

Reading ControllerLink::readAll()
{
    Reading reading;
    // readBlock comes last in the test, so its request is sent only when the block read is wanted,
    // not yet refused and the link is not Closed.
    if (m_settings.blockRead && !m_blockRefused && m_state != State::Closed && readBlock(reading)) {
        reading.mode = readMode();
        return reading;
    }
    for (Field field : readOrder) {
        if (field == Field::Mode)
            reading.mode = readMode();
        else
            valueOf(reading, field) = readNumeric(parameterOf(field));
    }
    return reading;
}

WriteOutcome ControllerLink::writePattern(quint16 firstRegister, quint32 pattern)
{
    // Lost: no port to send it on, so the controller did not refuse it.
    if (m_state != State::Open)
        return WriteOutcome::NoPort;
    const quint8 address = quint8(m_settings.address);
    const QByteArray reply = exchange(modbus::writeRequest(firstRegister, pattern, address),
                                      modbus::writeReplyLength);
    // The device went away with the request: not sent either.
    if (reply.isEmpty() && m_state != State::Open)
        return WriteOutcome::NoPort;
    const bool echoed = modbus::isWriteEcho(reply, firstRegister, address);
    account(reply, modbus::writeReplyLength, modbus::writeMultipleRegisters, echoed);
    if (echoed)
        return WriteOutcome::Done;
    // Silence is not a refusal: the write may or may not have been taken.
    if (reply.isEmpty()) {
        ++m_health.writeUnanswered;
        return WriteOutcome::Unanswered;
    }
    ++m_health.writeRejected;
    return WriteOutcome::Rejected;
}

WriteOutcome ControllerLink::writeMode(OperatingMode mode)
{
    // Anything other than Automatic is written as manual.
    return writePattern(modbus::registerOf(modbus::Parameter::OperatingMode),
                        mode == OperatingMode::Automatic ? modbus::modeAutomaticPattern
                                                         : modbus::modeManualPattern);
}
