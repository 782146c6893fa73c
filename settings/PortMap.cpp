/*
 * Keeps each COM number's device under a key such as COM3, building a fresh IniFile for every
 * lookup and every change; the returned function holds its own copy of the path.
 */
#include "settings/PortMap.h"

#include "settings/IniFile.h"

namespace settings {

namespace {

constexpr auto kPorts = u"Ports";

QString keyOf(int comNumber)
{
    return QStringLiteral("COM%1").arg(comNumber);
}

} // namespace

std::function<QString(int)> portMap(const QString &iniPath)
{
    return [iniPath](int comNumber) {
        return IniFile(iniPath).readString(kPorts, keyOf(comNumber), QString());
    };
}

void setPortDevice(const QString &iniPath, int comNumber, const QString &device)
{
    IniFile(iniPath).writeString(kPorts, keyOf(comNumber), device);
}

} // namespace settings
