#include "printer/FormatFile.h"

#include <QFile>
#include <QFileInfo>

// Where the system offers no more than Qt: a file that is not a regular one is refused, and a
// file another program is writing cannot be told.
namespace printer {

std::unique_ptr<QFile> openFormatFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        throw openFormatFileError(path, QStringLiteral("it is not a regular file"));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw openFormatFileError(path, file->errorString());
    return file;
}

FileStamp stampOf(QFile &file)
{
    const QFileInfo info(file.fileName()); // a new one: nothing cached
    if (!info.exists())
        return {};
    return {info.size(),
            info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() * 1'000'000};
}

} // namespace printer
