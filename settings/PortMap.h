#pragma once

#include <QString>

#include <functional>

// The [Ports] section of a settings file: which device each COM number opens.
namespace settings {

// COMn's device from the key COMn of [Ports], read when asked (so an edit takes effect at the
// next Connect); empty when the file has no such entry.
std::function<QString(int comNumber)> portMap(const QString &iniPath);

// From now on COMn opens device. The one place the program writes [Ports]; throws
// SettingsError when the file cannot be written.
void setPortDevice(const QString &iniPath, int comNumber, const QString &device);

} // namespace settings
