// Devices as Windows knows them: COM names, which stay with their adapter, and the ports that the
// Ports class of the device manager lists with what it knows of each (a USB adapter's maker, model
// and serial number), beside any other COM name the system has (a port of the registry's
// SERIALCOMM map or a DOS device name only, as Wine's mapped ports).
#include "serial/DeviceIdentity.h"

#include <QMap>
#include <QRegularExpression>

#include <windows.h>
#include <setupapi.h>

#include <vector>

namespace serial {

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: serial and parallel ports.
constexpr GUID kPortsClass
    = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

bool isComName(const QString &name)
{
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]*$"),
                                        QRegularExpression::CaseInsensitiveOption);
    return com.match(name).hasMatch();
}

QString registryText(HKEY key, const wchar_t *value)
{
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE *>(text), &size)
            != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(text);
}

QString deviceProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t text[512] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE *>(text),
                                           sizeof text - sizeof(wchar_t), nullptr))
        return {};
    return QString::fromWCharArray(text);
}

// "USB\VID_0403&PID_6001\A600ABCD", or an FTDI driver's "FTDIBUS\VID_0403+PID_6001+A600ABCDA\0000":
// maker, model and serial number. A USB instance whose last part holds '&' was numbered by
// Windows for want of a serial number.
void readUsbIdentity(const QString &instance, ListedPort &port)
{
    static const QRegularExpression usb(
        QStringLiteral("VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})(?:[+\\\\]([^\\\\]+))?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = usb.match(instance);
    if (!match.hasMatch())
        return;
    port.vendorId = quint16(match.captured(1).toUInt(nullptr, 16));
    port.productId = quint16(match.captured(2).toUInt(nullptr, 16));
    const QString serial = match.captured(3);
    if (!serial.contains(u'&'))
        port.serialNumber = serial;
}

void addDeviceManagerPorts(QMap<int, ListedPort> &ports)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key
            = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString name = registryText(key, L"PortName");
        RegCloseKey(key);
        if (!isComName(name))
            continue; // a printer port
        ListedPort port{name.toUpper(),
                        deviceProperty(set, device, SPDRP_FRIENDLYNAME),
                        deviceProperty(set, device, SPDRP_MFG),
                        {},
                        std::nullopt,
                        std::nullopt};
        if (port.description.isEmpty())
            port.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, DWORD(std::size(instance)),
                                        nullptr))
            readUsbIdentity(QString::fromWCharArray(instance), port);
        ports.insert(name.mid(3).toInt(), port);
    }
    SetupDiDestroyDeviceInfoList(set);
}

void addComName(QMap<int, ListedPort> &ports, const QString &name)
{
    if (isComName(name) && !ports.contains(name.mid(3).toInt()))
        ports.insert(name.mid(3).toInt(), ListedPort{name.toUpper(), {}, {}, {}, {}, {}});
}

void addSerialCommMap(QMap<int, ListedPort> &ports)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key)
        != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256] = {};
        DWORD valueSize = DWORD(std::size(value));
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, i, value, &valueSize, nullptr, &type, reinterpret_cast<BYTE *>(data),
                          &dataSize)
            != ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            addComName(ports, QString::fromWCharArray(data));
    }
    RegCloseKey(key);
}

void addDosDevices(QMap<int, ListedPort> &ports)
{
    std::vector<wchar_t> names(1 << 16);
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), DWORD(names.size()));
    for (const wchar_t *name = names.data(); name < names.data() + length && *name;
         name += wcslen(name) + 1)
        addComName(ports, QString::fromWCharArray(name));
}

// "COM7" for "COM7" and "\\.\COM7".
QString comName(const QString &path)
{
    return path.startsWith(u"\\\\.\\") ? path.mid(4) : path;
}

} // namespace

QString systemPortName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

// A COM name stays with its adapter: Windows gives the same adapter the same number.
QString stableDevicePath(const QString &device, const QString &)
{
    return device;
}

QString deviceNode(const QString &path)
{
    const QString name = comName(path);
    if (name.isEmpty())
        return {};
    std::vector<wchar_t> target(1024);
    if (QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target.data(),
                        DWORD(target.size()))
        == 0)
        return {};
    return name;
}

// Windows tells only by opening it.
bool isUsable(const QString &)
{
    return true;
}

quint64 deviceNumber(const QString &)
{
    return 0;
}

// Windows has none a serial program opens.
bool isPseudoTerminal(const QString &)
{
    return false;
}

// A COM name is no link.
QString linkIdentity(const QString &)
{
    return {};
}

QString busPlace(const QString &)
{
    return {};
}

int usbDeviceNumber(const QString &)
{
    return 0;
}

QList<ListedPort> listPorts()
{
    QMap<int, ListedPort> ports; // in the order of their numbers
    addDeviceManagerPorts(ports);
    addSerialCommMap(ports);
    addDosDevices(ports);
    return ports.values();
}

} // namespace serial
