/*
 * Ties each Field to its register, its place in a Reading, its text and its labels. The numeric
 * fields share one lookup, while the mode has a type of its own and is set apart before that
 * lookup. Status decides the text first, and a number or mode is looked at only when it is Valid.
 * A new field needs an entry in the switches, in readOrder and in the label table.
 */
#include "link/reading.h"

#include "link/floatcodec.h"

// Matched by name because the two orders differ: wSP is second in Field but last in
// modbus::blockOrder, so an index from one must not be used in the other.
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

namespace {
// A template so that one switch serves both valueOf() overloads: for a const Reading, auto &
// becomes a const reference. Mode has no Value to refer to and must not be passed; the assertion
// stops a debug build that does. WorkingOutput leaves the switch to reach the final return.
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
    // An Error or NoPort value holds 0.0 as a filler, so the status must be tested before the
    // number, or a failed read would show as a real zero.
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
    // The same holds for the mode, whose filler is Automatic: a failed read must give "Error" and
    // not "Automatique".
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
    // Mode is taken out here, which keeps it away from valueOf().
    return field == Field::Mode ? textOf(reading.mode) : textOf(valueOf(reading, field));
}

std::array<QString, 6> textsOf(const Reading &reading)
{
    std::array<QString, 6> texts;
    // texts[i] belongs to readOrder[i], so PV is at 0 and the mode at 5.
    for (size_t i = 0; i < readOrder.size(); ++i)
        texts[i] = textOf(reading, readOrder[i]);
    return texts;
}

const FieldLabels &labelsOf(Field field)
{
    // In read order, which is Field's.
    static const std::array<FieldLabels, 6> table = {{
            {QStringLiteral("PV"), QStringLiteral("Température"),
             QStringLiteral("Température (°C)"), QStringLiteral("PV [Valeur de Process Boucle 1]")},
            {QStringLiteral("wSP"), QStringLiteral("Consigne de travail"),
             QStringLiteral("Consigne de travail (°C)"),
             QStringLiteral("wSP [Consigne de travail]")},
            {QStringLiteral("tSP"), QStringLiteral("Consigne visée"),
             QStringLiteral("Consigne visée (°C)"), QStringLiteral("tSP [Consigne visée]")},
            {QStringLiteral("T_OP"), QStringLiteral("Puissance de Sortie cible souhaitée"),
             QStringLiteral("Puissance de Sortie cible (%)"),
             QStringLiteral("T_OP [Puissance de Sortie cible souhaitée]")},
            {QStringLiteral("wOP"), QStringLiteral("Puissance de Sortie"),
             QStringLiteral("Puissance de Sortie (%)"),
             QStringLiteral("wOP [Puissance de Sortie]")},
            {QStringLiteral("m-A"), QStringLiteral("Mode de fonctionnement"),
             QStringLiteral("Mode"), QStringLiteral("m-A [Mode Manuel]")},
    }};
    // The enumerator's number picks the row, so a change to Field's order must be made in the
    // table as well. The table is static, built at the first call, and the returned reference
    // stays valid after it.
    return table[size_t(field)];
}
