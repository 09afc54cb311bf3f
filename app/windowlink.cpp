// The window's link operations: each forwards to the link or the engine on
// the session's thread, where they live, and waits for the answer. They
// are single exchanges asked for outside the acquisition's cycles.
#include "app/kolvane.h"

#include "link/modbus.h"

#include <cstring>

int KOLVANE::sendFrame(const char *data, int count)
{
    bool sent = false;
    session.runOnLinkThread([&](ControllerLink &link, AcquisitionEngine &) {
        sent = link.sendFrame(QByteArray(data, count));
    });
    return sent ? 0 : -1;
}

void KOLVANE::receiveFrame(char *buffer, int expectedLength)
{
    QByteArray reply;
    session.runOnLinkThread([&](ControllerLink &link, AcquisitionEngine &) {
        reply = link.receiveFrame(expectedLength);
    });
    if (reply.isEmpty())
        return;
    std::memcpy(buffer, reply.constData(), size_t(reply.size()));
    buffer[reply.size()] = '\0';
}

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

quint32 KOLVANE::encodeFloatWords(double value)
{
    const floatcodec::Encoding encoding = floatcodec::encodeFloatWords(highWordTable.data(), value);
    for (const QString &line : encoding.trace)
        appendToMonitor(line);
    return encoding.pattern;
}

namespace {

QString readOnLinkThread(AcquisitionSession &session,
                         const std::function<QString(ControllerLink &)> &read)
{
    QString text;
    session.runOnLinkThread([&](ControllerLink &link, AcquisitionEngine &) { text = read(link); });
    return text;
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
    RequestResult result;
    session.runOnLinkThread([&](ControllerLink &, AcquisitionEngine &engine) {
        result = engine.writeMode(mode == 1 ? OperatingMode::Automatic : OperatingMode::Manual);
    });
    reportWrite(result);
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
    if (session.link().status == LinkStatus::NotConnected && !linkOpen())
        return result;
    // Encoded here, so that its trace reaches the monitor before the call returns.
    const quint32 pattern = encodeFloatWords(value);
    session.runOnLinkThread([&](ControllerLink &link, AcquisitionEngine &) {
        result.outcome = link.writePattern(modbus::registerOf(parameter), pattern);
    });
    return result;
}

bool KOLVANE::linkOpen()
{
    bool open = false;
    session.runOnLinkThread([&](ControllerLink &link, AcquisitionEngine &) {
        open = link.state() != ControllerLink::State::Closed;
    });
    return open;
}
