#pragma once

#include <QFile>
#include <QString>

#include <optional>

// What the files a program writes are, as far as a write needs to know: a file to replace whole,
// or a node (a device, a FIFO, a terminal) to write into.
namespace files {

// Whether path names a file that a new one may replace: a regular file, or nothing yet. Not a
// device, a FIFO or a terminal (/dev/null made a file, a FIFO's reader left waiting), nor a name
// for a descriptor the program holds (/dev/stdout, /dev/fd/1), whose file a rename would take
// from under it.
bool isReplaceable(const QString &path);

// Opens file, its name set, in mode, a writing one, without waiting for a FIFO's reader: a FIFO
// that no program reads fails at once, with the reason, instead of holding the program in an
// open() that no signal ends. Nothing on success, else the system's reason.
std::optional<QString> openForWriting(QFile &file, QIODevice::OpenMode mode);

} // namespace files
