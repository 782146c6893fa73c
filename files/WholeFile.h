#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFileDevice;

// Files the programs write for someone to keep (a report, a picture, a saved log, the settings)
// are written whole or not at all: a disk that fills half-way must not leave half a file where
// a good one was.
namespace files {

// Where the new bytes go when the file's folder takes no new file.
enum class Fallback {
    None, // the write fails
    InPlace, // the file itself is written over, and its earlier bytes put back if that fails
};

// Writes every byte to an unbuffered file; nothing when all went, else the system's reason. A
// write that goes only part of the way (a disk that fills in the middle of it) is tried again
// with the rest, so that the one that fails says why instead of "Unknown error".
std::optional<QString> writeAll(QFileDevice &file, const QByteArray &bytes);

// Writes bytes to path: into a new file beside it, renamed over path once every byte is written
// and flushed. When that fails, whatever was at path stays as it was and the new file is
// removed. A path that is no regular file (/dev/null, a FIFO, /dev/stdout) is written into
// instead. Nothing on success, else the system's reason ("No space left on device").
std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes,
                                  Fallback fallback = Fallback::None);

} // namespace files
