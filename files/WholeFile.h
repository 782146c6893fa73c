#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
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
std::optional<QString> writeAll(QFileDevice &file, QByteArrayView bytes);

// Writes bytes to path: into a new file beside it, renamed over path once every byte is written
// and flushed. When that fails, whatever was at path stays as it was and the new file is
// removed. A path that is no regular file (/dev/null, a FIFO, /dev/stdout) is written into
// instead. Nothing on success, else the system's reason ("No space left on device").
std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes,
                                  Fallback fallback = Fallback::None);

// A piece of a file being made; false once the file cannot take it, after which no more need
// come.
using Piece = std::function<bool(QByteArrayView bytes)>;
// Makes a file a piece at a time through write; its own reason when it could not.
using Maker = std::function<std::optional<QString>(const Piece &write)>;
// The same for a file too big to be made whole in memory first (the report of a long run):
// make's failure, or the file's, leaves whatever was at path as it was.
std::optional<QString> writeWhole(const QString &path, const Maker &make);

} // namespace files
