// Elsewhere no descriptor-level calls: writes go through QSerialPort's buffer, and the blocking
// line is not available.
#include "serial/SerialPlatform.h"

#include <QFileInfo>

namespace serial {

QString systemPortName(int number)
{
    // The first serial port is COM1 to its users and ttyS0 to the system.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

qsizetype writeNow(qintptr, const char *, qsizetype)
{
    return 0;
}

qint64 pendingInDriver(qintptr)
{
    return 0;
}

qint64 receivedInDriver(qintptr)
{
    return 0;
}

void drainDriver(qintptr) { }

bool lockExclusively(qintptr)
{
    return true;
}

QString stableDevicePath(const QString &device, const QString &)
{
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

quint64 deviceNumber(const QString &)
{
    return 0;
}

QString busPlace(const QString &)
{
    return {};
}

int usbDeviceNumber(const QString &)
{
    return 0;
}

class BlockingLine::Private
{
};

BlockingLine::BlockingLine(qintptr) { }
BlockingLine::~BlockingLine() = default;

bool BlockingLine::isAvailable() const
{
    return false;
}

BlockingLine::Wait BlockingLine::waitReadable(std::optional<std::chrono::milliseconds>)
{
    return Wait::Broken;
}

BlockingLine::Wait BlockingLine::waitWritable(std::chrono::milliseconds)
{
    return Wait::Broken;
}

std::optional<QByteArray> BlockingLine::readAvailable()
{
    return std::nullopt;
}

qsizetype BlockingLine::writeSome(const char *, qsizetype)
{
    return -1;
}

void BlockingLine::wake() { }

QByteArray BlockingLine::takeUnread()
{
    return {};
}

} // namespace serial
