#include "link/modbus.h"

namespace modbus {

namespace {

quint8 byteAt(const QByteArray &a, int i)
{
    return static_cast<quint8>(a.at(i));
}

QByteArray requestHeader(quint8 function, quint16 firstRegister)
{
    QByteArray frame;
    frame.reserve(writeRequestLength);
    frame.append(char(slaveAddress));
    frame.append(char(function));
    frame.append(char(firstRegister >> 8));
    frame.append(char(firstRegister & 0xFF));
    frame.append(char(0x00)); // two registers: one 32-bit value
    frame.append(char(0x02));
    return frame;
}

const QByteArray automaticReply = QByteArray::fromHex("010304000000"
                                                      "00FA33");
const QByteArray manualReply = QByteArray::fromHex("010304000100"
                                                   "00ABF3");

} // namespace

quint16 crc16(const uchar *data, int count)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint16 crc16(const QByteArray &data)
{
    return crc16(reinterpret_cast<const uchar *>(data.constData()), int(data.size()));
}

QByteArray withCrc(QByteArray frame)
{
    const quint16 crc = crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

bool hasValidCrc(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    const int n = int(frame.size()) - 2;
    const quint16 crc = crc16(reinterpret_cast<const uchar *>(frame.constData()), n);
    return byteAt(frame, n) == (crc & 0xFF) && byteAt(frame, n + 1) == (crc >> 8);
}

QByteArray readRequest(Parameter p)
{
    return withCrc(requestHeader(readHoldingRegisters, registerOf(p)));
}

QByteArray writeRequest(quint16 firstRegister, quint32 value)
{
    QByteArray frame = requestHeader(writeMultipleRegisters, firstRegister);
    frame.append(char(0x04));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char((value >> shift) & 0xFF));
    return withCrc(frame);
}

std::optional<quint32> numericReplyPattern(const QByteArray &reply)
{
    if (reply.size() != readReplyLength || byteAt(reply, 0) != slaveAddress
        || byteAt(reply, 1) != readHoldingRegisters || byteAt(reply, 2) != 0x04
        || !hasValidCrc(reply))
        return std::nullopt;
    return quint32(byteAt(reply, 3)) << 24 | quint32(byteAt(reply, 4)) << 16
            | quint32(byteAt(reply, 5)) << 8 | quint32(byteAt(reply, 6));
}

Mode modeFromReply(const QByteArray &reply)
{
    const QByteArray head = reply.left(readReplyLength);
    if (head == automaticReply)
        return Mode::Automatic;
    if (head == manualReply)
        return Mode::Manual;
    return Mode::Unknown;
}

bool isWriteEcho(const QByteArray &reply, quint16 firstRegister)
{
    return reply.size() == writeReplyLength
            && reply.left(6) == requestHeader(writeMultipleRegisters, firstRegister)
            && hasValidCrc(reply);
}

} // namespace modbus
