#include "session/Outcome.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Outcome", text);
}

// "frame 12 of 40", or "frame 12" when the file could not be counted.
QString frameOf(const PrinterSession::DownloadReport &report)
{
    return report.framesInFile >= report.framesSent
        ? tr("frame %1 of %2").arg(report.framesSent).arg(report.framesInFile)
        : tr("frame %1").arg(report.framesSent);
}

} // namespace

QString downloadOutcome(const PrinterSession::DownloadReport &report)
{
    using End = PrinterSession::DownloadEnd;
    const QString file = QFileInfo(report.path).fileName();
    // An end before the last frame: how far it got.
    const auto stopped = [&report](const QString &how) {
        return report.framesSent > 0 ? tr("%1 after %2").arg(how, frameOf(report))
                                     : tr("%1 before the first frame").arg(how);
    };
    QString text;
    switch (report.end) {
    case End::Refused:
        return {};
    case End::Finished:
        text = tr("%1 of %2 frames answered in %3 s")
                   .arg(report.framesAnswered)
                   .arg(report.framesSent)
                   .arg(double(report.elapsedMs) / 1000, 0, 'f', 1);
        break;
    case End::Cancelled:
        text = stopped(tr("cancelled"));
        break;
    case End::Unanswered:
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
    return text;
}

QString labelsSent(int labels)
{
    return labels == 1 ? tr("1 label sent") : tr("%1 labels sent").arg(labels);
}
