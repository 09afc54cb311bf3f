#pragma once

#include "link/modbus.h"

#include <QString>

#include <array>

// One reading of the controller's six values as numbers with a status.
// Values become the texts that are shown and logged ("25.3", "Error", "-1",
// "Automatique", "Manuel") only where they are shown or written.

enum class ValueStatus {
    Valid,
    Error, // no valid reply came
    NoPort, // no port was open
};

struct Value
{
    ValueStatus status = ValueStatus::NoPort;
    double number = 0.0;

    static Value valid(double number) { return {ValueStatus::Valid, number}; }
    static Value error() { return {ValueStatus::Error, 0.0}; }
    static Value noPort() { return {ValueStatus::NoPort, 0.0}; }
    bool isValid() const { return status == ValueStatus::Valid; }
    bool operator==(const Value &) const = default;
};

enum class OperatingMode { Automatic, Manual };

struct ModeValue
{
    ValueStatus status = ValueStatus::NoPort;
    OperatingMode mode = OperatingMode::Automatic;

    static ModeValue valid(OperatingMode mode) { return {ValueStatus::Valid, mode}; }
    static ModeValue error() { return {ValueStatus::Error, OperatingMode::Automatic}; }
    static ModeValue noPort() { return {ValueStatus::NoPort, OperatingMode::Automatic}; }
    bool isValid() const { return status == ValueStatus::Valid; }
    bool operator==(const ModeValue &) const = default;
};

struct Reading
{
    Value processValue; // PV
    Value workingSetpoint; // wSP
    Value targetSetpoint; // tSP
    Value targetOutput; // T_OP
    Value workingOutput; // wOP
    ModeValue mode; // m-A

    // Every value "Error": no reply of the cycle can be trusted.
    static Reading allErrors()
    {
        return {Value::error(), Value::error(), Value::error(),
                Value::error(), Value::error(), ModeValue::error()};
    }
    bool operator==(const Reading &) const = default;
};

// The order in which a cycle reads the values, which is also the order of
// the data files' columns and of the start block.
enum class Field {
    ProcessValue,
    WorkingSetpoint,
    TargetSetpoint,
    TargetOutput,
    WorkingOutput,
    Mode
};
constexpr std::array<Field, 6> readOrder = {
        Field::ProcessValue, Field::WorkingSetpoint, Field::TargetSetpoint,
        Field::TargetOutput, Field::WorkingOutput,   Field::Mode,
};

// The one table of what each value is called where it shows: the logger's
// and the snapshot's short key, the start block's and the monitor's name,
// the log's column heading, and the snapshot's label.
struct FieldLabels
{
    QString key; // "PV"
    QString name; // "Température"
    QString heading; // "Température (°C)"
    QString snapshotLabel; // "PV [Valeur de Process Boucle 1]"
};
const FieldLabels &labelsOf(Field field);

// The register of each field.
modbus::Parameter parameterOf(Field field);
// The field of a register; the mode's for OperatingMode.
Field fieldOf(modbus::Parameter parameter);
// The numeric fields; Mode has none.
const Value &valueOf(const Reading &reading, Field field);
Value &valueOf(Reading &reading, Field field);

namespace valuetext {
inline const QString error = QStringLiteral("Error");
inline const QString noPort = QStringLiteral("-1");
inline const QString automatic = QStringLiteral("Automatique");
inline const QString manual = QStringLiteral("Manuel");
} // namespace valuetext

QString textOf(const Value &value); // QString::number(value, 'g', 6), "Error" or "-1"
QString textOf(const ModeValue &mode); // "Automatique", "Manuel", "Error" or "-1"
QString textOf(const Reading &reading, Field field);
// The six texts in read order.
std::array<QString, 6> textsOf(const Reading &reading);

// A write the operator asked for, and what became of it at the cycle that
// consumed it.
enum class RequestKind { Mode, Setpoint, Output };
enum class WriteOutcome {
    Done, // the controller echoed the write
    Rejected, // sent, and refused (an exception) or answered with no valid echo
    Unanswered, // sent, and nothing came back within the bound
    NoPort, // nothing sent: no port was open
};

struct RequestResult
{
    RequestKind kind = RequestKind::Setpoint;
    double value = 0.0; // °C, %, or for the mode 1 automatic, 2 manual
    WriteOutcome outcome = WriteOutcome::NoPort;
    OperatingMode mode = OperatingMode::Automatic; // the mode asked for, when kind is Mode
    // Written by a program or an alarm's safe reaction, not asked by the
    // operator: journaled and logged, but no marker on the curves.
    bool automatic = false;

    static RequestResult forMode(OperatingMode mode, WriteOutcome outcome)
    {
        return {RequestKind::Mode, mode == OperatingMode::Manual ? 2.0 : 1.0, outcome, mode};
    }
};
