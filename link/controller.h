#pragma once

#include "link/modbus.h"

#include <QString>

class QSerialPort;

// The register operations: one Modbus exchange each (flush, send, receive,
// check). Reads return the text that is shown and logged.
namespace controller {

inline const QString errorText = QStringLiteral("Error");
inline const QString noPortText = QStringLiteral("-1");
inline const QString automaticText = QStringLiteral("Automatique");
inline const QString manualText = QStringLiteral("Manuel");

// A number as valueText formats it, "Error", or "-1" without a port.
QString readNumeric(QSerialPort *port, modbus::Parameter parameter);
// "Automatique", "Manuel", "Error", or "-1" without a port.
QString readMode(QSerialPort *port);

enum class WriteResult { NotSent, Done, Failed };

// Mode 1 automatic, 2 manual; any other mode sends nothing.
WriteResult writeMode(QSerialPort *port, int mode);
// Writes a ready 32-bit pattern to two registers; Done only on the echo.
WriteResult writePattern(QSerialPort *port, quint16 firstRegister, quint32 pattern);

} // namespace controller
