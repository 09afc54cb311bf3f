/*
 * Answers Modbus RTU request frames from the state of one simulated control loop and advances that
 * loop in time. A request is checked, then goes by its function code to a reply that reads
 * registers or to one that writes a value. Both work on the same members that integrate() moves,
 * so a read shows the state left by the latest step or write. The panel setters share applyWrite()
 * with the line, but writeReply() alone keeps the journal and the write count. Time passes only in
 * step(), which cuts it into short pieces for integrate().
 */
#include "sim/controllermodel.h"

#include "link/modbus.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Small enough for the PID and the ramp to behave as in continuous time
// however coarsely the caller steps.
constexpr double maxSubstep = 0.1; // s

// Address, function, first register and register count take 1 + 1 + 2 + 2 = 6 bytes, so the value
// itself starts at byte 7.
constexpr int byteCountAt = 6; // in a write request
constexpr int valueRegisters = 2;
constexpr int valueBytes = 4;
// The most a read reply's one-byte count can announce.
constexpr int maxReadRegisters = 125;

// Each entry needs a case in readPattern(): registerValue() uses that result without testing it.
constexpr modbus::Parameter parameters[] = {
        modbus::Parameter::ProcessValue,    modbus::Parameter::TargetSetpoint,
        modbus::Parameter::TargetOutput,    modbus::Parameter::WorkingOutput,
        modbus::Parameter::WorkingSetpoint, modbus::Parameter::OperatingMode,
};

// QByteArray holds char, which may be signed; without the cast a byte of 0x80 or more would turn
// negative and spoil the words built from it.
quint8 byteAt(const QByteArray &frame, int i)
{
    return static_cast<quint8>(frame.at(i));
}

quint16 wordAt(const QByteArray &frame, int i)
{
    return quint16(byteAt(frame, i) << 8 | byteAt(frame, i + 1));
}

// A register pair carries the bits of a float: 20.0 becomes 0x41A00000, read as the words 0x41A0
// and 0x0000.
quint32 patternOf(double value)
{
    return std::bit_cast<quint32>(static_cast<float>(value));
}

double valueOf(quint32 pattern)
{
    return static_cast<double>(std::bit_cast<float>(pattern));
}

} // namespace

ControllerModel::ControllerModel() : ControllerModel(Tuning{}) { }

// All three temperatures start at ambient with no output, so the loop is at rest until a setpoint,
// a mode or the furnace is changed.
ControllerModel::ControllerModel(const Tuning &tuning)
    : m_tuning(tuning), m_processValue(tuning.ambient), m_targetSetpoint(tuning.ambient),
      m_workingSetpoint(tuning.ambient)
{
}

QByteArray ControllerModel::exceptionReply(quint8 function, quint8 code, quint8 address)
{
    QByteArray reply;
    reply.append(char(address));
    reply.append(char(function | 0x80));
    reply.append(char(code));
    return modbus::withCrc(reply);
}

// The size is tested first because the address and function are read by index; four bytes are
// those two and the CRC. No value means silence, while an unknown function in a sound frame still
// gets an exception.
std::optional<QByteArray> ControllerModel::processRequest(const QByteArray &frame)
{
    // A slave never answers what it cannot trust or what is not its own.
    if (frame.size() < 4 || !modbus::hasValidCrc(frame) || byteAt(frame, 0) != m_address)
        return std::nullopt;

    const quint8 function = byteAt(frame, 1);
    switch (function) {
    case modbus::readHoldingRegisters:
        return readReply(frame);
    case modbus::writeMultipleRegisters:
        return writeReply(frame);
    default:
        return exceptionReply(function, IllegalFunction, m_address);
    }
}

QByteArray ControllerModel::readReply(const QByteArray &frame) const
{
    constexpr quint8 function = modbus::readHoldingRegisters;
    if (frame.size() != modbus::readRequestLength)
        return exceptionReply(function, IllegalDataValue, m_address);
    // Kept as int so that the end of the range cannot wrap: 0xFFFF plus 2 is 65537, not 1.
    const int firstRegister = wordAt(frame, 2);
    const int count = wordAt(frame, 4);
    if (count < 1 || count > maxReadRegisters)
        return exceptionReply(function, IllegalDataValue, m_address);
    if (!m_blockReads && count > valueRegisters)
        return exceptionReply(function, IllegalDataAddress, m_address);

    QByteArray reply;
    reply.append(char(m_address));
    reply.append(char(function));
    // The limit of 125 registers gives 250 here, which fits the single byte; 128 would wrap to 0.
    reply.append(char(2 * count));
    // One unserved register refuses the whole read and discards the words gathered so far. From
    // 0x8002, 10 registers are answered, but an 11th would be 0x800C and brings exception 02.
    for (int address = firstRegister; address < firstRegister + count; ++address) {
        const std::optional<quint16> word = registerValue(address);
        if (!word)
            return exceptionReply(function, IllegalDataAddress, m_address);
        reply.append(char(*word >> 8));
        reply.append(char(*word & 0xFF));
    }
    return modbus::withCrc(reply);
}

std::optional<quint16> ControllerModel::registerValue(int address) const
{
    for (const modbus::Parameter parameter : parameters) {
        const int first = modbus::registerOf(parameter);
        if (address == first || address == first + 1) {
            const quint32 pattern = *readPattern(quint16(first));
            return quint16(address == first ? pattern >> 16 : pattern & 0xFFFF);
        }
    }
    return std::nullopt;
}

QByteArray ControllerModel::writeReply(const QByteArray &frame)
{
    constexpr quint8 function = modbus::writeMultipleRegisters;
    // Nine bytes are the six before the byte count, the count itself and the CRC, enough for the
    // reads that follow; the exact length is checked further down.
    if (frame.size() < byteCountAt + 3)
        return exceptionReply(function, IllegalDataValue, m_address);
    const quint16 firstRegister = wordAt(frame, 2);
    if (wordAt(frame, 4) != valueRegisters)
        return exceptionReply(function, IllegalDataAddress, m_address);
    if (byteAt(frame, byteCountAt) != valueBytes || frame.size() != modbus::writeRequestLength)
        return exceptionReply(function, IllegalDataValue, m_address);

    // High word first, as registerValue() splits it: 0x42C8 and 0x0000 join to 0x42C80000, the
    // float 100.
    const quint32 pattern = quint32(wordAt(frame, 7)) << 16 | wordAt(frame, 9);
    if (const std::optional<quint8> code = applyWrite(firstRegister, pattern))
        return exceptionReply(function, *code, m_address);

    // Reached only once applyWrite() has accepted the value, so a refused write leaves no trace.
    m_lastWrite = Write{firstRegister, pattern};
    ++m_writeCount;
    const bool isMode = firstRegister == modbus::registerOf(modbus::Parameter::OperatingMode);
    m_journal.append(
            {m_time, firstRegister,
             isMode ? (pattern == modbus::modeManualPattern ? 2.0 : 1.0) : valueOf(pattern)});
    if (m_journal.size() > journalLimit)
        m_journal.removeFirst();
    return modbus::withCrc(frame.left(6));
}

std::optional<quint32> ControllerModel::readPattern(quint16 firstRegister) const
{
    using modbus::Parameter;
    switch (static_cast<Parameter>(firstRegister)) {
    case Parameter::ProcessValue:
        return patternOf(m_processValue);
    case Parameter::TargetSetpoint:
        return patternOf(m_targetSetpoint);
    case Parameter::TargetOutput:
        return patternOf(m_targetOutput);
    case Parameter::WorkingOutput:
        return patternOf(m_workingOutput);
    case Parameter::WorkingSetpoint:
        return patternOf(m_workingSetpoint);
    case Parameter::OperatingMode:
        return m_mode == Mode::Manual ? modbus::modeManualPattern : modbus::modeAutomaticPattern;
    }
    return std::nullopt;
}

// The result reads backwards: nothing means the write was taken, a value is the exception code.
// Each case checks the pattern before it changes any member.
std::optional<quint8> ControllerModel::applyWrite(quint16 firstRegister, quint32 pattern)
{
    using modbus::Parameter;
    switch (static_cast<Parameter>(firstRegister)) {
    case Parameter::TargetSetpoint: {
        const double value = valueOf(pattern);
        // A NaN would pass through the clamp of the ramp and leave the working setpoint NaN for
        // good.
        if (!std::isfinite(value))
            return IllegalDataValue;
        m_targetSetpoint = value;
        return std::nullopt;
    }
    case Parameter::TargetOutput: {
        const double value = valueOf(pattern);
        // Phrased as "not inside" so that NaN, which fails both comparisons, is refused too.
        if (!(value >= 0.0 && value <= 100.0))
            return IllegalDataValue;
        // In automatic the value is only stored and takes effect at the next change to manual.
        m_targetOutput = value;
        if (m_mode == Mode::Manual)
            m_workingOutput = value;
        return std::nullopt;
    }
    case Parameter::OperatingMode:
        if (pattern == modbus::modeManualPattern) {
            m_mode = Mode::Manual;
            m_workingOutput = m_targetOutput;
        } else if (pattern == modbus::modeAutomaticPattern) {
            if (m_mode == Mode::Manual) {
                // Bumpless transfer: the loop takes over from the output
                // the operator left it, not from a stale integral.
                const double error = m_workingSetpoint - m_processValue;
                // With an output of 40, kp 0.75 and an error of 10, the integral becomes 40 - 7.5
                // = 32.5, so the proportional and integral terms again add up to 40.
                m_integral = std::clamp(m_workingOutput - m_tuning.kp * error, 0.0, 100.0);
            }
            m_mode = Mode::Automatic;
        } else {
            return IllegalDataValue;
        }
        return std::nullopt;
    case Parameter::ProcessValue:
    case Parameter::WorkingOutput:
    case Parameter::WorkingSetpoint:
        break;
    }
    return IllegalDataAddress;
}

void ControllerModel::setPanelSetpoint(double value)
{
    applyWrite(modbus::registerOf(modbus::Parameter::TargetSetpoint), patternOf(value));
}

void ControllerModel::setPanelMode(Mode mode)
{
    applyWrite(modbus::registerOf(modbus::Parameter::OperatingMode),
               mode == Mode::Manual ? modbus::modeManualPattern : modbus::modeAutomaticPattern);
}

void ControllerModel::setRateLimits(double maxHeatingRate, double maxCoolingRate)
{
    m_tuning.maxHeatingRate = std::max(maxHeatingRate, 0.0);
    m_tuning.maxCoolingRate = std::max(maxCoolingRate, 0.0);
}

void ControllerModel::step(double seconds)
{
    // Also turns away NaN, which a plain test for zero or less would let through.
    if (!(seconds > 0.0))
        return;
    m_time += seconds;
    // Rounding up keeps h within maxSubstep and gives at least one substep: 0.25 s becomes 3 of
    // about 0.083 s.
    const int substeps = int(std::ceil(seconds / maxSubstep));
    const double h = seconds / substeps;
    for (int i = 0; i < substeps; ++i)
        integrate(h);
}

// The order matters: the setpoint ramps first, the power comes from the output of the previous
// substep, and the output worked out here drives the furnace only from the next one.
void ControllerModel::integrate(double h)
{
    const Tuning &t = m_tuning;

    const double maxChange = t.rampRate / 60.0 * h;
    m_workingSetpoint += std::clamp(m_targetSetpoint - m_workingSetpoint, -maxChange, maxChange);

    // The slope the current output drives, exact for the first-order lag;
    // it stands in for a differentiated, noisy measurement.
    // The power the elements give: no more than their limit, whatever is asked.
    const double power = std::min(m_workingOutput, m_heaterLimit);
    // At 50 % the default furnace would settle at 20 + 4 * 50 = 220 °C; starting from 20 °C that
    // is a slope of 200 / 60, about 3.3 °C per second.
    const double settled = t.ambient + t.gain * power;
    const double fastestUp = t.maxHeatingRate > 0.0 ? t.maxHeatingRate / 60.0 : INFINITY;
    const double fastestDown = t.maxCoolingRate > 0.0 ? t.maxCoolingRate / 60.0 : INFINITY;
    const double slope
            = std::clamp((settled - m_processValue) / t.timeConstant, -fastestDown, fastestUp);

    if (m_mode == Mode::Manual) {
        m_workingOutput = m_targetOutput;
    } else {
        const double error = m_workingSetpoint - m_processValue;
        // A trial value, stored below only if the loop is not saturated in the direction of the
        // error; the final output then uses the integral actually kept.
        const double integral = m_integral + t.ki * error * h;
        const double output = t.kp * error + integral - t.kd * slope;
        // Integrate only while the output can still move the process, so a
        // long saturation does not wind the loop up.
        // A furnace at its fastest cannot follow either, however the output
        // looks.
        const bool saturatedHigh = (output > 100.0 || slope >= fastestUp) && error > 0.0;
        const bool saturatedLow = (output < 0.0 || slope <= -fastestDown) && error < 0.0;
        if (!saturatedHigh && !saturatedLow)
            m_integral = std::clamp(integral, 0.0, 100.0);
        m_workingOutput = std::clamp(t.kp * error + m_integral - t.kd * slope, 0.0, 100.0);
    }

    const double target = t.ambient + t.gain * power;
    // The gap to the target shrinks by the exact decay of a first-order lag, to about 37 % after
    // one time constant, so the result does not depend on the size of h while the power stays the
    // same.
    const double next = target + (m_processValue - target) * std::exp(-h / t.timeConstant);
    // A furnace heats and cools no faster than its elements and walls allow.
    m_processValue += std::clamp(next - m_processValue, -fastestDown * h, fastestUp * h);
}
