// Where the system has no FIFOs in the file system and no names for descriptors.
#include "files/Opening.h"

#include <QFileInfo>

namespace files {

bool isReplaceable(const QString &path)
{
    const QFileInfo target(path);
    return !target.exists() || target.isFile();
}

std::optional<QString> openForWriting(QFile &file, QIODevice::OpenMode mode)
{
    if (file.open(mode))
        return std::nullopt;
    return file.errorString();
}

} // namespace files
