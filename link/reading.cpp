#include "link/reading.h"

#include "link/floatcodec.h"

modbus::Parameter parameterOf(Field field)
{
    switch (field) {
    case Field::ProcessValue:
        return modbus::Parameter::ProcessValue;
    case Field::WorkingSetpoint:
        return modbus::Parameter::WorkingSetpoint;
    case Field::TargetSetpoint:
        return modbus::Parameter::TargetSetpoint;
    case Field::TargetOutput:
        return modbus::Parameter::TargetOutput;
    case Field::WorkingOutput:
        return modbus::Parameter::WorkingOutput;
    case Field::Mode:
        break;
    }
    return modbus::Parameter::OperatingMode;
}

Field fieldOf(modbus::Parameter parameter)
{
    for (Field field : readOrder) {
        if (field != Field::Mode && parameterOf(field) == parameter)
            return field;
    }
    return Field::Mode;
}

namespace {
template <typename R> auto &numericOf(R &reading, Field field)
{
    switch (field) {
    case Field::ProcessValue:
        return reading.processValue;
    case Field::WorkingSetpoint:
        return reading.workingSetpoint;
    case Field::TargetSetpoint:
        return reading.targetSetpoint;
    case Field::TargetOutput:
        return reading.targetOutput;
    case Field::WorkingOutput:
    case Field::Mode:
        break;
    }
    Q_ASSERT(field == Field::WorkingOutput);
    return reading.workingOutput;
}
} // namespace

const Value &valueOf(const Reading &reading, Field field)
{
    return numericOf(reading, field);
}

Value &valueOf(Reading &reading, Field field)
{
    return numericOf(reading, field);
}

QString textOf(const Value &value)
{
    switch (value.status) {
    case ValueStatus::Valid:
        return floatcodec::valueText(value.number);
    case ValueStatus::Error:
        return valuetext::error;
    case ValueStatus::NoPort:
        break;
    }
    return valuetext::noPort;
}

QString textOf(const ModeValue &mode)
{
    switch (mode.status) {
    case ValueStatus::Valid:
        return mode.mode == OperatingMode::Manual ? valuetext::manual : valuetext::automatic;
    case ValueStatus::Error:
        return valuetext::error;
    case ValueStatus::NoPort:
        break;
    }
    return valuetext::noPort;
}

QString textOf(const Reading &reading, Field field)
{
    return field == Field::Mode ? textOf(reading.mode) : textOf(valueOf(reading, field));
}

std::array<QString, 6> textsOf(const Reading &reading)
{
    std::array<QString, 6> texts;
    for (size_t i = 0; i < readOrder.size(); ++i)
        texts[i] = textOf(reading, readOrder[i]);
    return texts;
}
