#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class IniFile;

// The keys of the settings file, their defaults and ranges, in one place for the window,
// labeller-cli and the tests.
namespace settings {

inline constexpr int kComPorts = 8; // COM1 to COM8
// The line's rate before anyone chose one: a settings file without a Baud key selects the first
// entry of the window's Baud Rate list, which is this rate, and labeller-cli opens at it unless
// told otherwise.
inline constexpr int kDefaultBaud = 19200;
// The window's rate when its Baud Rate list shows no entry, the settings file naming none of
// them (Baud=-1, or a number past the list's end).
inline constexpr int kUnselectedBaud = 9600;

// [Setup]: what the operator chose last time. The numbers are entries of the window's lists
// (-1 for none), which is how the file keeps them.
struct Setup
{
    int port = 0; // COM1
    int baud = 0; // the first of the list, kDefaultBaud
    QString formatFile;
    // Each of kPrinterSettings, in its order, as the file keeps it.
    QStringList printerSettings = printerDefaults();

    static QStringList printerDefaults();
    static Setup read(const IniFile &ini);
    // Every key, in the file's order; throws SettingsError.
    void write(IniFile &ini) const;
};

// [Monitor] and [Window]: where the windows were. Empty geometry: never saved.
struct Places
{
    QByteArray window;
    QByteArray monitor;
    bool monitorOpen = false;

    static Places read(const IniFile &ini);
    void writeWindow(IniFile &ini) const;
    void writeMonitor(IniFile &ini) const;
};

// [Reports]: where a station keeps each unit's reports, and the station's name in them. Read by
// labeller-cli and the window's station alike; nothing writes it but an administrator.
struct Reports
{
    QString folder; // empty: none unless asked for
    QString station; // empty: the machine's name

    static Reports read(const IniFile &ini);
    // The station's name in the reports: name, else the machine's.
    static QString stationNamed(const QString &name);
};

} // namespace settings
