// The window's link operations: each forwards to the link or the engine on
// the session's thread, where they live, as a single exchange queued behind
// the cycle under way; the window's events run while the answer comes.
#include "app/kolvane.h"

#include "link/modbus.h"

#include <QPointer>

#include <cstring>

namespace {

// The exchange's result; what it holds is copied in, never referred to.
QVariant onLink(AcquisitionSession &session, AcquisitionSession::LinkWork work)
{
    // Held through a QPointer because the reply may be deleted while the window's events run
    // during the wait; the test below then sees null instead of a dangling pointer.
    const QPointer<LinkReply> reply = session.exchange(std::move(work));
    const QVariant result = AcquisitionSession::waitFor(reply);
    // One that never finished stays with the session, which answers it.
    if (reply && reply->isFinished())
        reply->deleteLater();
    return result;
}

} // namespace

// Returns 0 when the link reports the frame sent and -1 otherwise; an exchange without a result
// also gives -1, since an invalid QVariant reads as false.
int KOLVANE::sendFrame(const char *data, int count)
{
    // The bytes are copied before the exchange is queued, so the work on the other thread never
    // reads the caller's buffer.
    const QByteArray frame(data, count);
    const bool sent = onLink(session, [frame](ControllerLink &link, AcquisitionEngine &) {
                          return QVariant(link.sendFrame(frame));
                      }).toBool();
    return sent ? 0 : -1;
}

void KOLVANE::receiveFrame(char *buffer, int expectedLength)
{
    const QByteArray reply
            = onLink(session, [expectedLength](ControllerLink &link, AcquisitionEngine &) {
                  return QVariant(link.receiveFrame(expectedLength));
              }).toByteArray();
    // An empty reply leaves the buffer as the caller passed it, without even a terminator.
    if (reply.isEmpty())
        return;
    std::memcpy(buffer, reply.constData(), size_t(reply.size()));
    // The terminator follows the last byte received: a reply of 9 bytes writes 10, so the buffer
    // needs room for one more than the reply.
    buffer[reply.size()] = '\0';
}

// The frame needs two bytes of room past count, where the CRC goes low byte first: 0x1234 puts
// 0x34 at frame[count] and 0x12 at frame[count + 1].
quint16 KOLVANE::modbusCrc16(unsigned char *frame, int count)
{
    const quint16 crc = modbus::crc16(frame, count);
    frame[count] = uchar(crc & 0xFF);
    frame[count + 1] = uchar(crc >> 8);
    return crc;
}

void KOLVANE::buildHighWordTable()
{
    floatcodec::fillHighWordTable(highWordTable.data());
}

// Writes the trace to the monitor itself, so it belongs on the window's thread and not inside work
// given to onLink. It takes the table that buildHighWordTable fills.
quint32 KOLVANE::encodeFloatWords(double value)
{
    const floatcodec::Encoding encoding = floatcodec::encodeFloatWords(highWordTable.data(), value);
    for (const QString &line : encoding.trace)
        appendToMonitor(line);
    return encoding.pattern;
}

namespace {

// Takes a plain function pointer, so the readers below must pass lambdas without captures. The
// value is turned into text on the session's thread and only the string comes back; without an
// answer it is empty.
QString readOnLinkThread(AcquisitionSession &session, QString (*read)(ControllerLink &))
{
    return onLink(session,
                  [read](ControllerLink &link, AcquisitionEngine &) {
                      return QVariant(read(link));
                  })
            .toString();
}

} // namespace

QString KOLVANE::readProcessValue()
{
    return readOnLinkThread(session, [](ControllerLink &link) {
        return textOf(link.readNumeric(modbus::Parameter::ProcessValue));
    });
}

QString KOLVANE::readTargetSetpoint()
{
    return readOnLinkThread(session, [](ControllerLink &link) {
        return textOf(link.readNumeric(modbus::Parameter::TargetSetpoint));
    });
}

QString KOLVANE::readTargetOutput()
{
    return readOnLinkThread(session, [](ControllerLink &link) {
        return textOf(link.readNumeric(modbus::Parameter::TargetOutput));
    });
}

QString KOLVANE::readWorkingOutput()
{
    return readOnLinkThread(session, [](ControllerLink &link) {
        return textOf(link.readNumeric(modbus::Parameter::WorkingOutput));
    });
}

QString KOLVANE::readWorkingSetpoint()
{
    return readOnLinkThread(session, [](ControllerLink &link) {
        return textOf(link.readNumeric(modbus::Parameter::WorkingSetpoint));
    });
}

QString KOLVANE::readOperatingMode()
{
    return readOnLinkThread(session, [](ControllerLink &link) { return textOf(link.readMode()); });
}

// Only a rejected or an unanswered write gets a line; any other outcome, NoPort among them, passes
// without a word.
void KOLVANE::reportWrite(const RequestResult &result)
{
    if (result.outcome == WriteOutcome::Rejected)
        appendToMonitor(AcquisitionEngine::writeFailureLine(result.kind));
    else if (result.outcome == WriteOutcome::Unanswered)
        appendToMonitor(AcquisitionEngine::unansweredLine(result.kind));
}

void KOLVANE::writeOperatingMode(int mode)
{
    // Modes other than automatic and manual send nothing.
    if (mode != 1 && mode != 2)
        return;
    const OperatingMode asked = mode == 1 ? OperatingMode::Automatic : OperatingMode::Manual;
    const QVariant outcome = onLink(session, [asked](ControllerLink &, AcquisitionEngine &engine) {
        return QVariant(int(engine.writeMode(asked).outcome));
    });
    // Validity is tested first because toInt on an invalid QVariant gives 0, which would pass for
    // whichever outcome has that value.
    reportWrite(RequestResult::forMode(
            asked, outcome.isValid() ? WriteOutcome(outcome.toInt()) : WriteOutcome::NoPort));
}

void KOLVANE::writeTargetSetpoint(double value)
{
    reportWrite(writeValue(RequestKind::Setpoint, modbus::Parameter::TargetSetpoint, value));
}

void KOLVANE::writeTargetOutput(double value)
{
    reportWrite(writeValue(RequestKind::Output, modbus::Parameter::TargetOutput, value));
}

RequestResult KOLVANE::writeValue(RequestKind kind, modbus::Parameter parameter, double value)
{
    RequestResult result{kind, value, WriteOutcome::NoPort};
    // The link itself is asked only when the last known status is NotConnected, which spares the
    // other writes an exchange. If it is closed too, the call ends with NoPort, before any trace
    // is written.
    if (session.link().status == LinkStatus::NotConnected && !linkOpen())
        return result;
    // Encoded here, so that its trace reaches the monitor before the call returns.
    const quint32 pattern = encodeFloatWords(value);
    const quint16 first = modbus::registerOf(parameter);
    const QVariant outcome
            = onLink(session, [first, pattern](ControllerLink &link, AcquisitionEngine &) {
                  return QVariant(int(link.writePattern(first, pattern)));
              });
    // Without an answer the outcome stays at the NoPort set at the start.
    if (outcome.isValid())
        result.outcome = WriteOutcome(outcome.toInt());
    return result;
}

// Asks the link on its own thread, so it waits like any other exchange; no answer counts as
// closed.
bool KOLVANE::linkOpen()
{
    return onLink(session,
                  [](ControllerLink &link, AcquisitionEngine &) {
                      return QVariant(link.state() != ControllerLink::State::Closed);
                  })
            .toBool();
}
