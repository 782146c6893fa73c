#pragma once

#include <QtGlobal>

// The few operating-system calls the port component makes beside QSerialPort. Where the system
// has no such call, each does nothing and says so, and the component falls back on QSerialPort.
namespace serial {

// Hands bytes to the driver at once on a non-blocking descriptor; how many it took (0 when it
// took none or the system has no such call).
qsizetype writeNow(qintptr handle, const char *bytes, qsizetype size);

// Bytes the driver holds that have not yet gone out on the line (0 where it cannot be asked).
qint64 pendingInDriver(qintptr handle);

} // namespace serial
