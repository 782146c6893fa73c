#include "settings/Setup.h"

#include "settings/IniFile.h"

namespace settings {

namespace {

constexpr auto kSetup = u"Setup";
constexpr auto kMonitor = u"Monitor";
constexpr auto kWindow = u"Window";
constexpr auto kGeometry = u"Geometry";

QByteArray geometry(const IniFile &ini, QStringView section)
{
    return QByteArray::fromBase64(ini.readString(section, kGeometry, {}).toLatin1());
}

} // namespace

Setup Setup::read(const IniFile &ini)
{
    const Setup defaults;
    Setup setup;
    setup.port = ini.readInteger(kSetup, u"Port", defaults.port);
    setup.baud = ini.readInteger(kSetup, u"Baud", defaults.baud);
    setup.formatFile = ini.readString(kSetup, u"FormatFile", defaults.formatFile);
    setup.speed = ini.readInteger(kSetup, u"Speed", defaults.speed);
    setup.skip = ini.readString(kSetup, u"Skip", defaults.skip);
    return setup;
}

void Setup::write(IniFile &ini) const
{
    ini.writeInteger(kSetup, u"Port", port);
    ini.writeInteger(kSetup, u"Baud", baud);
    ini.writeString(kSetup, u"FormatFile", formatFile);
    ini.writeString(kSetup, u"Skip", skip);
    ini.writeInteger(kSetup, u"Speed", speed);
}

Places Places::read(const IniFile &ini)
{
    Places places;
    places.window = geometry(ini, kWindow);
    places.monitor = geometry(ini, kMonitor);
    places.monitorOpen = ini.readInteger(kMonitor, u"Open", 0) == 1;
    return places;
}

void Places::writeWindow(IniFile &ini) const
{
    ini.writeString(kWindow, kGeometry, QString::fromLatin1(window.toBase64()));
}

void Places::writeMonitor(IniFile &ini) const
{
    ini.writeInteger(kMonitor, u"Open", monitorOpen ? 1 : 0);
    ini.writeString(kMonitor, kGeometry, QString::fromLatin1(monitor.toBase64()));
}

} // namespace settings
