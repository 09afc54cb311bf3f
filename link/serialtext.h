#pragma once

#include <QSerialPort>
#include <QString>

// French words for what the system says when a serial port fails: the texts
// of QSerialPort and of the operating system reach the operator in English
// (or in the system's own language on Windows).
namespace serialtext {

// The reason a port would not open or went away, from the port's error and
// its errorString(); a text nobody knows is kept, quoted, after a French
// sentence of its kind.
QString frenchReason(QSerialPort::SerialPortError error, const QString &systemText);
// The same from the text alone, for reasons passed on without their error.
QString frenchReason(const QString &systemText);

} // namespace serialtext
