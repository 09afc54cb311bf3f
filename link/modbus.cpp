/*
 * Builds the Modbus request frames and decides whether the bytes that came back are a reply to
 * them. Requests share one six-byte header and get their CRC last; replies are checked for length,
 * address, function and CRC before a value is taken out. A reply that fails a check yields
 * nullopt, Unknown or false, never a partial value. No state is kept between calls, so the caller
 * passes the address, and where needed the function or register, again with the reply.
 */
#include "link/modbus.h"

namespace modbus {

namespace {

quint8 byteAt(const QByteArray &a, int i)
{
    // char may be signed: without the cast 0x83 could read as -125 and equal no quint8. The index
    // must lie inside the array.
    return static_cast<quint8>(a.at(i));
}

// A write's echo repeats these six bytes, so isWriteEcho() compares against them too. Register
// 0x8002 goes out high byte first, as 80 02.
QByteArray requestHeader(quint8 function, quint16 firstRegister, quint8 address,
                         quint16 registers = 2)
{
    QByteArray frame;
    frame.reserve(writeRequestLength);
    frame.append(char(address));
    frame.append(char(function));
    frame.append(char(firstRegister >> 8));
    frame.append(char(firstRegister & 0xFF));
    frame.append(char(registers >> 8)); // two registers hold one 32-bit value
    frame.append(char(registers & 0xFF));
    return frame;
}

// The controller's two mode replies, CRC included: at address 1,
// 01 03 04 00 00 00 00 FA 33 and 01 03 04 00 01 00 00 AB F3.
QByteArray modeReply(quint32 pattern, quint8 address)
{
    QByteArray frame;
    frame.append(char(address));
    frame.append(char(readHoldingRegisters));
    frame.append(char(0x04));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char((pattern >> shift) & 0xFF));
    return withCrc(frame);
}

quint32 patternAt(const QByteArray &a, int i)
{
    // Each byte is widened before the shift: promoted only to int, one of 0x80 or more would reach
    // the sign bit at 24. Bytes 41 CA 00 00 give 0x41CA0000.
    return quint32(byteAt(a, i)) << 24 | quint32(byteAt(a, i + 1)) << 16
            | quint32(byteAt(a, i + 2)) << 8 | quint32(byteAt(a, i + 3));
}

} // namespace

quint16 crc16(const uchar *data, int count)
{
    // The CRC starts from all ones and works from the low bit up, which is why the polynomial
    // stands bit-reversed as 0xA001. A count of 0 returns 0xFFFF.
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
    // 0x33FA goes out as FA 33, the opposite order to registers and values.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

bool hasValidCrc(const QByteArray &frame)
{
    // At least one byte must stand before the CRC, so n below is 1 or more.
    if (frame.size() < 3)
        return false;
    const int n = int(frame.size()) - 2;
    const quint16 crc = crc16(reinterpret_cast<const uchar *>(frame.constData()), n);
    return byteAt(frame, n) == (crc & 0xFF) && byteAt(frame, n + 1) == (crc >> 8);
}

QByteArray readRequest(Parameter p, quint8 address)
{
    return withCrc(requestHeader(readHoldingRegisters, registerOf(p), address));
}

QByteArray blockReadRequest(quint8 address)
{
    return withCrc(requestHeader(readHoldingRegisters, registerOf(Parameter::ProcessValue), address,
                                 blockRegisters));
}

QByteArray writeRequest(quint16 firstRegister, quint32 value, quint8 address)
{
    // Six header bytes, the byte count, four value bytes and the CRC make the 13 of
    // writeRequestLength.
    QByteArray frame = requestHeader(writeMultipleRegisters, firstRegister, address);
    frame.append(char(0x04));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(char((value >> shift) & 0xFF));
    return withCrc(frame);
}

std::optional<quint32> numericReplyPattern(const QByteArray &reply, quint8 address)
{
    // The length comes first: on a short reply || stops there, before byteAt() can reach past the
    // end.
    if (reply.size() != readReplyLength || byteAt(reply, 0) != address
        || byteAt(reply, 1) != readHoldingRegisters || byteAt(reply, 2) != 0x04
        || !hasValidCrc(reply))
        return std::nullopt;
    return patternAt(reply, 3);
}

std::optional<BlockPatterns> blockReplyPatterns(const QByteArray &reply, quint8 address)
{
    if (reply.size() != blockReplyLength || byteAt(reply, 0) != address
        || byteAt(reply, 1) != readHoldingRegisters || byteAt(reply, 2) != 2 * blockRegisters
        || !hasValidCrc(reply))
        return std::nullopt;
    BlockPatterns patterns;
    // The values start at bytes 3, 7, 11, 15 and 19; the last ends at 22, just ahead of the CRC at
    // 23 and 24.
    for (int i = 0; i < blockValues; ++i)
        patterns[size_t(i)] = patternAt(reply, 3 + 4 * i);
    return patterns;
}

Mode modeFromReply(const QByteArray &reply, quint8 address)
{
    // left() keeps a shorter reply whole, which then matches neither; bytes after the ninth are
    // ignored. A damaged CRC or a pattern such as 0x00020000 ends as Unknown.
    const QByteArray head = reply.left(readReplyLength);
    if (head == modeReply(modeAutomaticPattern, address))
        return Mode::Automatic;
    if (head == modeReply(modeManualPattern, address))
        return Mode::Manual;
    return Mode::Unknown;
}

bool isWriteEcho(const QByteArray &reply, quint16 firstRegister, quint8 address)
{
    // For register 0x8004 at address 1 the echo starts 01 10 80 04 00 02. It carries no value, so
    // it confirms the registers written and not their content.
    return reply.size() == writeReplyLength
            && reply.left(6) == requestHeader(writeMultipleRegisters, firstRegister, address)
            && hasValidCrc(reply);
}

std::optional<quint8> exceptionCode(const QByteArray &reply, quint8 function, quint8 address)
{
    // A refusal of function 0x03 comes back as 0x83, one of 0x10 as 0x90.
    if (reply.size() != exceptionReplyLength || byteAt(reply, 0) != address
        || byteAt(reply, 1) != (function | 0x80) || !hasValidCrc(reply))
        return std::nullopt;
    return byteAt(reply, 2);
}

} // namespace modbus
