// The window's link operations: each forwards to the link or the engine,
// which know nothing of the window.
#include "app/kolvane.h"

#include "link/modbus.h"

#include <cstring>

int KOLVANE::sendFrame(const char *data, int count)
{
    return link.sendFrame(QByteArray(data, count)) ? 0 : -1;
}

void KOLVANE::receiveFrame(char *buffer, int expectedLength)
{
    const QByteArray reply = link.receiveFrame(expectedLength);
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
    engine.buildHighWordTable();
}

quint32 KOLVANE::encodeFloatWords(double value)
{
    return engine.encodeFloatWords(value);
}

QString KOLVANE::readProcessValue()
{
    return textOf(link.readNumeric(modbus::Parameter::ProcessValue));
}

QString KOLVANE::readTargetSetpoint()
{
    return textOf(link.readNumeric(modbus::Parameter::TargetSetpoint));
}

QString KOLVANE::readTargetOutput()
{
    return textOf(link.readNumeric(modbus::Parameter::TargetOutput));
}

QString KOLVANE::readWorkingOutput()
{
    return textOf(link.readNumeric(modbus::Parameter::WorkingOutput));
}

QString KOLVANE::readWorkingSetpoint()
{
    return textOf(link.readNumeric(modbus::Parameter::WorkingSetpoint));
}

QString KOLVANE::readOperatingMode()
{
    return textOf(link.readMode());
}

void KOLVANE::reportWrite(const RequestResult &result)
{
    if (result.outcome == WriteOutcome::Rejected)
        appendToMonitor(AcquisitionEngine::writeFailureLine(result.kind));
}

void KOLVANE::writeOperatingMode(int mode)
{
    // Modes other than automatic and manual send nothing.
    if (mode != 1 && mode != 2)
        return;
    reportWrite(engine.writeMode(mode == 1 ? OperatingMode::Automatic : OperatingMode::Manual));
}

void KOLVANE::writeTargetSetpoint(double value)
{
    reportWrite(engine.writeSetpoint(value));
}

void KOLVANE::writeTargetOutput(double value)
{
    reportWrite(engine.writeOutput(value));
}
