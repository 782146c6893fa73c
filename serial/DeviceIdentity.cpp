#include "serial/DeviceIdentity.h"

namespace {

// place: where the node's hardware sits on its bus (serial::busPlace).
std::optional<UsbIdentity> usbIdentityOf(const serial::ListedPort &port, const QString &place)
{
    if (!port.vendorId || !port.productId)
        return std::nullopt;
    return UsbIdentity{*port.vendorId, *port.productId, port.serialNumber, place,
                       serial::usbDeviceNumber(place)};
}

// The node, number and rights of what path leads to; nothing of an adapter yet.
DeviceDescription nodeBehind(const QString &path)
{
    DeviceDescription device;
    device.path = path;
    device.node = serial::deviceNode(path);
    device.link = serial::linkIdentity(path);
    if (device.exists()) {
        device.number = serial::deviceNumber(device.node);
        device.usable = serial::isUsable(device.node);
        device.pseudoTerminal = serial::isPseudoTerminal(device.node);
    }
    return device;
}

DeviceDescription describeDevice(const QString &path)
{
    DeviceDescription device = nodeBehind(path);
    if (!device.exists())
        return device;
    // Asking the system for its list of ports takes milliseconds: only a node with a place in
    // the device tree can be an adapter.
    const QString place = serial::busPlace(device.node);
    if (place.isEmpty())
        return device;
    for (const serial::ListedPort &port : serial::listPorts()) {
        if (port.location == device.node)
            device.usb = usbIdentityOf(port, place);
    }
    return device;
}

QList<DeviceDescription> listSerialDevices()
{
    QList<DeviceDescription> devices;
    for (const serial::ListedPort &port : serial::listPorts()) {
        DeviceDescription device = nodeBehind(port.location);
        if (!device.exists())
            continue;
        device.usb = usbIdentityOf(port, serial::busPlace(device.node));
        devices.append(device);
    }
    return devices;
}

} // namespace

bool UsbIdentity::isSameAdapter(const UsbIdentity &other) const
{
    if (vendorId != other.vendorId || productId != other.productId)
        return false;
    if (!serialNumber.isEmpty() && !other.serialNumber.isEmpty())
        return serialNumber == other.serialNumber;
    return !busPlace.isEmpty() && busPlace == other.busPlace;
}

DeviceSurvey DeviceSurvey::system()
{
    return {&describeDevice, &listSerialDevices};
}
