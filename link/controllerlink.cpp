#include "link/controllerlink.h"

#include "link/floatcodec.h"
#include "link/serialtext.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <cmath>

quint64 LinkHealth::exceptionCount() const
{
    quint64 sum = 0;
    for (const auto &[code, count] : exceptions)
        sum += count;
    return sum;
}

QString LinkHealth::summary() const
{
    // The unanswered writes only once there is one: the status bar has no
    // room for a count that is nearly always 0.
    const QString unanswered = writeUnanswered == 0
            ? QString()
            : QStringLiteral("écritures sans réponse %1 · ").arg(writeUnanswered);
    return QStringLiteral("réponses %1 · sans réponse %2 · refusées %3 · écritures rejetées %4 · "
                          "%5reconnexions %6")
            .arg(answered)
            .arg(noAnswer)
            .arg(refused())
            .arg(writeRejected)
            .arg(unanswered)
            .arg(reconnections);
}

namespace {

// Settings made before open() are applied by it; the port needs them once.
void applyLineSettings(QSerialPort &port, const LineSettings &settings)
{
    port.setBaudRate(settings.baud);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setParity(settings.parity);
    port.setDataBits(QSerialPort::Data8);
    port.setStopBits(settings.stopBits);
}

// A block read refused with one of these means the controller does not
// serve it at all: illegal function, address or quantity.
bool refusesBlockRead(quint8 code)
{
    return code == 0x01 || code == 0x02 || code == 0x03;
}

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

ControllerLink::ControllerLink(QObject *parent) : QObject(parent)
{
    m_reopenTimer.setSingleShot(true);
    connect(&m_reopenTimer, &QTimer::timeout, this, [this] {
        if (!reopenIfLost())
            scheduleReopen();
    });
}

ControllerLink::~ControllerLink()
{
    m_reopenTimer.stop();
    if (m_port)
        m_port->disconnect(this);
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
    m_settings = m_nextSettings;
    m_timing = m_settings.timing();
    m_blockRefused = false;
    m_everAnswered = false;
    m_hintGiven = false;
    m_stations.clear();
    m_onBus = false;
    auto port = std::make_unique<QSerialPort>(name);
    applyLineSettings(*port, m_settings);
    // The errno of the failed open is read at once, before any other call.
    errno = 0;
    if (!port->open(QIODevice::ReadWrite)) {
        const int systemCode = errno;
        if (reason)
            *reason = serialtext::openFailure(port->error(), systemCode);
        return false;
    }
    attach(std::move(port));
    setState(State::Open);
    return true;
}

void ControllerLink::attach(std::unique_ptr<QSerialPort> port)
{
    m_port = std::move(port);
    connect(m_port.get(), &QSerialPort::errorOccurred, this, &ControllerLink::onPortError);
    m_deviceGone = false;
    m_resyncNeeded = false;
    m_silent = false;
    m_lastLineActivity.start();
}

void ControllerLink::close()
{
    m_reopenTimer.stop();
    if (m_port) {
        m_port->disconnect(this);
        m_port.reset();
    }
    m_deviceGone = false;
    setState(State::Closed);
}

QString linkStatusText(LinkStatus status)
{
    switch (status) {
    case LinkStatus::NotConnected:
        return QStringLiteral("non connecté");
    case LinkStatus::Connected:
        return QStringLiteral("connecté");
    case LinkStatus::ControllerSilent:
        return QStringLiteral("régulateur muet");
    case LinkStatus::Lost:
        break;
    }
    return QStringLiteral("liaison perdue");
}

QString LinkReport::stateText() const
{
    if (status == LinkStatus::Lost)
        return QStringLiteral("Liaison perdue depuis ")
                + lostSince.toString(QStringLiteral("HH:mm:ss"));
    if (status == LinkStatus::ControllerSilent && !silenceHint.isEmpty())
        return silenceHint;
    QString text = linkStatusText(status);
    text[0] = text[0].toUpper();
    return text;
}

QString LinkReport::text() const
{
    return stateText() + QStringLiteral(" · ") + health.summary();
}

QString LinkReport::closingSummary() const
{
    return QStringLiteral("Bilan de la liaison : ") + health.summary()
            + QStringLiteral(" · mesures écartées %1").arg(health.sequencesDiscarded);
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
        return m_silent ? LinkStatus::ControllerSilent : LinkStatus::Connected;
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

void ControllerLink::onPortError(QSerialPort::SerialPortError error)
{
    if (!meansDeviceGone(error) || m_deviceGone || !m_port)
        return;
    m_deviceGone = true;
    m_goneReason = goneReasonOf(error);
    // Closing here stops the read notifier at once: on a hung-up terminal
    // it would otherwise fire thousands of times a second until the next
    // exchange. The port object is released outside its own signal.
    m_port->close();
    QMetaObject::invokeMethod(this, &ControllerLink::checkDeviceGone, Qt::QueuedConnection);
}

void ControllerLink::checkDeviceGone()
{
    if (m_deviceGone && m_port)
        loseDevice(m_goneReason);
}

void ControllerLink::loseDevice(const QString &reason)
{
    m_port->disconnect(this);
    m_port.reset();
    m_deviceGone = false;
    ++m_health.devicesLost;
    m_lostSince = QDateTime::currentDateTime();
    m_lostClock.start();
    m_reopenDelayMs = reopenFirstMs;
    setState(State::Lost);
    emit lost(reason);
    scheduleReopen();
}

void ControllerLink::scheduleReopen()
{
    if (m_state != State::Lost)
        return;
    m_reopenTimer.start(m_reopenDelayMs);
    m_reopenDelayMs = qMin(2 * m_reopenDelayMs, reopenMaxMs);
}

bool ControllerLink::reopenIfLost()
{
    checkDeviceGone();
    if (m_state != State::Lost)
        return m_state == State::Open;
    ++m_health.reopenAttempts;
    auto port = std::make_unique<QSerialPort>(m_portName);
    applyLineSettings(*port, m_settings);
    if (!port->open(QIODevice::ReadWrite))
        return false;
    m_reopenTimer.stop();
    attach(std::move(port));
    ++m_health.reconnections;
    setState(State::Open);
    emit restored(m_lostClock.elapsed() / 1000);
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
    if (address == m_settings.address)
        return;
    Station &left = m_stations[m_settings.address];
    left = {m_health, m_silent, m_everAnswered, m_hintGiven, m_blockRefused, m_rules};
    const Station entered = m_stations[address];
    m_stations.erase(address);
    // The line's own counters go on with whichever station is selected.
    LinkHealth health = entered.health;
    health.devicesLost = m_health.devicesLost;
    health.reconnections = m_health.reconnections;
    health.reopenAttempts = m_health.reopenAttempts;
    m_health = health;
    m_silent = entered.silent;
    m_everAnswered = entered.everAnswered;
    m_hintGiven = entered.hintGiven;
    m_blockRefused = entered.blockRefused;
    m_rules = entered.rules;
    m_settings.address = address;
    // A request that heard nothing at all within its bound is a controller
    // that is off, not one that is late: the next station is not made to
    // wait the resync for it. A late frame of the other address would be
    // told apart by its address anyway.
    if (m_resyncNeeded && m_lastFailureUnanswered)
        m_resyncNeeded = false;
}

void ControllerLink::beginSequence()
{
    m_inSequence = true;
    m_heardInSequence = false;
    m_exchangesInSequence = 0;
    m_resyncHeardNothing = false;
    m_rules.begin();
}

bool ControllerLink::endSequence()
{
    if (m_inSequence && m_exchangesInSequence > 0 && m_port) {
        if (!m_heardInSequence)
            m_silent = true;
        else if (m_resyncNeeded)
            resync();
        else if (m_rules.needsWatch())
            waitIdle(m_rules.watchQuietNs(m_timing));
    }
    m_inSequence = false;
    if (neverAnswered() && !m_hintGiven) {
        m_hintGiven = true;
        emit notice(QStringLiteral("==> ") + silenceHint());
    }
    if (m_rules.end())
        return true;
    ++m_health.sequencesDiscarded;
    return false;
}

void ControllerLink::resync()
{
    m_resyncNeeded = false;
    m_rules.resyncBegin(m_lastFailureUnanswered);
    waitQuiet(qint64(resyncQuietMs) * 1000000, resyncBoundMs);
    m_resyncHeardNothing = m_rules.resyncEnd();
}

void ControllerLink::waitIdle(qint64 quietNs)
{
    const bool wasSuspect = m_rules.suspect();
    waitQuiet(quietNs, resyncBoundMs);
    // Replies and requests may be out of step: let the controller finish.
    if (m_rules.suspect() && !wasSuspect && m_port)
        waitQuiet(qint64(resyncQuietMs) * 1000000, resyncBoundMs);
}

void ControllerLink::heard()
{
    m_lastLineActivity.restart();
    m_heardInSequence = true;
    m_silent = false;
    m_resyncHeardNothing = false;
}

int ControllerLink::waitQuiet(qint64 quietNs, int boundMs)
{
    int chunks = 0;
    // Bytes apart by more than the inter-frame silence are frames apart.
    const auto take = [this, &chunks] {
        const bool afterSilence
                = m_lastLineActivity.nsecsElapsed() > qint64(m_timing.silenceBeforeRequestMs * 1e6);
        if (chunks == 0 || afterSilence)
            ++m_health.lateDiscarded;
        ++chunks;
        m_rules.idleBytes(m_port->readAll(), afterSilence);
        heard();
    };
    // Bytes the driver holds are only seen once the port is asked.
    m_port->waitForReadyRead(0);
    if (m_port->bytesAvailable() > 0)
        take();
    const QDeadlineTimer bound(boundMs);
    for (;;) {
        const qint64 leftNs = quietNs - m_lastLineActivity.nsecsElapsed();
        if (leftNs <= 0 && !bound.hasExpired() && m_port && m_port->isOpen()) {
            // The silence is judged on the port itself: a thread kept from
            // the processor past it may find bytes that came meanwhile,
            // which a request sent now would meet on the line.
            m_port->waitForReadyRead(0);
            if (m_port->bytesAvailable() > 0) {
                take();
                continue;
            }
        }
        if (leftNs <= 0 || bound.hasExpired() || !m_port || !m_port->isOpen())
            break;
        // The port waits in whole milliseconds; the last fraction of the
        // silence is slept, then the port asked, so that the fast lines'
        // sub-millisecond silences are not rounded up before every request.
        const int waitMs = int(qMin<qint64>(leftNs / 1000000, bound.remainingTime()));
        if (waitMs == 0)
            QThread::usleep(quint64(qMax<qint64>(1, leftNs / 1000)));
        if (m_port->waitForReadyRead(waitMs) || m_port->bytesAvailable() > 0)
            take();
        else if (m_deviceGone)
            break;
    }
    return chunks;
}

bool ControllerLink::sendFrame(const QByteArray &frame)
{
    if (!m_port || !m_port->isOpen())
        return false;
    const qint64 accepted = m_port->write(frame);
    m_port->flush();
    // A frame is tiny next to the driver's buffer; anything still queued
    // means the device is gone. Dropping it keeps a stale request from
    // leaving later and desynchronising the exchanges that follow.
    bool sent = accepted == frame.size();
    if (m_port->bytesToWrite() > 0 && !m_port->waitForBytesWritten(m_timing.restOfReplyMs(0))) {
        m_port->clear(QSerialPort::Output);
        sent = false;
    }
    m_lastLineActivity.restart();
    return sent;
}

bool ControllerLink::waitFirstBytes(const QElapsedTimer &sent)
{
    // Each wait returns early when data arrives, and at once on a device
    // that has hung up: the count bounds the second case, the deadline keeps
    // the timer slack of twenty short waits from adding up.
    const int boundMs = m_timing.firstByteBoundMs;
    const int pollMs = (boundMs + firstByteWaits - 1) / firstByteWaits;
    const QDeadlineTimer deadline(qMax<qint64>(0, boundMs - sent.elapsed()));
    for (int i = 0; i < firstByteWaits && m_port->bytesAvailable() == 0 && !deadline.hasExpired()
         && m_port->isOpen() && !cancelled();
         ++i)
        m_port->waitForReadyRead(int(qMin<qint64>(pollMs, deadline.remainingTime())));
    if (m_port->bytesAvailable() == 0)
        return false;
    heard();
    return true;
}

bool ControllerLink::skipEcho(QByteArray &reply, const QByteArray &request,
                              const QDeadlineTimer &rest)
{
    // A genuine reply never equals its request, so only the request's
    // complete bytes count as our own echo.
    while (reply.size() < request.size() && request.startsWith(reply) && !rest.hasExpired()) {
        if (!m_port->waitForReadyRead(int(rest.remainingTime())))
            break;
        heard();
        reply += m_port->read(maxReadBytes - reply.size());
    }
    if (!reply.startsWith(request))
        return false;
    reply.remove(0, request.size());
    ++m_health.echoesSkipped;
    return true;
}

void ControllerLink::receiveRest(QByteArray &reply, int expectedLength,
                                 const QDeadlineTimer &deadline)
{
    if (reply.size() + m_port->bytesAvailable() != expectedLength) {
        while (reply.size() + m_port->bytesAvailable() < expectedLength && !deadline.hasExpired()) {
            if (!m_port->waitForReadyRead(int(deadline.remainingTime())))
                break;
            heard();
        }
    }
    reply += m_port->read(maxReadBytes - reply.size());
}

QByteArray ControllerLink::receiveFrame(int expectedLength)
{
    if (!m_port || !m_port->isOpen())
        return {};
    QElapsedTimer started;
    started.start();
    if (!waitFirstBytes(started))
        return {};
    QByteArray reply;
    receiveRest(reply, expectedLength, QDeadlineTimer(m_timing.restOfReplyMs(expectedLength)));
    return reply;
}

QByteArray ControllerLink::exchange(const QByteArray &request, int expectedLength)
{
    checkDeviceGone();
    if (!m_port || cancelled())
        return {};
    // A silent controller costs the first exchange of a sequence only; the
    // others would wait out their bound for nothing.
    if (m_silent && m_inSequence && m_exchangesInSequence > 0 && !m_heardInSequence)
        return {};
    // On a bus a controller that let a whole bound pass without a byte is
    // off: the rest of its sequence would hold up the others' round.
    if (m_onBus && m_inSequence && m_exchangesInSequence > 0 && !m_heardInSequence
        && m_resyncNeeded && m_lastFailureUnanswered)
        return {};
    ++m_exchangesInSequence;

    // After a failure, a late answer may still be on its way: wait until
    // the line has been quiet long enough. A wait that heard nothing after
    // an unanswered request means the controller is silent, not late, and
    // is not repeated within the sequence.
    const bool afterFailure = m_resyncNeeded;
    const bool resyncing = afterFailure && (m_silent || m_resyncHeardNothing);
    if (afterFailure && !resyncing)
        resync();
    m_resyncNeeded = false;
    // The silence a slave needs to see that its reply has ended and a new
    // frame begins, counted from the last byte heard or sent; longer while
    // guarding, so that a controller's second copy of a reply is heard
    // before the next request goes. Behind a failure that skipped the quiet
    // wait, what comes then is judged as a late answer.
    const qint64 quietNs = m_rules.guarding()
            ? qint64(guardQuietMs) * 1000000
            : qint64(std::ceil(m_timing.silenceBeforeRequestMs * 1e6));
    if (resyncing) {
        m_rules.resyncBegin(m_lastFailureUnanswered);
        waitQuiet(quietNs, resyncBoundMs);
        m_resyncHeardNothing = m_rules.resyncEnd();
    } else if (m_port) {
        waitIdle(quietNs);
    }
    checkDeviceGone();
    if (!m_port)
        return {};

    if (!sendFrame(request)) {
        checkDeviceGone();
        return {};
    }
    m_rules.requestSent();
    QElapsedTimer sent;
    sent.start();
    QByteArray reply;
    const int restMs = m_timing.restOfReplyMs(expectedLength);
    // What the controller took to answer: not our request's own time on the
    // wire, nor the time the bytes here took to come (n characters), which
    // also leaves out a wake-up of this thread late by up to that much.
    const double characterNs = m_timing.characterMs * 1e6;
    const qint64 requestNs = qint64(request.size() * characterNs);
    const auto replyBegan = [&](qint64 bytesHere) {
        m_rules.replyBegan(sent.nsecsElapsed() - requestNs
                           - qint64(double(bytesHere) * characterNs));
    };
    if (waitFirstBytes(sent)) {
        replyBegan(m_port->bytesAvailable());
        reply = m_port->read(maxReadBytes);
        QDeadlineTimer rest(restMs);
        bool inReply = true;
        if (skipEcho(reply, request, rest)) {
            if (reply.isEmpty()) {
                inReply = waitFirstBytes(sent);
                rest.setRemainingTime(restMs);
            }
            // Behind our echo, from the reply's own bytes.
            replyBegan(reply.size() + m_port->bytesAvailable());
        }
        if (inReply)
            receiveRest(reply, expectedLength, rest);
    }
    reply = m_rules.replyHeard(reply, expectedLength);
    checkDeviceGone();
    return reply;
}

ControllerLink::Outcome ControllerLink::classify(const QByteArray &reply, int expectedLength,
                                                 quint8 function) const
{
    if (reply.isEmpty())
        return Outcome::NoAnswer;
    const auto byteAt = [&reply](int i) { return quint8(reply.at(i)); };
    const quint8 address = quint8(m_settings.address);
    if (modbus::exceptionCode(reply, function, address))
        return Outcome::Exception;
    if (reply.size() < expectedLength)
        return Outcome::Short;
    if (reply.size() > expectedLength)
        return Outcome::Foreign;
    if (!modbus::hasValidCrc(reply))
        return Outcome::BadCrc;
    if (byteAt(0) != address || byteAt(1) != function)
        return Outcome::Foreign;
    return Outcome::Answered;
}

void ControllerLink::record(Outcome outcome, const QByteArray &reply)
{
    if (outcome == Outcome::Answered || outcome == Outcome::Exception)
        m_everAnswered = true;
    switch (outcome) {
    case Outcome::Answered:
        ++m_health.answered;
        return;
    case Outcome::NoAnswer:
        ++m_health.noAnswer;
        break;
    case Outcome::Short:
        ++m_health.shortReply;
        break;
    case Outcome::BadCrc:
        ++m_health.badCrc;
        break;
    case Outcome::Foreign:
        ++m_health.foreign;
        if (reply.size() >= 4 && modbus::hasValidCrc(reply)
            && quint8(reply.at(0)) != quint8(m_settings.address))
            m_foreignAddress = quint8(reply.at(0));
        break;
    case Outcome::Exception:
        // A proper answer, only a refusal: the line is in step.
        ++m_health.exceptions[quint8(reply.at(2))];
        return;
    }
    m_resyncNeeded = true;
    m_lastFailureUnanswered = outcome == Outcome::NoAnswer;
    // The wait for quiet starts where this exchange gave up.
    m_lastLineActivity.restart();
}

void ControllerLink::account(const QByteArray &reply, int expectedLength, quint8 function,
                             bool accepted)
{
    // A device that went away during the exchange was not asked anything.
    if (!m_port && reply.isEmpty() && m_state != State::Open)
        return;
    m_rules.replyJudged(accepted);
    Outcome outcome = classify(reply, expectedLength, function);
    if (accepted)
        outcome = Outcome::Answered;
    else if (outcome == Outcome::Answered)
        outcome = Outcome::Foreign; // well framed, but not this request's answer
    record(outcome, reply);
}

Value ControllerLink::readNumeric(modbus::Parameter parameter)
{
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
    return writePattern(modbus::registerOf(modbus::Parameter::OperatingMode),
                        mode == OperatingMode::Automatic ? modbus::modeAutomaticPattern
                                                         : modbus::modeManualPattern);
}
