#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace serial {

// The system's own name for COM port number (1 for COM1): what the number means when the
// settings map it to nothing else.
QString systemPortName(int number);

// A serial port the system lists now, with what it says of the hardware behind it.
struct ListedPort
{
    QString location; // what opens it: a device's path, or the system's name for it (COM7)
    QString description;
    QString manufacturer;
    QString serialNumber; // empty for the many adapters that have none
    std::optional<quint16> vendorId; // a USB adapter's maker and model
    std::optional<quint16> productId;
};

// Every serial port the system has now (a pseudo-terminal is not listed).
QList<ListedPort> listPorts();

// The link in byIdFolder (udev's /dev/serial/by-id) that names device by its adapter's maker and
// serial number: unlike ttyUSB0 it stays the same whatever order adapters are plugged in. The
// device itself where there is none.
QString stableDevicePath(const QString &device,
                         const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

// The device a path leads to (links followed), as the system names it; empty when it leads to
// none.
QString deviceNode(const QString &path);

// This process may read and write the device (where the system can tell without opening it).
bool isUsable(const QString &node);

// The number of the device a path leads to (links followed), which changes when another device
// takes the name; 0 when it leads to no device or the system cannot tell.
quint64 deviceNumber(const QString &path);

// A pseudo-terminal: once it has gone it never comes back, and a node of its name later is another
// program's.
bool isPseudoTerminal(const QString &node);

// What tells the symbolic link at path from one made anew there (its file and when it was made);
// empty when path is no link.
QString linkIdentity(const QString &path);

// Where on its bus the hardware behind a serial node sits (for a USB adapter, its hub port and
// interface), from the system's device tree; the same socket gives the same place. Empty for a
// device with no such place (a pseudo-terminal) or where the system cannot tell.
QString busPlace(const QString &node);

// The number the USB bus gave the device whose interface sits at place (a busPlace()): a new
// one each time it is plugged in, so a device pulled and put back between two looks is told
// from one that never went. 0 where there is none or the system cannot tell.
int usbDeviceNumber(const QString &place);

} // namespace serial

// What the system says of the USB adapter behind a serial node: the same adapter keeps it
// whatever node it is given when plugged back in.
struct UsbIdentity
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString serialNumber; // empty for the many adapters that have none
    QString busPlace; // the socket it is plugged into (serial::busPlace)
    int plugging = 0; // the bus's number for it, new each time it is plugged in; 0: unknown

    // Same maker and model, and the same serial number; by its socket when either has none.
    // Plugged in again, it is still the same adapter.
    bool isSameAdapter(const UsbIdentity &other) const;
};

// One serial device as the system describes it at one moment.
struct DeviceDescription
{
    QString path; // as named: a node, or a link to one
    QString node; // the node the path leads to; empty when it leads nowhere
    quint64 number = 0; // the device number behind the node (serial::deviceNumber)
    bool usable = false; // this process may read and write it
    std::optional<UsbIdentity> usb; // none for a built-in port or a pseudo-terminal
    bool pseudoTerminal = false; // serial::isPseudoTerminal
    QString link; // the link that path is, as serial::linkIdentity tells it; empty for none

    bool exists() const { return !node.isEmpty(); }
};

// The system's view of serial devices, asked by the port when it opens and by the watch for a
// lost device. Tests stand in for the system with functions of their own.
struct DeviceSurvey
{
    // The device a path leads to now.
    std::function<DeviceDescription(const QString &path)> describe;
    // Every serial device the system lists now (a pseudo-terminal is not listed).
    std::function<QList<DeviceDescription>()> listAll;

    // The system's list of ports, its device nodes and its device tree.
    static DeviceSurvey system();
};
