#include "files/Outputs.h"

#include "files/Opening.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace files {

namespace {

// Whether the folder of path takes a new file, found by making one there and removing it: only
// the system knows a full table of files, a read-only mount or a folder that is not there.
std::optional<QString> folderTakesAFile(const QString &path)
{
    const QFileInfo target(path);
    QTemporaryFile probe(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                         + QStringLiteral(".XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    return std::nullopt;
}

} // namespace

std::optional<QString> Outputs::claim(const QString &path, Kind kind)
{
    if (!isReplaceable(path)) {
        auto node = std::make_unique<QFile>(path);
        if (std::optional<QString> reason
            = openForWriting(*node, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return reason;
        m_held.push_back(std::move(node));
        return std::nullopt;
    }
    if (kind == Kind::Appended && QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return file.errorString();
        return std::nullopt;
    }
    return folderTakesAFile(path);
}

} // namespace files
