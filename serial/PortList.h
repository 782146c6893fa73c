#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace serial {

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

} // namespace serial
