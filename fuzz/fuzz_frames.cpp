// The frame reader, asked to skip at most a few bytes at a time: the frames and the bytes skipped
// between them give back the file up to its end-of-file mark, every frame is one STX..ETX run (only
// the last may lack its ETX), and no STX is ever skipped.

#include "printer/FormatFile.h"
#include "printer/Protocol.h"

#include <QBuffer>

#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype mark = input.indexOf(printer::kEndOfFile);
    const QByteArray file = mark < 0 ? input : input.left(mark);

    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    printer::FormatFrameReader reader(buffer);
    QByteArray rebuilt;
    qint64 end = 0;
    bool unterminated = false;
    // A small skip budget, so that giving up between frames and going on is exercised too.
    const qint64 budget = size > 0 ? 1 + data[0] % 16 : 1;
    while (!reader.atEnd()) {
        const auto frame = reader.next(budget);
        if (!frame)
            continue;
        check(!unterminated); // only the last frame may lack its ETX
        const qint64 start = reader.position() - frame->size();
        const QByteArray skipped = input.mid(end, start - end);
        check(!skipped.contains(printer::kStx));
        check(frame->startsWith(printer::kStx));
        check(!frame->left(frame->size() - 1).contains(printer::kEtx) || frame->size() == 1);
        check(!frame->contains(printer::kEndOfFile));
        unterminated = !frame->endsWith(printer::kEtx) || frame->size() == 1;
        rebuilt += skipped + *frame;
        end = reader.position();
    }
    check(!reader.next());
    const QByteArray tail = file.mid(rebuilt.size());
    check(!tail.contains(printer::kStx));
    rebuilt += tail;
    check(rebuilt == file);
    return 0;
}
