#include "files/WholeFile.h"

#include "files/Opening.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace files {

// The device must be unbuffered: Qt's buffered writes report a failure only when the buffer
// is flushed at close, too late to be seen.
std::optional<QString> writeAll(QFileDevice &file, QByteArrayView bytes)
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

// The pieces of make written to file as they come; the first failure, the file's or make's own.
std::optional<QString> writePieces(QFileDevice &file, const Maker &make)
{
    std::optional<QString> reason;
    std::optional<QString> unmade = make([&](QByteArrayView bytes) {
        if (!reason)
            reason = writeAll(file, bytes);
        return !reason;
    });
    return reason ? reason : unmade;
}

} // namespace

std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes, Fallback fallback)
{
    const QFileInfo target(path);
    if (fallback == Fallback::InPlace && isReplaceable(path) && target.isFile()
        && target.isWritable() && !QFileInfo(target.absolutePath()).isWritable())
        return writeInPlace(path, bytes);
    return writeWhole(path, [&bytes](const Piece &write) -> std::optional<QString> {
        write(bytes);
        return std::nullopt;
    });
}

std::optional<QString> writeWhole(const QString &path, const Maker &make)
{
    // A device, a FIFO or a terminal takes the bytes as they come: it has no earlier whole to
    // keep.
    if (!isReplaceable(path)) {
        QFile file(path);
        if (std::optional<QString> reason
            = openForWriting(file, QIODevice::WriteOnly | QIODevice::Unbuffered))
            return reason;
        return writePieces(file, make);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (std::optional<QString> reason = writePieces(file, make)) {
        file.cancelWriting();
        file.commit(); // which removes the new file
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace files
