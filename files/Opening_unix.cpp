// The kind of a node and an open that does not wait, from the system's own calls.
#include "files/Opening.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// /dev/stdout, /dev/fd/N and /proc/self/fd/N lead to whatever the descriptor holds, a regular file
// included; their chain of links goes through /proc, or they are in it.
bool namesADescriptor(const QString &path)
{
    QFileInfo at(path);
    for (int depth = 0; depth < 40; ++depth) {
        const QString absolute = at.absoluteFilePath();
        if (absolute.startsWith(u"/proc/") || absolute.startsWith(u"/dev/fd/"))
            return true;
        if (!at.isSymLink())
            return false;
        at.setFile(at.symLinkTarget());
    }
    return false;
}

} // namespace

bool isReplaceable(const QString &path)
{
    const QFileInfo target(path);
    if (!target.exists())
        return true;
    return target.isFile() && !namesADescriptor(path);
}

std::optional<QString> openForWriting(QFile &file, QIODevice::OpenMode mode)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        if (file.open(mode))
            return std::nullopt;
        return file.errorString();
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENXIO ? QStringLiteral("no program reads the FIFO")
                              : QString::fromLocal8Bit(std::strerror(errno));
    // Writes wait for a slow reader, as into any pipe.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A FIFO has no end to append at: Qt would fail to seek there.
    if (!file.open(fd, mode & ~QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace files
