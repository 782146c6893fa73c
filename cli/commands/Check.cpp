/*
 * Reads a format file from start to end, frame by frame, without touching a port, and keeps
 * running totals. The totals are then said and sent as an event, and only after that turned into
 * an exit code, so that a file that fails is still described. The row at the end ties the handler
 * to its command.
 */
#include "cli/commands/CommandRows.h"

#include "cli/Exit.h"
#include "cli/StepContext.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"

#include <QFile>

namespace {

// What the file holds, as the download would read it.
struct Frames
{
    qint64 count = 0;
    qint64 bytes = 0;
    qsizetype longest = 0;
    bool lastOpen = false; // the file ends inside a frame
};

// The reader gets the same size limit as in steps::checkFiles, so both judge a file alike. A file
// that cannot be opened or read arrives as an exception and ends as BadFile.
int checkFile(StepContext &context, const Step &step)
{
    const QString path = step.arguments.front();
    try {
        const std::unique_ptr<QFile> file = printer::openFormatFile(path);
        printer::FormatFrameReader reader(*file, TApdComPort::kOutputQueueSize);
        Frames frames;
        // No event loop runs here: Ctrl+C is seen through the flag, between frames and on long
        // stretches between them.
        for (;;) {
            std::optional<QByteArray> frame;
            if (!steps::nextFrame(reader, frame, [&context] { return context.isInterrupted(); }))
                return context.failWith(Exit::Interrupted,
                                        QStringLiteral("interrupted after %1 frames of %2")
                                            .arg(frames.count)
                                            .arg(path));
            if (!frame)
                break;
            // Frames of 120 and 80 bytes give a count of 2, 200 bytes and a longest of 120.
            ++frames.count;
            frames.bytes += frame->size();
            frames.longest = qMax(frames.longest, frame->size());
            // Overwritten by each frame, so after the loop it speaks of the last one; without any
            // frame it stays false.
            frames.lastOpen = !frame->endsWith(printer::kEtx);
        }
        context.say(QStringLiteral("%1: %2 frames, %3 bytes to send, the longest %4 bytes")
                        .arg(path)
                        .arg(frames.count)
                        .arg(frames.bytes)
                        .arg(frames.longest));
        if (frames.lastOpen)
            context.say(
                QStringLiteral("warning: the file ends inside frame %1, which goes without ETX")
                    .arg(frames.count));
        context.event("check",
                      {{QStringLiteral("frames"), frames.count},
                       {QStringLiteral("bytes"), frames.bytes},
                       {QStringLiteral("longest"), frames.longest},
                       {QStringLiteral("endsInsideFrame"), frames.lastOpen}});
        // Comes after the report, so an empty file also gets its "0 frames" line and its event.
        if (frames.count == 0)
            return context.failWith(
                Exit::BadFile,
                QStringLiteral("no frame (no STX) in %1; nothing would be sent").arg(path));
        // Without --strict an open last frame has only been warned about, and the step still
        // succeeds.
        if (frames.lastOpen && step.isSet(QStringLiteral("strict")))
            return context.failWith(Exit::BadFile,
                                    QStringLiteral("the last frame has no end (--strict)"));
        return Exit::Done;
    } catch (const printer::FormatFileError &error) {
        return context.failWith(Exit::BadFile, QString::fromUtf8(error.what()));
    }
}

} // namespace

CliCommand commands::check()
{
    return {QStringLiteral("check"),
            QStringLiteral("FILE.dwn"),
            {QStringLiteral("strict")},
            QStringLiteral("[--strict]"),
            QStringLiteral("reads the file as the download would; sends nothing\n"
                           "(--strict: a last frame without its end fails too)"),
            false,
            true,
            &checkFile,
            nullptr};
}
