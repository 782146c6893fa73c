#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/Interruption.h"
#include "plan/RunOutput.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "plan/commands/StepConnections.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "session/Outcome.h"
#include "session/PrinterSession.h"

#include <QMetaEnum>
#include <QScopeGuard>

namespace {

using DownloadReport = PrinterSession::DownloadReport;

// One format download: the session's questions answered from the step's options, and how far it
// is shown as it goes.
class Download : private DownloadQuestions
{
public:
    Download(StepContext &context, const Step &step);

    int run();

private:
    // The exit code of how it ended, said in the words the window's result line has too.
    int ended(const DownloadReport &report, const QString &failure);
    void connectProgress(StepConnections &connections);

    bool skipDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

    void showProgress(const PrinterSession::DownloadProgress &progress);
    void sayTenthsUpTo(int tenth); // piped progress
    void showWaiting(int frame, qint64 waitedMs);
    void showBar(const QString &tail); // the download's bar on the board

    StepContext &m_context;
    const Step &m_step;
    const int m_retries; // resends of each frame
    const int m_emptyWaitSeconds;
    const bool m_sendWhileOffline;
    int m_lastTenth = -1; // piped progress: the last tenth said
    PrinterSession::DownloadProgress m_progress;
    int m_retryFrame = 0; // the frame that m_retriesLeft counts for
    int m_retriesLeft = 0;
    bool m_withdrawn = false; // the question was withdrawn
};

Download::Download(StepContext &context, const Step &step)
    : m_context(context)
    , m_step(step)
    , m_retries(step.number(QStringLiteral("retries"), 0))
    , m_emptyWaitSeconds(step.number(QStringLiteral("empty-wait"), 60))
    , m_sendWhileOffline(step.isSet(QStringLiteral("send-while-offline")))
{ }

int Download::run()
{
    PrinterSession &session = m_context.session();
    // The plan's time for each frame's answer, for this download only.
    const std::chrono::milliseconds replyTimeout = session.replyTimeout();
    const auto restore = qScopeGuard([&] { session.setReplyTimeout(replyTimeout); });
    if (m_step.isSet(QStringLiteral("frame-timeout")))
        session.setReplyTimeout(
            std::chrono::seconds(m_step.number(QStringLiteral("frame-timeout"), 5)));
    StepConnections connections;
    connectProgress(connections);
    connections << QObject::connect(&session, &PrinterSession::frameTimedOut, &m_context,
                                    [this](int frame) {
                                        // Each frame has retries of its own.
                                        if (std::exchange(m_retryFrame, frame) != frame)
                                            m_retriesLeft = m_retries;
                                    });
    connections << QObject::connect(&m_context.interruption(), &Interruption::raised, &session,
                                    &PrinterSession::cancelDownload);
    // The report of a download that ended by a failure too: it is summed up all the same.
    DownloadReport report;
    connections << QObject::connect(&session, &PrinterSession::downloadFinished, &m_context,
                                    [&report](const DownloadReport &r) { report = r; });
    QString failure;
    QString badFile;
    try {
        report = session.download(m_step.arguments.front(), *this);
    } catch (const printer::FormatFileError &error) {
        badFile = QString::fromUtf8(error.what());
    } catch (const SerialError &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The bar goes once the download is over, whatever ended it: the line that says how it
    // ended is the last word, not a bar drawn again below it.
    m_context.show(m_context.isLabelled() ? m_context.boardHead() + m_step.text : QString());
    if (!badFile.isEmpty())
        return m_context.failWith(Exit::BadFile, badFile);
    return ended(report, failure);
}

int Download::ended(const DownloadReport &report, const QString &failure)
{
    m_context.event(
        "finished",
        {{QStringLiteral("end"),
          QString::fromLatin1(
              QMetaEnum::fromType<PrinterSession::DownloadEnd>().valueToKey(int(report.end)))},
         {QStringLiteral("framesSent"), report.framesSent},
         {QStringLiteral("framesAnswered"), report.framesAnswered},
         {QStringLiteral("faultAnswers"), qint64(report.faults.size())},
         {QStringLiteral("unrequested"), report.unrequested},
         {QStringLiteral("elapsedMs"), report.elapsedMs}});
    const QString outcome = downloadOutcome(report);
    if (!failure.isEmpty())
        return m_context.failWith(Exit::PortFailed,
                                  outcome.isEmpty() ? failure
                                                    : failure + QStringLiteral("; ") + outcome);
    using End = PrinterSession::DownloadEnd;
    switch (report.end) {
    case End::Finished:
        // Every frame answered, yet not every frame taken.
        if (!report.faults.isEmpty())
            return m_context.failWith(Exit::FaultAnswered, outcome);
        m_context.say(outcome);
        return Exit::Done;
    case End::FileChanged:
        return m_context.failWith(Exit::BadFile, outcome);
    case End::NoFrame:
        return m_context.failWith(Exit::BadFile,
                                  QStringLiteral("no frame (no STX) in %1: nothing was sent")
                                      .arg(m_step.arguments.front()));
    case End::Cancelled: // only Ctrl+C or SIGTERM cancels here
        return m_context.failWith(Exit::Interrupted, QStringLiteral("interrupted; ") + outcome);
    case End::Unanswered:
        return m_context.failWith(Exit::NoAnswer, outcome);
    case End::PortLost:
        return m_context.failWith(Exit::PortFailed, outcome);
    case End::Declined:
        return Exit::NoAnswer; // said by the question
    case End::FileProblem:
        return Exit::BadFile; // said by the question
    case End::EmptyWaitAbandoned:
        return m_context.isInterrupted() ? Exit::Interrupted : Exit::NoAnswer;
    case End::Failed:
        return m_context.failWith(Exit::PortFailed, outcome);
    case End::Refused:
        break;
    }
    return m_context.failWith(Exit::PortFailed, QStringLiteral("the download did not run"));
}

void Download::connectProgress(StepConnections &connections)
{
    PrinterSession &session = m_context.session();
    connections << QObject::connect(
        &session, &PrinterSession::downloadProgress, &m_context,
        [this](const PrinterSession::DownloadProgress &progress) { showProgress(progress); });
    connections << QObject::connect(
        &session, &PrinterSession::awaitingAnswer, &m_context,
        [this](int frame, qint64 waitedMs) { showWaiting(frame, waitedMs); });
}

bool Download::skipDownloadWhileOffline()
{
    if (m_sendWhileOffline)
        return false;
    m_context.explain(QStringLiteral("Printer offline (--send-while-offline sends all the same)"));
    return true;
}

void Download::cannotSendFile(FileProblem problem, const QString &path)
{
    m_context.explain(problem == FileProblem::Missing
                          ? QStringLiteral("Format File: %1 does NOT exist").arg(path)
                          : QStringLiteral("Format File: %1 is not a regular file").arg(path));
}

bool Download::waitForEmptyPrinter()
{
    PrinterSession &session = m_context.session();
    // An offline printer says nothing, empty or not: sent while offline is sent without waiting.
    if (m_sendWhileOffline && session.status() == printer::kNoReply)
        return true;
    m_context.say(QStringLiteral("Empty Labeller Please..."));
    if (m_context.waitFor([&] { return m_withdrawn || session.printerIsEmpty(); },
                          std::chrono::milliseconds(qint64(m_emptyWaitSeconds) * 1000))
        && !m_withdrawn)
        return true;
    if (!m_context.isInterrupted() && session.isOpen() && !m_withdrawn)
        m_context.explain(QStringLiteral("the printer did not report itself empty within %1 s")
                              .arg(m_emptyWaitSeconds));
    return false;
}

void Download::withdrawQuestion()
{
    m_withdrawn = true;
    m_context.wakeWait();
}

// The last time-out is told once, by how the download ended.
bool Download::retryUnansweredFrame()
{
    if (m_retriesLeft == 0)
        return false;
    --m_retriesLeft;
    m_context.note(QStringLiteral("no answer to frame %1, sent again (%2 of %3 resends)")
                       .arg(m_retryFrame)
                       .arg(m_retries - m_retriesLeft)
                       .arg(m_retries));
    return true;
}

// On a terminal a bar redrawn in place on standard error; elsewhere one line per tenth of the
// file on standard output.
void Download::showProgress(const PrinterSession::DownloadProgress &progress)
{
    m_context.event("progress",
                    {{QStringLiteral("bytesRead"), progress.position},
                     {QStringLiteral("fileSize"), progress.fileSize},
                     {QStringLiteral("framesAnswered"), progress.framesAnswered},
                     {QStringLiteral("framesInFile"), progress.framesInFile}});
    const RunOutput::Mode &mode = m_context.output().mode();
    // A file without a frame has nothing to go through: its one line is the error.
    if (mode.quiet || mode.json || progress.framesInFile == 0)
        return;
    m_progress = progress;
    if (mode.board) {
        showBar(progressWords(progress));
        return;
    }
    sayTenthsUpTo(permilleDone(progress) / 100);
}

// Every tenth gets its line, also those a fast send passed between two reports; a tenth is
// said with the count it was reached at, as the session counts them.
void Download::sayTenthsUpTo(int tenth)
{
    while (m_lastTenth < tenth)
        m_context.say(RunOutput::progressLine(++m_lastTenth * 10, framesAnsweredWords(m_progress)));
}

// A time left would climb while the printer keeps a frame: the bar says what it waits for
// instead, and the frame's number tells the count.
void Download::showWaiting(int frame, qint64 waitedMs)
{
    const RunOutput::Mode &mode = m_context.output().mode();
    if (!mode.board || mode.quiet || waitedMs < PrinterSession::kSlowAnswer.count())
        return;
    showBar(QStringLiteral("waiting for frame %1 (%2 s)").arg(frame).arg(waitedMs / 1000));
}

void Download::showBar(const QString &tail)
{
    m_context.show(m_context.boardHead() + RunOutput::bar(permilleDone(m_progress) / 10, tail));
}

int download(StepContext &context, const Step &step)
{
    if (const auto code = answers::askStatusFirst(context, false))
        return *code;
    return Download(context, step).run();
}

} // namespace

StepCommand commands::send()
{
    return {QStringLiteral("send"),
            QStringLiteral("FILE.dwn"),
            {QStringLiteral("retries"), QStringLiteral("empty-wait"),
             QStringLiteral("send-while-offline"), QStringLiteral("ignore-offline"),
             QStringLiteral("frame-timeout")},
            QStringLiteral("[--retries N] [--empty-wait SECONDS] [--send-while-offline]"),
            QStringLiteral("the format download, frame by frame; --retries: resends\n"
                           "of each frame; --send-while-offline: even when the\n"
                           "printer reads as offline (--ignore-offline, its old name);\n"
                           "--frame-timeout S: each frame's answer waited for S\n"
                           "seconds (default 5)"),
            true,
            true,
            &download,
            nullptr};
}
