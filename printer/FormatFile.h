#pragma once

#include <QByteArray>

#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

class QFile;
class QIODevice;
class QString;

namespace printer {

// A format file that cannot be read, or a frame that cannot be sent; what() is the text the
// operator is shown.
class FormatFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kEndOfFile = 0x1A; // Ctrl+Z

// Reads the frames of a label-format file as they are sent: a frame runs from an STX up to and
// including the next ETX, exactly as read; bytes outside frames are skipped; Ctrl+Z or the
// physical end ends the file, and a frame cut short by it is still a frame, without ETX. The
// file is streamed in blocks, so its size does not matter.
class FormatFrameReader
{
public:
    // A frame longer than maxFrame throws FormatFileError rather than growing without bound.
    explicit FormatFrameReader(QIODevice &file,
                               qsizetype maxFrame = std::numeric_limits<qsizetype>::max());

    // The next frame, or nothing at the end of the file. Throws FormatFileError on a read error.
    // With skipAtMost, it also gives up, with nothing and atEnd() false, after skipping that
    // many bytes between frames, so that a caller can let events through on a long gap.
    std::optional<QByteArray> next(qint64 skipAtMost = std::numeric_limits<qint64>::max());
    bool atEnd() const { return m_ended; }

    // Bytes of the file consumed so far; the end-of-file mark does not count.
    qint64 position() const { return m_position; }
    // Where a Ctrl+Z ended the file; none while it has not, or when the physical end did.
    std::optional<qint64> endMark() const { return m_endMark; }

private:
    bool refill(); // false at the physical end
    int get(); // the next byte, or -1 at the physical end
    bool skipBetweenFrames(qint64 atMost);
    void end(int lastByte);

    QIODevice &m_file;
    qsizetype m_maxFrame;
    QByteArray m_block;
    qsizetype m_at = 0;
    qint64 m_position = 0;
    bool m_ended = false;
    std::optional<qint64> m_endMark;
};

// What a Ctrl+Z leaves unread: the bytes after it and the frames they hold (read as frames are,
// Ctrl+Z or not), nothing but bytes when the rest was too long to look into.
struct EndMark
{
    qint64 offset = 0;
    qint64 bytesAfter = 0;
    std::optional<qint64> framesAfter;
};

// The Ctrl+Z at offset of file and what follows it. The frames after it are counted up to
// countAtMost bytes of the rest; a read error leaves them uncounted. Moves the file's position.
EndMark endMarkOf(QIODevice &file, qint64 offset,
                  qint64 countAtMost = std::numeric_limits<qint64>::max());

// What tells that a file has changed since it was opened: its size and the time of its last
// change, from the open file itself where the system can tell (a file renamed over it is not it).
struct FileStamp
{
    qint64 size = -1;
    qint64 changedNs = -1;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
FileStamp stampOf(QFile &file);

// How many frames the file holds, read from its start; nothing when it cannot be read.
std::optional<int> countFrames(QIODevice &file);

// Opens a format file for reading only, letting others read it too. Refuses what is not a
// regular file (a FIFO would block the program) and a file that another program holds open
// for writing, where the system can tell (a read lease is refused then; it cannot be asked
// for a file of another user). Throws FormatFileError.
std::unique_ptr<QFile> openFormatFile(const QString &path);
// The error of a format file that does not open, and why, for openFormatFile of each system.
FormatFileError openFormatFileError(const QString &path, const QString &why);

} // namespace printer
