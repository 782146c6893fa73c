#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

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
