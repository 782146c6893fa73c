#include "session/PrinterSession.h"

#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <exception>

namespace {

// A long stretch between frames is skipped this much at a time, the event loop running between.
constexpr qint64 kSkipPerPass = qint64(8) * 1024 * 1024;
// Redrawing the progress for every frame would cost more than sending it.
constexpr qint64 kProgressEveryMs = 100;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct PrinterSession::Download
{
    DownloadQuestions *questions = nullptr;
    std::unique_ptr<QFile> file;
    std::unique_ptr<printer::FormatFrameReader> reader;
    qint64 size = 0;
    QByteArray frame;
    Phase phase = Phase::AwaitPollAnswer;
    // Sends of the current frame before the latest one whose answers have not come: after a
    // Retry the printer may still answer the first send.
    int earlierSendsUnanswered = 0;
    DownloadReport report;
    std::exception_ptr failure;
    QElapsedTimer clock;
    QElapsedTimer sinceProgress;
};

PrinterSession::PrinterSession(Clock clock, QObject *parent)
    : QObject(parent)
    , m_port(new TApdComPort(this))
    , m_poll(new QTimer(this))
    , m_replyTimer(new QTimer(this))
    , m_wait(new EventWait(this))
    , m_clock(std::move(clock))
{
    m_port->setObjectName(QStringLiteral("comPort"));
    m_poll->setObjectName(QStringLiteral("Timer"));
    m_poll->setInterval(m_pollInterval);
    m_poll->setTimerType(Qt::PreciseTimer);
    connect(m_poll, &QTimer::timeout, this, &PrinterSession::TimerTimer);

    m_replyTimer->setSingleShot(true);
    m_replyTimer->setTimerType(Qt::PreciseTimer);
    connect(m_replyTimer, &QTimer::timeout, this,
            [this] { downloadStep([this] { onReplyTimer(); }); });

    connect(m_port, &TApdComPort::triggerAvail, this, &PrinterSession::comPortTriggerAvail);
    connect(m_port, &TApdComPort::portLost, this, &PrinterSession::onPortLost);
}

PrinterSession::~PrinterSession()
{
    m_poll->stop();
    m_port->setOpen(false);
}

void PrinterSession::setPollInterval(std::chrono::milliseconds interval)
{
    m_pollInterval = interval;
    m_poll->setInterval(interval);
}

void PrinterSession::open(int comNumber, int baud)
{
    m_port->setBaud(baud);
    m_port->setComNumber(comNumber);
    m_port->setOpen(true);
    m_autoPrint = false;
    m_pollWriteFailing = false;
    m_pollAwaited = false;
    m_poll->start();
}

void PrinterSession::close()
{
    m_poll->stop();
    m_port->setOpen(false);
    m_pollAwaited = false;
}

bool PrinterSession::isOpen() const
{
    return m_port->isOpen();
}

bool PrinterSession::isPolling() const
{
    return m_poll->isActive();
}

void PrinterSession::send(Sent kind, const QByteArray &bytes)
{
    m_port->putString(bytes);
    Q_EMIT messageSent(kind, bytes, nowNs());
}

// Told from the event loop, so that a box the window opens for it never lands in the middle of
// one of the session's own steps.
void PrinterSession::reportError(const QString &text)
{
    QMetaObject::invokeMethod(
        this, [this, text] { Q_EMIT errorOccurred(text); }, Qt::QueuedConnection);
}

void PrinterSession::TimerTimer()
{
    m_poll->stop();
    m_printedThisPoll = false;
    // The poll goes on even when this tick's write fails.
    const auto restart = qScopeGuard([this] { m_poll->start(); });
    try {
        send(Sent::StatusRequest, QByteArray(1, printer::kEnq));
    } catch (const std::exception &error) {
        // A cause that lasts (a printer that stopped reading) fails every tick: say it once,
        // and again only after a write has gone through.
        if (!std::exchange(m_pollWriteFailing, true))
            reportError(QString::fromUtf8(error.what()));
        return;
    }
    m_pollWriteFailing = false;
    if (!m_replySeen) {
        m_status = printer::kNoReply;
        Q_EMIT pollUnanswered();
        Q_EMIT statusChanged(m_status, tr("Printer offline"));
    }
    m_replySeen = false;
    m_pollAwaited = true;
    m_sincePoll.start();
}

void PrinterSession::comPortTriggerAvail(TApdComPort *cp, quint16 count)
{
    QByteArray reply;
    reply.reserve(count);
    for (int i = 0; i < count; ++i)
        reply += cp->getChar();
    if (reply.isEmpty()) {
        Q_EMIT statusChanged(m_status, QString());
        return;
    }
    Q_EMIT bytesReceived(reply, nowNs());
    m_replySeen = true;
    m_pollAwaited = false;
    m_status = quint8(reply.front());
    if (printer::isReadyReply(m_status))
        applyAutoPrintRule();
    Q_EMIT statusChanged(m_status, printer::statusText(quint8(m_status)));
    if (m_download)
        downloadStep([&] { frameAnswered(reply.size()); });
}

// At most one label per poll interval, and only in answer to an "Ok".
void PrinterSession::applyAutoPrintRule()
{
    if (!m_autoPrint || m_printedThisPoll)
        return;
    m_printedThisPoll = true;
    try {
        printLabel(Sent::AutoPrint);
    } catch (const std::exception &error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void PrinterSession::onPortLost(const QString &device)
{
    m_poll->stop();
    m_pollAwaited = false;
    if (m_downloading)
        m_cancelRequested = true;
    if (m_download)
        finishDownload(DownloadEnd::PortLost);
    Q_EMIT portLost(device);
}

bool PrinterSession::printLabel(Sent origin)
{
    if (m_status == printer::kNoReply)
        return false;
    send(origin, printer::printLabelMessage(m_clock()));
    return true;
}

void PrinterSession::setSpeed(int index)
{
    if (const auto frame = printer::speedFrame(index))
        send(Sent::Speed, *frame);
}

void PrinterSession::setSkipDistance(const QByteArray &text)
{
    send(Sent::Skip, printer::skipFrame(text));
}

PrinterSession::DownloadReport PrinterSession::download(const QString &path,
                                                        DownloadQuestions &questions)
{
    if (m_downloading || !isOpen())
        return {};
    m_downloading = true;
    m_cancelRequested = false;
    const auto done = qScopeGuard([this] { m_downloading = false; });

    if (m_status == printer::kNoReply && questions.ignoreDownloadWhileOffline())
        return {};
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        questions.cannotSendFile(DownloadQuestions::FileProblem::Missing, path);
        return {};
    }
    if (!info.isFile()) {
        questions.cannotSendFile(DownloadQuestions::FileProblem::NotRegular, path);
        return {};
    }
    if (!printer::isEmptyReply(m_status) && !questions.waitForEmptyPrinter())
        return {};
    if (m_cancelRequested || !isOpen())
        return {};

    m_download = std::make_unique<Download>();
    m_download->questions = &questions;
    m_download->clock.start();
    m_download->sinceProgress.start();
    Q_EMIT downloadStarted(path, info.size());
    m_poll->stop();
    downloadStep([&] { runFrames(path); });
    m_wait->until([this] { return m_download->phase == Phase::Done; });

    // The last steps, however it ended.
    const std::unique_ptr<Download> ended = std::move(m_download);
    ended->file.reset();
    if (isOpen())
        m_poll->start();
    ended->report.elapsedMs = ended->clock.elapsed();
    Q_EMIT downloadFinished(ended->report);
    if (ended->failure)
        std::rethrow_exception(ended->failure);
    return ended->report;
}

void PrinterSession::cancelDownload()
{
    if (!m_downloading)
        return;
    m_cancelRequested = true;
    if (m_download)
        finishDownload(DownloadEnd::Cancelled);
}

template<typename Step> void PrinterSession::downloadStep(Step &&step)
{
    if (!m_download || m_download->phase == Phase::Done)
        return;
    try {
        std::forward<Step>(step)();
    } catch (...) {
        if (m_download && m_download->phase != Phase::Done) {
            m_download->failure = std::current_exception();
            finishDownload(DownloadEnd::Failed);
        }
    }
}

void PrinterSession::runFrames(const QString &path)
{
    Download &d = *m_download;
    d.file = printer::openFormatFile(path);
    d.size = d.file->size();
    d.reader = std::make_unique<printer::FormatFrameReader>(*d.file, TApdComPort::kOutputQueueSize);
    showProgress(true);
    // The answer to the poll's last status request is not the first frame's: wait for it, as
    // long as a printer that answers at all would take.
    const qint64 left = m_pollInterval.count() - (m_pollAwaited ? m_sincePoll.elapsed() : 0);
    if (m_pollAwaited && left > 0) {
        d.phase = Phase::AwaitPollAnswer;
        m_replyTimer->start(std::chrono::milliseconds(left));
    } else {
        nextFrame();
    }
}

void PrinterSession::nextFrame()
{
    Download &d = *m_download;
    std::optional<QByteArray> frame = d.reader->next(kSkipPerPass);
    if (!frame && d.reader->atEnd()) {
        finishDownload(DownloadEnd::Finished);
        return;
    }
    if (!frame) { // a long stretch between frames: show it, and let the event loop run
        d.phase = Phase::Skipping;
        showProgress(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_download && m_download->phase == Phase::Skipping)
                    downloadStep([this] { nextFrame(); });
            },
            Qt::QueuedConnection);
        return;
    }
    d.frame = std::move(*frame);
    d.earlierSendsUnanswered = 0;
    ++d.report.framesSent;
    sendFrame();
}

void PrinterSession::sendFrame()
{
    Download &d = *m_download;
    d.phase = Phase::AwaitAnswer;
    m_status = printer::kNoReply;
    send(Sent::FormatFrame, d.frame);
    m_replyTimer->start(m_replyTimeout);
}

// Every byte of an arrival is an answer to something; the first one after a frame's latest send
// is that frame's.
void PrinterSession::frameAnswered(qsizetype bytesInArrival)
{
    Download &d = *m_download;
    const auto countOff = [&d](qsizetype answers) {
        d.earlierSendsUnanswered = int(qMax<qsizetype>(0, d.earlierSendsUnanswered - answers));
    };
    switch (d.phase) {
    case Phase::AwaitPollAnswer:
        m_replyTimer->stop();
        nextFrame();
        return;
    case Phase::AwaitAnswer:
        m_replyTimer->stop();
        ++d.report.framesAnswered;
        countOff(bytesInArrival - 1);
        showProgress(false);
        if (d.earlierSendsUnanswered > 0) {
            // This may have been the late answer to an earlier send; the resend's own answer
            // must not pass for the next frame's. A printer that answers at all does so within a
            // poll interval, as the offline rule assumes.
            d.phase = Phase::Settling;
            m_replyTimer->start(m_pollInterval);
        } else {
            nextFrame();
        }
        return;
    case Phase::Asking:
        countOff(bytesInArrival);
        return;
    case Phase::Settling:
        countOff(bytesInArrival);
        if (d.earlierSendsUnanswered == 0) {
            m_replyTimer->stop();
            nextFrame();
        }
        return;
    case Phase::Skipping:
    case Phase::Done:
        return;
    }
}

void PrinterSession::onReplyTimer()
{
    Download &d = *m_download;
    switch (d.phase) {
    case Phase::AwaitPollAnswer:
    case Phase::Settling:
        nextFrame();
        return;
    case Phase::AwaitAnswer: {
        d.phase = Phase::Asking;
        ++d.earlierSendsUnanswered;
        Q_EMIT frameTimedOut(d.report.framesSent);
        const bool retry = d.questions->retryUnansweredFrame();
        if (d.phase != Phase::Asking) // ended while the question was up
            return;
        if (retry)
            sendFrame();
        else
            finishDownload(DownloadEnd::Unanswered);
        return;
    }
    case Phase::Asking:
    case Phase::Skipping:
    case Phase::Done:
        return;
    }
}

void PrinterSession::finishDownload(DownloadEnd end)
{
    Download &d = *m_download;
    if (d.phase == Phase::Done)
        return;
    d.phase = Phase::Done;
    d.report.end = end;
    m_replyTimer->stop();
    showProgress(true);
    m_wait->wake();
}

void PrinterSession::showProgress(bool now)
{
    Download &d = *m_download;
    if (!now && d.sinceProgress.elapsed() < kProgressEveryMs)
        return;
    d.sinceProgress.restart();
    Q_EMIT downloadProgress(d.reader ? d.reader->position() : 0, d.size,
                            d.report.framesAnswered);
}
