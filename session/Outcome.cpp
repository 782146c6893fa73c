/*
 * Puts a download's report and its running progress into translated words, without keeping any
 * state. The outcome is built in steps: a text picked by how the download ended, then the file
 * name before it and the unrequested bytes, faults and end mark after it. The progress line joins
 * the count of answered frames to an estimate drawn from the share of the file done.
 */
#include "session/Outcome.h"

#include "printer/Protocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Outcome", text);
}

// "frame 12 of 40", or "frame 12" when the file could not be counted.
QString frameOf(const PrinterSession::DownloadReport &report)
{
    // An uncounted file has -1 here, which is below any number sent, so 12 sent gives "frame 12".
    return report.framesInFile >= report.framesSent
        ? tr("frame %1 of %2").arg(report.framesSent).arg(report.framesInFile)
        : tr("frame %1").arg(report.framesSent);
}

// "frames 1-3, 7", "frame 2": runs of consecutive frames, the first few.
QString framesNamed(const QList<int> &frames)
{
    constexpr int kRunsNamed = 8;
    QStringList runs;
    // Each pass takes one run: 1, 2, 3, 7 gives "1-3" with last at index 2, then "7". The frames
    // must come in ascending order, and a number repeated starts a new run.
    for (qsizetype i = 0; i < frames.size();) {
        qsizetype last = i;
        while (last + 1 < frames.size() && frames[last + 1] == frames[last] + 1)
            ++last;
        // Tested before appending, so eight runs are named in full and a ninth becomes "...".
        if (runs.size() == kRunsNamed) {
            runs.append(QStringLiteral("..."));
            break;
        }
        runs.append(last == i ? QString::number(frames[i])
                              : QStringLiteral("%1-%2").arg(frames[i]).arg(frames[last]));
        i = last + 1;
    }
    return (frames.size() == 1 ? tr("frame %1") : tr("frames %1"))
        .arg(runs.join(QStringLiteral(", ")));
}

// "3 answered with a fault: Format Problem to frames 1-3", each fault with its frames.
QString faultWords(const QList<session::FaultAnswer> &faults)
{
    // The distinct replies, in the order they first came, so that each fault is named once however
    // many frames drew it.
    QList<quint8> replies;
    for (const session::FaultAnswer &fault : faults)
        if (!replies.contains(fault.reply))
            replies.append(fault.reply);
    QStringList each;
    for (const quint8 reply : std::as_const(replies)) {
        QList<int> frames;
        for (const session::FaultAnswer &fault : faults)
            if (fault.reply == reply)
                frames.append(fault.frame);
        each.append(tr("%1 to %2").arg(printer::statusText(reply), framesNamed(frames)));
    }
    // The number is of fault answers, not of the different faults: two kinds over five frames say
    // 5.
    return tr("%1 answered with a fault: %2")
        .arg(faults.size())
        .arg(each.join(QStringLiteral("; ")));
}

} // namespace

QString endMarkWords(const printer::EndMark &mark)
{
    QString at = tr("the file ends at its Ctrl+Z at offset %1").arg(mark.offset);
    if (mark.bytesAfter == 0)
        return at;
    const QString bytes = counted(mark.bytesAfter, "byte", "bytes");
    // Tests whether there is a count, not its value: a count of zero is still told, as "(0
    // frames)".
    if (!mark.framesAfter)
        return tr("%1; not sent: %2 after it").arg(at, bytes);
    const QString frames = counted(*mark.framesAfter, "frame", "frames");
    return tr("%1; not sent: %2 after it (%3)").arg(at, bytes, frames);
}

bool downloadFailed(const PrinterSession::DownloadReport &report)
{
    using End = PrinterSession::DownloadEnd;
    // These ends are no failure in themselves, but fall through to the faults: a finished or
    // cancelled download with one faulty answer still counts as failed.
    switch (report.end) {
    case End::Refused:
    case End::Declined:
    case End::Cancelled:
    case End::EmptyWaitAbandoned:
    case End::Finished:
        break;
    case End::FileProblem:
    case End::NoFrame:
    case End::Unanswered:
    case End::PortLost:
    case End::Failed:
    case End::FileChanged:
        return true;
    }
    return !report.faults.isEmpty();
}

QString downloadOutcome(const PrinterSession::DownloadReport &report)
{
    using End = PrinterSession::DownloadEnd;
    const QString file = QFileInfo(report.path).fileName();
    // An end before the last frame: how far it got.
    const auto stopped = [&report](const QString &how) {
        // With 12 of 40 sent, "cancelled" becomes "cancelled after frame 12 of 40".
        return report.framesSent > 0 ? tr("%1 after %2").arg(how, frameOf(report))
                                     : tr("%1 before the first frame").arg(how);
    };
    QString text;
    switch (report.end) {
    case End::Refused:
        return {};
    case End::Finished:
        // Measured against the frames sent; 3140 ms reads "3.1".
        text = tr("%1 of %2 frames answered in %3 s")
                   .arg(report.framesAnswered)
                   .arg(report.framesSent)
                   .arg(double(report.elapsedMs) / 1000, 0, 'f', 1);
        break;
    case End::Cancelled:
        text = stopped(tr("cancelled"));
        break;
    case End::Unanswered:
        // The exchange waits for one frame's answer before it goes on, so the number sent is also
        // the number of the frame left unanswered.
        text = tr("frame %1 unanswered after %2 s")
                   .arg(report.framesSent)
                   .arg(double(report.replyTimeoutMs) / 1000);
        break;
    case End::PortLost:
        text = stopped(tr("the port was lost"));
        break;
    case End::Failed:
        text = stopped(tr("failed"));
        break;
    case End::FileChanged:
        text = tr("the file changed during its download; %1").arg(stopped(tr("stopped")));
        break;
    // From here on the file name is part of the sentence, so these ends return before the prefix
    // and the additions below.
    case End::NoFrame:
        return tr("no frame in %1").arg(file);
    case End::Declined:
        return tr("%1 not sent: the printer reads as offline").arg(file);
    case End::FileProblem:
        return tr("%1 not sent: the file cannot be sent").arg(file);
    case End::EmptyWaitAbandoned:
        return tr("%1 not sent: the wait for an empty printer was given up").arg(file);
    }
    text = file + QStringLiteral(": ") + text;
    if (report.unrequested > 0)
        text += tr(", %1 unrequested bytes").arg(report.unrequested);
    if (!report.faults.isEmpty())
        text += QStringLiteral("; ") + faultWords(report.faults);
    if (report.endMark)
        text += QStringLiteral("; ") + endMarkWords(*report.endMark);
    return text;
}

// An empty file counts as done, which also avoids dividing by zero. The division rounds down: 2047
// of 2048 bytes is 999, not yet 1000.
int permilleDone(const PrinterSession::DownloadProgress &progress)
{
    // Per mille of a qint64, so that files beyond 2 GB fit an int.
    return progress.fileSize > 0
        ? int(std::clamp<qint64>(progress.position * 1000 / progress.fileSize, 0, 1000))
        : 1000;
}

QString framesAnsweredWords(const PrinterSession::DownloadProgress &progress)
{
    // Negative means the frames were not counted, so no total is given.
    if (progress.framesInFile < 0)
        return tr("%1 answered").arg(counted(progress.framesAnswered, "frame", "frames"));
    return tr("%1 of %2 frames answered").arg(progress.framesAnswered).arg(progress.framesInFile);
}

QString progressWords(const PrinterSession::DownloadProgress &progress)
{
    QString frames = framesAnsweredWords(progress);
    const int done = permilleDone(progress);
    // At 0 there is no pace to reckon from and the division below would be by zero; at 1000
    // nothing is left to estimate.
    if (done <= 0 || done >= 1000)
        return frames;
    // At the pace so far, in whole seconds rounded up: what is left is never said to be none.
    const qint64 leftMs = progress.elapsedMs * (1000 - done) / done;
    // 3000 ms spent on 250 per mille leaves 3000 * 750 / 250 = 9000 ms, "9 s left"; 9001 ms would
    // say 10.
    return tr("%1, %2 s left").arg(frames).arg(qMax<qint64>(1, (leftMs + 999) / 1000));
}

QString counted(qint64 count, const char *one, const char *many)
{
    // Exactly 1 takes the singular, so zero reads "0 frames".
    return count == 1 ? tr("1 %1").arg(tr(one)) : tr("%1 %2").arg(count).arg(tr(many));
}

QString labelsSent(int labels)
{
    return tr("%1 sent").arg(counted(labels, "label", "labels"));
}
