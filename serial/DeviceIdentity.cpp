#include "serial/DeviceIdentity.h"

#include "serial/SerialPlatform.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

// place: where the node's hardware sits on its bus (serial::busPlace).
std::optional<UsbIdentity> usbIdentityOf(const QSerialPortInfo &info, const QString &place)
{
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return std::nullopt;
    return UsbIdentity{info.vendorIdentifier(), info.productIdentifier(), info.serialNumber(),
                       place, serial::usbDeviceNumber(place)};
}

// The node, number and rights of what path leads to; nothing of an adapter yet.
DeviceDescription nodeBehind(const QString &path)
{
    DeviceDescription device;
    device.path = path;
    const QFileInfo file(path);
    device.node = file.canonicalFilePath();
    if (device.exists()) {
        device.number = serial::deviceNumber(device.node);
        device.usable = file.isReadable() && file.isWritable();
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
    if (!place.isEmpty())
        device.usb = usbIdentityOf(QSerialPortInfo(QFileInfo(device.node).fileName()), place);
    return device;
}

QList<DeviceDescription> listSerialDevices()
{
    QList<DeviceDescription> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        DeviceDescription device = nodeBehind(info.systemLocation());
        if (!device.exists())
            continue;
        device.usb = usbIdentityOf(info, serial::busPlace(device.node));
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
