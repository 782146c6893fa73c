// Devices as a Unix system knows them: Qt Serial Port's list, the nodes in /dev and their numbers,
// udev's /dev/serial/by-id links and the sysfs device tree (absent elsewhere than Linux, where
// each answer falls back on "cannot tell").
#include "serial/DeviceIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <sys/stat.h>

namespace serial {

QString systemPortName(int number)
{
    // The first serial port is COM1 to its users and ttyS0 to the system.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

QList<ListedPort> listPorts()
{
    QList<ListedPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        ListedPort port{info.systemLocation(), info.description(), info.manufacturer(),
                        info.serialNumber(),   std::nullopt,       std::nullopt};
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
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

bool isPseudoTerminal(const QString &node)
{
    // Where Linux and the BSDs keep their pseudo-terminals' slave ends.
    return node.startsWith(QStringLiteral("/dev/pts/"));
}

QString linkIdentity(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return {};
    // A file system may give a link made anew the number of the one it replaced, and a coarse
    // clock the same moment; what it leads to tells the rest.
    return QStringLiteral("%1:%2:%3.%4 %5")
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino))
        .arg(qint64(info.st_ctim.tv_sec))
        .arg(qint64(info.st_ctim.tv_nsec))
        .arg(QFileInfo(path).symLinkTarget());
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

} // namespace serial
