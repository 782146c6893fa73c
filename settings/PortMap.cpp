#include "settings/PortMap.h"

#include "settings/IniFile.h"

namespace settings {

std::function<QString(int)> portMap(const QString &iniPath)
{
    return [iniPath](int comNumber) {
        return IniFile(iniPath).readString(u"Ports", QStringLiteral("COM%1").arg(comNumber),
                                           QString());
    };
}

} // namespace settings
