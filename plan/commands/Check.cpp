/*
 * Reads a format file frame by frame without touching the printer's session, and reports what a
 * download would send. The handler says the counts and warnings, then emits them as an event, and
 * only after that decides on failure, so a file that is refused still has its figures reported.
 * The row at the end ties the handler to its name, option and help text.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "printer/FormatFile.h"
#include "session/Outcome.h"

#include <QFile>
#include <QJsonObject>

namespace {

int checkFile(StepContext &context, const Step &step)
{
    const QString path = step.arguments.front();
    try {
        const std::unique_ptr<QFile> file = printer::openFormatFile(path);
        // No event loop runs here: Ctrl+C is seen through the flag, between frames and on long
        // stretches between them.
        const std::optional<steps::FileFrames> frames
            = steps::readFrames(*file, [&context] { return context.isInterrupted(); });
        // No frames object means the reading was broken off, not that the file is empty. Returning
        // here keeps partial counts out of both the text and the event.
        if (!frames)
            return context.failWith(Exit::Interrupted,
                                    QStringLiteral("interrupted while reading %1").arg(path));
        context.say(QStringLiteral("%1: %2, %3 bytes to send, the longest %4 bytes")
                        .arg(path, counted(frames->count, "frame", "frames"))
                        .arg(frames->bytes)
                        .arg(frames->longest));
        // Points into frames, which lives until the end of the try block; null when no end mark
        // was found.
        const printer::EndMark *mark = frames->endMark ? &*frames->endMark : nullptr;
        // One message at most comes out of the three cases. An open last frame is the last one
        // counted, so its number is the count itself. A mark alone is a warning only when bytes
        // follow it: with 0 after it the words go out plain, with 20 they begin with "warning: ".
        if (frames->lastOpen)
            context.say(mark ? QStringLiteral("warning: frame %1 goes without ETX: %2")
                                   .arg(frames->count)
                                   .arg(endMarkWords(*mark))
                             : QStringLiteral("warning: the file ends inside frame %1, which goes "
                                              "without ETX")
                                   .arg(frames->count));
        else if (mark)
            context.say((mark->bytesAfter > 0 ? QStringLiteral("warning: ") : QString())
                        + endMarkWords(*mark));
        QJsonObject fields{{QStringLiteral("frames"), frames->count},
                           {QStringLiteral("bytes"), frames->bytes},
                           {QStringLiteral("longest"), frames->longest},
                           {QStringLiteral("endsInsideFrame"), frames->lastOpen}};
        // The Ctrl+Z fields are left out when there is no mark, and framesAfterCtrlZ also when
        // that count is not known, so a reader of the event must not expect them.
        if (mark) {
            fields.insert(QStringLiteral("ctrlZOffset"), mark->offset);
            fields.insert(QStringLiteral("bytesAfterCtrlZ"), mark->bytesAfter);
            if (mark->framesAfter)
                fields.insert(QStringLiteral("framesAfterCtrlZ"), *mark->framesAfter);
        }
        context.event("check", fields);
        // Fails with or without --strict.
        if (frames->count == 0)
            return context.failWith(
                Exit::BadFile,
                QStringLiteral("no frame (no STX) in %1; nothing would be sent").arg(path));
        // The option changes the exit code, not the warnings already said. With both an open last
        // frame and bytes after a Ctrl+Z, the missing end is the reason given.
        if (step.isSet(QStringLiteral("strict"))) {
            if (frames->lastOpen)
                return context.failWith(Exit::BadFile,
                                        QStringLiteral("the last frame has no end (--strict)"));
            // A Ctrl+Z as the file's last byte is the old end-of-file mark, nothing lost.
            if (mark && mark->bytesAfter > 0)
                return context.failWith(
                    Exit::BadFile,
                    QStringLiteral("a Ctrl+Z keeps the rest of the file unsent (--strict)"));
        }
        return Exit::Done;
    } catch (const printer::FormatFileError &error) {
        return context.failWith(Exit::BadFile, QString::fromUtf8(error.what()));
    }
}

} // namespace

// The option's name here is the one the handler passes to isSet(), so the two must change
// together. The null at the end is where expect puts its argument check; this command has none of
// its own.
StepCommand commands::check()
{
    return {QStringLiteral("check"),
            QStringLiteral("FILE.dwn"),
            {QStringLiteral("strict")},
            QStringLiteral("[--strict]"),
            QStringLiteral("reads the file as the download would; sends nothing\n"
                           "(--strict: a last frame without its end, or a Ctrl+Z\n"
                           "with more after it, fails too)"),
            false,
            true,
            &checkFile,
            nullptr};
}
