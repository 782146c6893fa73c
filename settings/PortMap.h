#pragma once

#include <QString>

#include <functional>

// The [Ports] section of a settings file: which device each COM number opens.
namespace settings {

// COMn's device from the key COMn of [Ports], read when asked (so an edit takes effect at the
// next Connect); empty when the file has no such entry.
std::function<QString(int comNumber)> portMap(const QString &iniPath);

} // namespace settings
