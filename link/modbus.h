#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

// Modbus RTU framing for the controller (slave address 1 unless the line is
// set otherwise): CRC, the request frames, and the checks that decide
// whether a reply counts. Everything here is a function of bytes; no port is
// involved.
namespace modbus {

constexpr quint8 slaveAddress = 0x01;
constexpr quint8 readHoldingRegisters = 0x03;
constexpr quint8 writeMultipleRegisters = 0x10;

constexpr int readRequestLength = 8; // addr, fn, register, quantity, CRC
constexpr int readReplyLength = 9; // addr, fn, count, 4 data bytes, CRC
constexpr int writeRequestLength = 13; // addr, fn, register, quantity, count, 4 data bytes, CRC
constexpr int writeReplyLength = 8; // addr, fn, register, quantity, CRC
// The five floats in one read: ten registers from PV's.
constexpr int blockRegisters = 10;
constexpr int blockValues = 5;
constexpr int blockReplyLength = 3 + 2 * blockRegisters + 2;
constexpr int exceptionReplyLength = 5; // addr, fn | 0x80, code, CRC

// RTU framing at the default 9600 baud, 8N1 (LineSettings gives it for any
// speed and framing): 10 bits a character. A frame ends after
// 3.5 character times of silence; a gap of more than 1.5 inside one breaks it.
constexpr int bitsPerCharacter = 10;
constexpr int baudRate = 9600;
constexpr double characterMs = 1000.0 * bitsPerCharacter / baudRate;
constexpr double interFrameSilenceMs = 3.5 * characterMs;
constexpr double interCharacterGapMs = 1.5 * characterMs;

// First register of each parameter: 0x8000 + 2 * parameter address, so the
// 32-bit value lies in the controller's floating-point region.
enum class Parameter : quint16 {
    ProcessValue = 0x8002, // PV
    TargetSetpoint = 0x8004, // tSP
    TargetOutput = 0x8006, // T_OP
    WorkingOutput = 0x8008, // wOP
    WorkingSetpoint = 0x800A, // wSP
    OperatingMode = 0x8222, // m-A
};

constexpr quint16 registerOf(Parameter p)
{
    return static_cast<quint16>(p);
}

// The two 32-bit patterns of the operating mode.
constexpr quint32 modeAutomaticPattern = 0x00000000;
constexpr quint32 modeManualPattern = 0x00010000;

quint16 crc16(const uchar *data, int count);
quint16 crc16(const QByteArray &data);

// Appends the CRC, low byte first.
QByteArray withCrc(QByteArray frame);
bool hasValidCrc(const QByteArray &frame);

// function 3, 2 registers
QByteArray readRequest(Parameter p, quint8 address = slaveAddress);
// function 16, 2 registers
QByteArray writeRequest(quint16 firstRegister, quint32 value, quint8 address = slaveAddress);
// function 3, the ten registers of PV, tSP, T_OP, wOP and wSP
QByteArray blockReadRequest(quint8 address = slaveAddress);

// The 32-bit pattern of a numeric read reply: exactly nine bytes,
// address, 03, 04 in front and a correct CRC. Anything else is no value.
std::optional<quint32> numericReplyPattern(const QByteArray &reply, quint8 address = slaveAddress);

// The five patterns of a block reply, in register order (PV, tSP, T_OP,
// wOP, wSP): exactly 25 bytes, address, 03, 20 in front and a correct CRC.
using BlockPatterns = std::array<quint32, blockValues>;
std::optional<BlockPatterns> blockReplyPatterns(const QByteArray &reply,
                                                quint8 address = slaveAddress);
// The parameters of a block reply's values, in its order.
constexpr std::array<Parameter, blockValues> blockOrder
        = {Parameter::ProcessValue, Parameter::TargetSetpoint, Parameter::TargetOutput,
           Parameter::WorkingOutput, Parameter::WorkingSetpoint};

enum class Mode { Automatic, Manual, Unknown };
// The mode read compares the first nine bytes with the two replies the
// controller gives; the CRC is part of that comparison.
Mode modeFromReply(const QByteArray &reply, quint8 address = slaveAddress);

// The echo a slave returns for a function-16 write of two registers.
bool isWriteEcho(const QByteArray &reply, quint16 firstRegister, quint8 address = slaveAddress);

// The exception code of a well-formed exception reply to function from
// address; nothing for anything else.
std::optional<quint8> exceptionCode(const QByteArray &reply, quint8 function,
                                    quint8 address = slaveAddress);

} // namespace modbus
