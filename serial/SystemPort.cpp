#include "serial/SystemPort.h"

#include "serial/DeviceIdentity.h"

SystemPort::OpenFailure SystemPort::openFailure(Refusal refusal, const QString &device,
                                                const QString &systemWords)
{
    switch (refusal) {
    case Refusal::NotFound:
        return {SerialError::Cause::Missing, systemWords};
    // Systems deny access also to a device another program holds (Windows to any second opening,
    // QSerialPort for a lock file or TIOCEXCL): only a device this process may not read and
    // write is a matter of rights, and otherwise the operator needs to hear that it is busy.
    case Refusal::Denied:
        if (!serial::isUsable(device))
            return {SerialError::Cause::Permission, systemWords};
        return {SerialError::Cause::Busy, tr("another program has it open")};
    case Refusal::LockHeld:
        return {SerialError::Cause::Busy, tr("another program holds its lock")};
    case Refusal::Other:
        break;
    }
    return {SerialError::Cause::Other, systemWords};
}
