// The ports as Qt Serial Port finds them.
#include "serial/PortList.h"

#include <QSerialPortInfo>

namespace serial {

QList<ListedPort> listPorts()
{
    QList<ListedPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        // The full location, not the short port name: describeDevice() compares it with a node's
        // path.
        ListedPort port{info.systemLocation(), info.description(), info.manufacturer(),
                        info.serialNumber(),   std::nullopt,       std::nullopt};
        // Without this check a port with no known ids would carry 0, not nullopt, and
        // usbIdentityOf() would take it for an adapter.
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}

} // namespace serial
