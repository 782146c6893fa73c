#include "files/WholeFile.h"

#include "files/Opening.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace files {

// The device must be unbuffered: Qt's buffered writes report a failure only when the buffer
// is flushed at close, too late to be seen.
std::optional<QString> writeAll(QFileDevice &file, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return file.errorString();
        done += written;
    }
    return std::nullopt;
}

namespace {

// Where no new file can be made beside it (a shared installation whose folder only an
// administrator may change), the file is written over; if that fails part-way, what it held
// goes back, so that it is not left cut short.
std::optional<QString> writeInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return file.errorString();
    const QByteArray earlier = file.readAll();
    std::optional<QString> failed = [&]() -> std::optional<QString> {
        if (!file.seek(0) || !file.resize(0))
            return file.errorString();
        return writeAll(file, bytes);
    }();
    if (failed && file.seek(0) && file.resize(0))
        writeAll(file, earlier);
    return failed;
}

// A device, a FIFO or a terminal takes the bytes as they come: it has no earlier whole to keep.
std::optional<QString> writeInto(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (std::optional<QString> reason
        = openForWriting(file, QIODevice::WriteOnly | QIODevice::Unbuffered))
        return reason;
    return writeAll(file, bytes);
}

} // namespace

std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes, Fallback fallback)
{
    if (!isReplaceable(path))
        return writeInto(path, bytes);
    const QFileInfo target(path);
    if (fallback == Fallback::InPlace && target.isFile() && target.isWritable()
        && !QFileInfo(target.absolutePath()).isWritable())
        return writeInPlace(path, bytes);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (std::optional<QString> reason = writeAll(file, bytes)) {
        file.cancelWriting();
        file.commit(); // which removes the new file
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace files
