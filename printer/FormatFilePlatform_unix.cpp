#include "printer/FormatFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the frame reader needs more of the system than Qt offers: refusing a FIFO before it can
// block and a file another program is writing, and asking the open file itself (not whatever
// has its name now) whether it changed.
namespace printer {

std::unique_ptr<QFile> openFormatFile(const QString &path)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw openFormatFileError(path, QString::fromLocal8Bit(std::strerror(errno)));
    const auto refuse = [&](const QString &why) {
        ::close(fd);
        return openFormatFileError(path, why);
    };
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw refuse(QStringLiteral("it is not a regular file"));
#ifdef F_SETLEASE
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else if (errno == EAGAIN)
        throw refuse(QStringLiteral("another program has it open for writing"));
#endif
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw openFormatFileError(path, file->errorString());
    }
    return file;
}

FileStamp stampOf(QFile &file)
{
    struct stat info
    {
    };
    if (::fstat(file.handle(), &info) != 0)
        return {};
    return {qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

} // namespace printer
