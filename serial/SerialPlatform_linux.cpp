// The port's system calls on Linux: the driver's queues, flock, /dev/serial/by-id, sysfs, poll
// with an eventfd.
#include "serial/SerialPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

QString systemPortName(int number)
{
    // The first serial port is COM1 to its users and ttyS0 to the system.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

qsizetype writeNow(qintptr handle, const char *bytes, qsizetype size)
{
    const ssize_t n = ::write(int(handle), bytes, size_t(size));
    return n > 0 ? qsizetype(n) : 0;
}

qint64 pendingInDriver(qintptr handle)
{
    int inDriver = 0;
    return ::ioctl(int(handle), TIOCOUTQ, &inDriver) == 0 ? inDriver : 0;
}

qint64 receivedInDriver(qintptr handle)
{
    int inDriver = 0;
    return ::ioctl(int(handle), FIONREAD, &inDriver) == 0 ? inDriver : 0;
}

void drainDriver(qintptr handle)
{
    while (::tcdrain(int(handle)) != 0 && errno == EINTR) { }
}

bool lockExclusively(qintptr handle)
{
    int result = 0;
    do {
        result = ::flock(int(handle), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

QString stableDevicePath(const QString &device, const QString &byIdFolder)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return device;
    const QFileInfoList links
        = QDir(byIdFolder)
              .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    }
    return device;
}

QString deviceNode(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool isUsable(const QString &node)
{
    const QFileInfo file(node);
    return file.isReadable() && file.isWritable();
}

quint64 deviceNumber(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return S_ISCHR(info.st_mode) ? quint64(info.st_rdev) : 0;
}

QString busPlace(const QString &node)
{
    const QString name = QFileInfo(node).fileName();
    if (name.isEmpty())
        return {};
    QString place
        = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(name)).canonicalFilePath();
    // A USB serial driver names the port's own entry after the node, below the interface: the
    // interface is the place.
    if (QFileInfo(place).fileName() == name)
        place = QFileInfo(place).path();
    return place;
}

int usbDeviceNumber(const QString &place)
{
    if (place.isEmpty())
        return 0;
    // The interface's folder lies in the device's, which holds the number.
    QFile number(QFileInfo(place).path() + QStringLiteral("/devnum"));
    if (!number.open(QIODevice::ReadOnly))
        return 0;
    return number.readAll().trimmed().toInt();
}

class BlockingLine::Private
{
public:
    Wait waitFor(short events, int timeoutMs);

    int handle = -1;
    int wake = -1; // an eventfd
};

BlockingLine::BlockingLine(qintptr handle)
    : d(std::make_unique<Private>())
{
    d->handle = int(handle);
    d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

BlockingLine::~BlockingLine()
{
    if (d->wake >= 0)
        ::close(d->wake);
}

bool BlockingLine::isAvailable() const
{
    return d->wake >= 0;
}

BlockingLine::Wait BlockingLine::waitReadable(std::optional<std::chrono::milliseconds> timeout)
{
    return d->waitFor(POLLIN, timeout ? int(qMax<qint64>(0, timeout->count())) : -1);
}

BlockingLine::Wait BlockingLine::waitWritable(std::chrono::milliseconds timeout)
{
    return d->waitFor(POLLOUT, int(qMax<qint64>(0, timeout.count())));
}

BlockingLine::Wait BlockingLine::Private::waitFor(short events, int timeoutMs)
{
    pollfd fds[2] = {{handle, events, 0}, {wake, POLLIN, 0}};
    int n = 0;
    do {
        n = ::poll(fds, 2, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Wait::Broken;
    if (fds[1].revents & POLLIN) {
        eventfd_t count = 0;
        ::eventfd_read(wake, &count);
        return Wait::Woken;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return Wait::Broken;
    return fds[0].revents & events ? Wait::Ready : Wait::TimedOut;
}

std::optional<QByteArray> BlockingLine::readAvailable()
{
    char buffer[kReadSize];
    ssize_t n = 0;
    do {
        n = ::read(d->handle, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return QByteArray(buffer, n);
    // A terminal read with nothing there ends at once with 0 (QSerialPort sets VMIN and VTIME
    // to 0); a device that went away says EIO.
    if (n == 0 || errno == EAGAIN)
        return QByteArray();
    return std::nullopt;
}

qsizetype BlockingLine::writeSome(const char *bytes, qsizetype size)
{
    ssize_t n = 0;
    do {
        n = ::write(d->handle, bytes, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return n;
    return errno == EAGAIN ? 0 : -1;
}

void BlockingLine::wake()
{
    ::eventfd_write(d->wake, 1);
}

// Waits here only poll: whatever was not read is still with the driver.
QByteArray BlockingLine::takeUnread()
{
    return {};
}

} // namespace serial
