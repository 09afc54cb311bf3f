// The window's link operations: each fetches the port or the table from the
// window and calls the protocol code, which knows nothing of the window.
#include "app/kolvane.h"

#include "link/controller.h"
#include "link/floatcodec.h"
#include "link/modbus.h"
#include "link/serialexchange.h"

#include <cstring>

int KOLVANE::sendFrame(const char *data, int count)
{
    return serialexchange::sendFrame(port, data, count);
}

// The buffer must hold 201 bytes whatever expectedLength is: the exchange may return up to
// maxReadBytes (200), and a terminator follows. When nothing came the buffer is left untouched, so
// a caller has to clear it beforehand to tell silence from an old reply.
void KOLVANE::receiveFrame(char *buffer, int expectedLength)
{
    if (!port)
        return;
    const QByteArray reply = serialexchange::receiveFrame(port, expectedLength);
    if (reply.isEmpty())
        return;
    std::memcpy(buffer, reply.constData(), size_t(reply.size()));
    // A binary reply may contain zero bytes itself, so this terminator does not mark the reply's
    // length.
    buffer[reply.size()] = '\0';
}

void KOLVANE::flushInput()
{
    serialexchange::flushInput(port);
}

// Appends the CRC low byte first, the order Modbus RTU uses: 0x1234 is stored as 0x34, 0x12. The
// frame needs two spare bytes after count, and the length to send is then count + 2.
quint16 KOLVANE::modbusCrc16(unsigned char *frame, int count)
{
    const quint16 crc = modbus::crc16(frame, count);
    frame[count] = uchar(crc & 0xFF);
    frame[count + 1] = uchar(crc >> 8);
    return crc;
}

// Must run before the first encodeFloatWords, which passes this table to the encoder; calling it
// again replaces the table.
void KOLVANE::buildHighWordTable()
{
    highWordTable = std::make_unique<float[]>(floatcodec::tableSize);
    floatcodec::fillHighWordTable(highWordTable.get());
}

double KOLVANE::decodeFloatWords(quint16 high, quint16 low)
{
    return floatcodec::decodeFloatWords(high, low);
}

quint32 KOLVANE::encodeFloatWords(double value)
{
    const floatcodec::Encoding encoding = floatcodec::encodeFloatWords(highWordTable.get(), value);
    // writeValue encodes before it writes, so these lines reach the monitor ahead of its failure
    // message.
    for (const QString &line : encoding.trace)
        appendToMonitor(line);
    return encoding.pattern;
}

QString KOLVANE::readProcessValue()
{
    return controller::readNumeric(port, modbus::Parameter::ProcessValue);
}

QString KOLVANE::readTargetSetpoint()
{
    return controller::readNumeric(port, modbus::Parameter::TargetSetpoint);
}

QString KOLVANE::readTargetOutput()
{
    return controller::readNumeric(port, modbus::Parameter::TargetOutput);
}

QString KOLVANE::readWorkingOutput()
{
    return controller::readNumeric(port, modbus::Parameter::WorkingOutput);
}

QString KOLVANE::readWorkingSetpoint()
{
    return controller::readNumeric(port, modbus::Parameter::WorkingSetpoint);
}

QString KOLVANE::readOperatingMode()
{
    return controller::readMode(port);
}

void KOLVANE::writeOperatingMode(int mode)
{
    // Only Failed is reported; any other result adds nothing to the monitor.
    if (controller::writeMode(port, mode) == controller::WriteResult::Failed)
        appendToMonitor(QStringLiteral("==> Erreur d'écriture du mode de fonctionnement"));
}

void KOLVANE::writeTargetSetpoint(double value)
{
    writeValue(modbus::Parameter::TargetSetpoint, value,
               QStringLiteral("==> Erreur d'écriture de la consigne"));
}

void KOLVANE::writeTargetOutput(double value)
{
    writeValue(modbus::Parameter::TargetOutput, value,
               QStringLiteral("==> Erreur d'écriture de la puissance de sortie"));
}

void KOLVANE::writeValue(modbus::Parameter parameter, double value, const QString &failureText)
{
    // Leaving before the encoding keeps the monitor free of a trace, and of a failure line, for a
    // value that was never sent.
    if (!port)
        return;
    const quint32 pattern = encodeFloatWords(value);
    if (controller::writePattern(port, modbus::registerOf(parameter), pattern)
        == controller::WriteResult::Failed)
        appendToMonitor(failureText);
}
