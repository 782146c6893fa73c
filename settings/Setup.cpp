/*
 * Carries the operator's choices, the window places and the report names between their structs and
 * an IniFile. Setup reads against a default-constructed copy of itself, so a missing key yields
 * the struct's own default. Printer settings travel by index: entry i of printerSettings belongs
 * to row i of kPrinterSettings, for reading and writing alike. Window bytes are kept as base64,
 * since a value has to fit on one line of text. Each key is a write of its own, so a SettingsError
 * halfway leaves the earlier keys written.
 */
#include "settings/Setup.h"

#include "settings/IniFile.h"
#include "settings/PrinterSettings.h"

#include <QSysInfo>

namespace settings {

namespace {

constexpr auto kSetup = u"Setup";
constexpr auto kMonitor = u"Monitor";
constexpr auto kWindow = u"Window";
constexpr auto kGeometry = u"Geometry";
constexpr auto kReports = u"Reports";

// A missing key gives empty bytes, which Places takes as never saved.
QByteArray geometry(const IniFile &ini, QStringView section)
{
    return QByteArray::fromBase64(ini.readString(section, kGeometry, {}).toLatin1());
}

} // namespace

QStringList Setup::printerDefaults()
{
    QStringList values;
    for (const PrinterSetting &setting : kPrinterSettings)
        values.append(QString::fromLatin1(setting.byDefault));
    return values;
}

Setup Setup::read(const IniFile &ini)
{
    const Setup defaults;
    Setup setup;
    setup.port = ini.readInteger(kSetup, u"Port", defaults.port);
    setup.baud = ini.readInteger(kSetup, u"Baud", defaults.baud);
    setup.formatFile = ini.readString(kSetup, u"FormatFile", defaults.formatFile);
    // A row kept as a number is held in plain decimal: "$1" in the file becomes "1" here, and the
    // next write() stores that.
    for (qsizetype i = 0; i < setup.printerSettings.size(); ++i) {
        const PrinterSetting &setting = kPrinterSettings[i];
        // A number the way Windows reads one ("0x1", "$1", digits before letters).
        setup.printerSettings[i] = setting.keptAsNumber()
            ? QString::number(
                ini.readInteger(kSetup, setting.key, defaults.printerSettings[i].toInt()))
            : ini.readString(kSetup, setting.key, defaults.printerSettings[i]);
    }
    return setup;
}

void Setup::write(IniFile &ini) const
{
    ini.writeInteger(kSetup, u"Port", port);
    ini.writeInteger(kSetup, u"Baud", baud);
    ini.writeString(kSetup, u"FormatFile", formatFile);
    // Last row first: the order new files have always had, so that a bench that compares its
    // file with a kept copy sees no difference.
    for (qsizetype i = printerSettings.size() - 1; i >= 0; --i)
        ini.writeString(kSetup, kPrinterSettings[i].key, printerSettings[i]);
}

Places Places::read(const IniFile &ini)
{
    Places places;
    places.window = geometry(ini, kWindow);
    places.monitor = geometry(ini, kMonitor);
    // Only 1 counts as open; 0, 2 or a missing key mean closed.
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

QString Reports::stationNamed(const QString &name)
{
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

Reports Reports::read(const IniFile &ini)
{
    // Filled by position, so the order must follow the declaration: folder, then station.
    return {ini.readString(kReports, u"Folder", {}), ini.readString(kReports, u"Station", {})};
}

} // namespace settings
