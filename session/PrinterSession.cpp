#include "session/PrinterSession.h"

#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"
#include "session/FrameExchange.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <exception>

struct PrinterSession::Download
{
    DownloadQuestions *questions = nullptr;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FrameExchange> exchange;
    qint64 size = 0;
    qint64 position = 0;
    DownloadReport report;
    std::exception_ptr failure;
    QElapsedTimer clock;
};

PrinterSession::PrinterSession(Clock clock, QObject *parent)
    : QObject(parent)
    , m_port(new TApdComPort(this))
    , m_poll(new QTimer(this))
    , m_wait(new EventWait(this))
    , m_clock(std::move(clock))
{
    m_port->setObjectName(QStringLiteral("comPort"));
    m_poll->setObjectName(QStringLiteral("Timer"));
    m_poll->setInterval(m_pollInterval);
    m_poll->setTimerType(Qt::PreciseTimer);
    connect(m_poll, &QTimer::timeout, this, &PrinterSession::TimerTimer);

    connect(m_port, &TApdComPort::triggerAvail, this, &PrinterSession::comPortTriggerAvail);
    connect(m_port, &TApdComPort::portLost, this, &PrinterSession::onPortLost);
}

qint64 PrinterSession::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QDateTime PrinterSession::wallTime(qint64 atNs)
{
    return QDateTime::currentDateTime().addMSecs(-(nowNs() - atNs) / 1'000'000);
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
    Q_EMIT opened(m_port->device(), baud);
}

void PrinterSession::close()
{
    m_poll->stop();
    m_pollAwaited = false;
    if (!m_port->isOpen())
        return;
    m_port->setOpen(false);
    Q_EMIT closed();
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
        requestStatus();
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
}

// At most one label per poll interval, and only in answer to an "Ok".
void PrinterSession::applyAutoPrintRule()
{
    if (!m_autoPrint || m_printedThisPoll.exchange(true))
        return;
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
    cancelDownload();
    Q_EMIT portLost(device);
}

void PrinterSession::requestStatus()
{
    send(Sent::StatusRequest, QByteArray(1, printer::kEnq));
    m_pollAwaited = true;
    m_sincePoll.start();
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

bool PrinterSession::setSkipDistance(const QString &text)
{
    // A character that has no byte would go out as a wrong one.
    const auto bytes = printer::toWireText(text);
    if (!bytes)
        return false;
    send(Sent::Skip, printer::skipFrame(*bytes));
    return true;
}

bool PrinterSession::printerIsEmpty() const
{
    return printer::isEmptyReply(m_status);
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
    if (!printerIsEmpty() && !questions.waitForEmptyPrinter())
        return {};
    if (m_cancelRequested || !isOpen())
        return {};

    m_download = std::make_unique<Download>();
    Download &d = *m_download;
    d.questions = &questions;
    d.clock.start();
    Q_EMIT downloadStarted(path, info.size());
    m_poll->stop();
    try {
        d.file = printer::openFormatFile(path);
        d.size = d.file->size();
        Q_EMIT downloadProgress(0, d.size, 0);
        runExchange();
    } catch (...) {
        d.failure = std::current_exception();
        d.report.end = DownloadEnd::Failed;
    }

    // The last steps, however it ended.
    const std::unique_ptr<Download> ended = std::move(m_download);
    ended->file.reset();
    if (ended->report.end == DownloadEnd::PortLost)
        m_port->markLost();
    if (isOpen())
        m_poll->start();
    ended->report.elapsedMs = ended->clock.elapsed();
    Q_EMIT downloadProgress(ended->position, ended->size, ended->report.framesAnswered);
    Q_EMIT downloadFinished(ended->report);
    if (ended->failure)
        std::rethrow_exception(ended->failure);
    return ended->report;
}

void PrinterSession::runExchange()
{
    Download &d = *m_download;
    const auto traffic = [this](auto signal) {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    };
    const qint64 sincePoll = m_sincePoll.isValid() ? m_sincePoll.elapsed() : 0;
    FrameExchange::Settings settings{
        m_replyTimeout, m_pollInterval,
        std::chrono::milliseconds(
            m_pollAwaited ? qMax<qint64>(0, m_pollInterval.count() - sincePoll) : 0),
        traffic(&PrinterSession::messageSent) || traffic(&PrinterSession::bytesReceived)};
    d.exchange = std::make_unique<FrameExchange>(
        *m_port, *d.file, FrameExchange::Shared{m_status, m_autoPrint, m_printedThisPoll, m_clock},
        settings);
    connect(d.exchange.get(), &FrameExchange::newsReady, this, &PrinterSession::takeNews);
    d.exchange->start();
    m_wait->until([&d] { return d.report.end != DownloadEnd::NotStarted; });
    d.exchange->wait();
    m_port->resume();
}

// What the exchange did since last time, announced as if it had happened here.
void PrinterSession::takeNews()
{
    if (!m_download || !m_download->exchange)
        return;
    Download &d = *m_download;
    FrameExchange::News news = d.exchange->take();
    for (const FrameExchange::Traffic &entry : std::as_const(news.traffic)) {
        if (entry.sent)
            Q_EMIT messageSent(entry.kind, entry.bytes, entry.atNs);
        else
            Q_EMIT bytesReceived(entry.bytes, entry.atNs);
    }
    if (news.status) {
        m_replySeen = true;
        m_pollAwaited = false;
        Q_EMIT statusChanged(*news.status, printer::statusText(quint8(*news.status)));
    }
    d.position = news.position;
    d.report.framesSent = news.framesSent;
    d.report.framesAnswered = news.framesAnswered;
    if (!news.end)
        Q_EMIT downloadProgress(d.position, d.size, d.report.framesAnswered);
    if (news.question) {
        Q_EMIT frameTimedOut(news.framesSent);
        const bool retry = d.questions->retryUnansweredFrame();
        Q_EMIT retryAnswered(news.framesSent, retry);
        d.exchange->answerRetry(retry);
    }
    if (news.end) {
        d.report.end = *news.end;
        d.failure = news.failure;
        m_wait->wake();
    }
}

void PrinterSession::cancelDownload()
{
    if (!m_downloading)
        return;
    m_cancelRequested = true;
    if (m_download && m_download->exchange)
        m_download->exchange->cancel();
}
