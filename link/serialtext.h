#pragma once

#include <QSerialPort>
#include <QString>

// The operator's words for a port that fails, chosen from the port's error
// and the system's error number: the system's own message is in whatever
// language the desktop runs, so it is never read.
namespace serialtext {

enum class Problem {
    NoName, // no port named at all
    NotFound, // nothing by that name: adapter unplugged, COM1 on Linux
    Permission, // the account may not open it
    Busy, // another program holds it
    NotSerial, // a file or device that is no serial port
    Directory, // the name of a folder
    DeviceGone, // the device stopped answering the system
    Unsupported, // the port refuses the line settings asked for
    Unknown,
};

// What went wrong, from QSerialPort's error and the errno the system left
// right after the failed open (0 where there is none, as on Windows).
Problem problemOf(QSerialPort::SerialPortError error, int systemCode);
// The French reason with the advice that fits it.
QString reasonOf(Problem problem);
// The reason a port would not open, for the window, the test dialog and the
// logger alike; an unknown kind keeps its codes for whoever reads it out.
QString openFailure(QSerialPort::SerialPortError error, int systemCode);

} // namespace serialtext
