/*
 * Cuts a label-format byte stream into frames, and counts frames without keeping them. The reader
 * holds one block and a place in it; that place and the file position must advance together.
 * next() skips to a frame, then gathers it across as many blocks as it spans, and once the end is
 * met later calls give nothing. The count past an end mark has its own loop, since the reader
 * would stop at another mark.
 */
#include "printer/FormatFile.h"

#include "printer/Protocol.h"

#include <QFile>
#include <QIODevice>

#include <cstring>

namespace printer {

namespace {

constexpr qint64 kBlockSize = qint64(64) * 1024;

} // namespace

FormatFrameReader::FormatFrameReader(QIODevice &file, qsizetype maxFrame)
    : m_file(file)
    , m_maxFrame(maxFrame)
{ }

// Reads only when the block is used up, so no unread byte is overwritten. Pointers into m_block
// must be taken again after it.
bool FormatFrameReader::refill()
{
    if (m_at < m_block.size())
        return true;
    m_block.resize(kBlockSize);
    const qint64 n = m_file.read(m_block.data(), kBlockSize);
    if (n < 0)
        throw FormatFileError(
            ("Cannot read the format file: " + m_file.errorString()).toStdString());
    m_block.resize(n);
    m_at = 0;
    return n > 0;
}

int FormatFrameReader::get()
{
    if (!refill())
        return -1;
    ++m_position;
    return quint8(m_block[m_at++]);
}

// Skips towards the next STX or end-of-file mark a block at a time (the bytes between frames
// can be most of a large file), at most atMost bytes; true once it stands on one or at the end.
bool FormatFrameReader::skipBetweenFrames(qint64 atMost)
{
    // The default atMost is the largest qint64, so adding it to a position of even 1 would
    // overflow; the stop is capped instead.
    const qint64 stop = m_position > std::numeric_limits<qint64>::max() - atMost
        ? std::numeric_limits<qint64>::max()
        : m_position + atMost;
    while (refill()) {
        if (m_position >= stop)
            return false;
        const char *from = m_block.constData() + m_at;
        const size_t left = size_t(m_block.size() - m_at);
        const void *stx = std::memchr(from, kStx, left);
        const size_t toStx = stx ? size_t(static_cast<const char *>(stx) - from) : left;
        // The mark is sought only before the STX, so the earlier of the two wins. With neither,
        // skip equals left and the next block is read.
        const void *mark = std::memchr(from, kEndOfFile, toStx);
        const size_t skip = mark ? size_t(static_cast<const char *>(mark) - from) : toStx;
        m_at += qsizetype(skip);
        m_position += qint64(skip);
        if (skip < left)
            return true;
    }
    return true;
}

// The end-of-file mark is not part of the file: position() stops before it.
void FormatFrameReader::end(int lastByte)
{
    m_ended = true;
    if (lastByte == kEndOfFile) {
        // get() has already counted the mark: for one at offset 100 the position is 101 here and
        // goes back to 100.
        --m_position;
        m_endMark = m_position;
    }
}

std::optional<QByteArray> FormatFrameReader::next(qint64 skipAtMost)
{
    if (m_ended || !skipBetweenFrames(skipAtMost))
        return std::nullopt;
    int byte = get();
    if (byte != kStx) {
        end(byte);
        return std::nullopt;
    }

    // The frame is taken a block's span at a time, up to its ETX or the file's end.
    QByteArray frame(1, kStx);
    for (;;) {
        if (!refill()) {
            end(-1);
            break;
        }
        const char *from = m_block.constData() + m_at;
        const size_t left = size_t(m_block.size() - m_at);
        const void *etx = std::memchr(from, kEtx, left);
        // The + 1 takes the ETX into the frame. With A, B, ETX, Ctrl+Z left, toEnd is 3, so the
        // mark waits for the next call.
        const size_t toEnd = etx ? size_t(static_cast<const char *>(etx) - from) + 1 : left;
        const void *mark = std::memchr(from, kEndOfFile, toEnd);
        const size_t span = mark ? size_t(static_cast<const char *>(mark) - from) : toEnd;
        // The STX counts towards the limit: with a limit of 4, STX A B ETX leaves 4 - 1 = 3 for a
        // span of 3 and passes.
        if (qsizetype(span) > m_maxFrame - frame.size())
            throw FormatFileError(QStringLiteral("A frame of the format file is longer than the "
                                                 "%1 bytes the output queue holds")
                                      .arg(m_maxFrame)
                                      .toStdString());
        frame.append(from, qsizetype(span));
        m_at += qsizetype(span);
        m_position += qint64(span);
        if (mark) {
            get(); // the mark itself, which end() takes back out of position()
            end(kEndOfFile);
            break;
        }
        if (etx)
            break;
    }
    return frame;
}

std::optional<int> countFrames(QIODevice &file)
{
    if (!file.seek(0))
        return std::nullopt;
    try {
        FormatFrameReader reader(file);
        int frames = 0;
        while (reader.next())
            ++frames;
        return frames;
    } catch (const FormatFileError &) {
        return std::nullopt;
    }
}

EndMark endMarkOf(QIODevice &file, qint64 offset, qint64 countAtMost)
{
    EndMark mark{offset, qMax<qint64>(0, file.size() - offset - 1), std::nullopt};
    if (mark.bytesAfter > countAtMost || !file.seek(offset + 1))
        return mark;
    QByteArray block(kBlockSize, Qt::Uninitialized);
    qint64 frames = 0;
    bool inFrame = false;
    for (;;) {
        const qint64 n = file.read(block.data(), kBlockSize);
        if (n < 0)
            return mark;
        if (n == 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            const char byte = block[i];
            // Counted at its STX, so a frame without an ETX counts too, and an STX inside a frame
            // starts no new one. inFrame outlives the block, so a frame across two blocks counts
            // once.
            if (!inFrame && byte == kStx) {
                inFrame = true;
                ++frames;
            } else if (inFrame && byte == kEtx) {
                inFrame = false;
            }
        }
    }
    mark.framesAfter = frames;
    return mark;
}

FormatFileError openFormatFileError(const QString &path, const QString &why)
{
    return FormatFileError(
        QStringLiteral("Cannot open the format file %1: %2").arg(path, why).toStdString());
}

} // namespace printer
