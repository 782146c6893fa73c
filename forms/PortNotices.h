#pragma once

#include <QString>

#include <exception>

// What the main window tells the operator about its port, beyond the port's own errors: a
// lost device that comes back or does not.
namespace portNotices {

// port: "COM 1", or none when no COM port was chosen.
QString lost(const QString &port, const QString &device);
// Another device has taken a lost one's path: opening it would talk to a stranger, so only the
// operator may.
QString differentDevice(const QString &device);
QString busy(const QString &device, const QString &reason);
QString gaveUp(const QString &device, const QString &reason);
// lostDownload: the words of a download the loss ended, which the return must not bury.
QString reconnected(const QString &device, bool autoPrintWasOn, const QString &lostDownload);

} // namespace portNotices
