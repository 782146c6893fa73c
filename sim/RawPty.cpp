/*
 * Opens a pseudo-terminal pair, sets the slave raw at 19200 baud and the master non-blocking, and
 * notes the slave's path, which linkDevice() can offer under a name of the caller's choosing.
 */
#include "sim/RawPty.h"

#include <QFile>

#include <stdexcept>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

RawPty openRawPty()
{
    RawPty pty;
    if (::openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw from the start: an echoing line discipline would hand our own replies back to us.
    termios tio{};
    ::tcgetattr(pty.slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(pty.slave, TCSANOW, &tio);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    pty.devicePath = QString::fromLocal8Bit(::ttyname(pty.slave));
    return pty;
}

void linkDevice(const QString &devicePath, const QString &linkPath)
{
    // QFile::link does not replace an existing name, so the old one goes first; finding none there
    // is no error.
    QFile::remove(linkPath);
    if (!QFile::link(devicePath, linkPath))
        throw std::runtime_error("cannot make the link " + linkPath.toStdString());
}
