/*
 * Reads and writes a controller's registers directly on a QSerialPort, one exchange per call and
 * no state between calls. The public functions check for a port, build the request with modbus,
 * pass it through exchange(), then turn the checked reply into text or a WriteResult.
 */
#include "link/controller.h"

#include "link/floatcodec.h"
#include "link/serialexchange.h"

namespace controller {

namespace {

QByteArray exchange(QSerialPort *port, const QByteArray &request, int expectedLength)
{
    // Flushed before sending, so that bytes left from an earlier reply are not read as the start
    // of this one.
    serialexchange::flushInput(port);
    serialexchange::sendFrame(port, request.constData(), int(request.size()));
    return serialexchange::receiveFrame(port, expectedLength);
}

} // namespace

QString readNumeric(QSerialPort *port, modbus::Parameter parameter)
{
    if (!port)
        return noPortText;
    const QByteArray reply
            = exchange(port, modbus::readRequest(parameter), modbus::readReplyLength);
    const std::optional<quint32> pattern = modbus::numericReplyPattern(reply);
    if (!pattern)
        return errorText;
    return floatcodec::valueText(
            floatcodec::decodeFloatWords(quint16(*pattern >> 16), quint16(*pattern)));
}

QString readMode(QSerialPort *port)
{
    if (!port)
        return noPortText;
    const QByteArray reply = exchange(port, modbus::readRequest(modbus::Parameter::OperatingMode),
                                      modbus::readReplyLength);
    switch (modbus::modeFromReply(reply)) {
    case modbus::Mode::Automatic:
        return automaticText;
    case modbus::Mode::Manual:
        return manualText;
    case modbus::Mode::Unknown:
        break;
    }
    return errorText;
}

WriteResult writePattern(QSerialPort *port, quint16 firstRegister, quint32 pattern)
{
    if (!port)
        return WriteResult::NotSent;
    const QByteArray reply = exchange(port, modbus::writeRequest(firstRegister, pattern),
                                      modbus::writeReplyLength);
    // Failed covers a missing reply as well as a wrong one, so it does not prove the registers
    // were left unchanged.
    return modbus::isWriteEcho(reply, firstRegister) ? WriteResult::Done : WriteResult::Failed;
}

WriteResult writeMode(QSerialPort *port, int mode)
{
    // Checked ahead of the port, so mode 3 is NotSent with or without one.
    if (mode != 1 && mode != 2)
        return WriteResult::NotSent;
    return writePattern(port, modbus::registerOf(modbus::Parameter::OperatingMode),
                        mode == 1 ? modbus::modeAutomaticPattern : modbus::modeManualPattern);
}

} // namespace controller
