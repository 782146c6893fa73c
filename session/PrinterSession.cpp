#include "session/PrinterSession.h"

#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/Diagnostics.h"
#include "session/EventWait.h"
#include "session/FrameExchange.h"
#include "session/LineLog.h"
#include "session/LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <exception>

Q_LOGGING_CATEGORY(lcSession, "labeller.session", QtWarningMsg)

namespace {

// A file up to this size is counted into frames before its first frame goes: at memory's pace
// that is milliseconds, where a file of gigabytes would keep the first frame back.
constexpr qint64 kCountedBytes = qint64(1024) * 1024;

} // namespace

DownloadRunning::DownloadRunning()
    : std::runtime_error(
        QObject::tr("Not sent: a format download has the line until it ends").toStdString())
{ }

struct PrinterSession::Download
{
    DownloadQuestions *questions = nullptr;
    std::unique_ptr<QFile> file;
    std::unique_ptr<FrameExchange> exchange;
    qint64 size = 0;
    qint64 position = 0;
    int framesInFile = -1; // counted before the first frame, when the file is short enough
    QElapsedTimer sinceOpened;
    qint64 unrequestedBefore = 0;
    bool ended = false;
    bool answeredDuringQuestion = false; // the frame of the question up now
    std::optional<qint64> endMark;
    DownloadReport report;
    std::exception_ptr failure;
};

PrinterSession::PrinterSession(Clock clock, QObject *parent)
    : QObject(parent)
    , m_port(new TApdComPort(this))
    , m_poll(new QTimer(this))
    , m_wait(new EventWait(this))
    , m_clock(std::move(clock))
    , m_lineLog(new LineLog(this))
    , m_recorder(new LogRecorder(m_lineLog, this))
{
    m_port->setObjectName(QStringLiteral("comPort"));
    m_poll->setObjectName(QStringLiteral("Timer"));
    m_poll->setInterval(m_pollInterval);
    m_poll->setTimerType(Qt::PreciseTimer);
    m_ledger.setPollInterval(m_pollInterval);
    connect(m_poll, &QTimer::timeout, this, &PrinterSession::TimerTimer);

    connect(m_port, &TApdComPort::received, this, &PrinterSession::onReceived);
    connect(m_port, &TApdComPort::triggerAvail, this, &PrinterSession::comPortTriggerAvail);
    connect(m_port, &TApdComPort::portLost, this, &PrinterSession::onPortLost);
    m_wait->wakeOn(this, &PrinterSession::statusChanged);
    m_wait->wakeOn(this, &PrinterSession::closed);
    m_wait->wakeOn(this, &PrinterSession::portLost);
}

PrinterSession::~PrinterSession()
{
    m_recorder->stop(); // its closing entry, while the log is there
    m_poll->stop();
    m_port->setOpen(false);
}

void PrinterSession::setPollInterval(std::chrono::milliseconds interval)
{
    m_pollInterval = interval;
    m_poll->setInterval(interval);
    m_ledger.setPollInterval(interval);
}

void PrinterSession::open(int comNumber, int baud)
{
    m_port->setComNumber(comNumber);
    m_ledger.forgetPace();
    begin(baud, comNumber, [this] { m_port->setOpen(true); });
}

void PrinterSession::openDevice(const QString &device, int baud)
{
    begin(baud, 0, [this, &device] { m_port->openDevice(device); });
}

void PrinterSession::begin(int baud, int comNumber, const std::function<void()> &openPort)
{
    m_port->setBaud(baud);
    try {
        openPort();
    } catch (const std::exception &error) {
        Q_EMIT openFailed(comNumber, QString::fromUtf8(error.what()));
        throw;
    }
    // Nothing said on an earlier connection is owed an answer on this one.
    m_ledger.abandonOwed();
    m_ledger.setLineRate(baud);
    m_autoPrint.setOn(false);
    m_pollWriteFailing = false;
    // The first tick has asked nothing yet: silence on the connection before is not this one's.
    m_replySeen = true;
    m_statusKnown = false;
    m_poll->start(m_pollInterval);
    Q_EMIT opened(m_port->device(), baud);
}

void PrinterSession::close()
{
    m_poll->stop();
    if (!m_port->isOpen())
        return;
    m_port->setOpen(false);
    m_ledger.abandonOwed();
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

// Whatever came before this write answers what was written before it, so it is read first.
// A status request is owed as long as a frame at most: a printer slower than the poll still
// answers it, in order, and its answer must not pass for the next request's. Labels and
// commands, which many printers never answer, are owed for a poll interval; a format frame's
// answer is awaited by the download itself.
MessageLedger::Message PrinterSession::send(Sent kind, const QByteArray &bytes)
{
    m_port->takeWaiting();
    const qint64 at = steady::nowNs();
    try {
        m_port->putString(bytes);
    } catch (...) {
        m_ledger.notSent(kind, bytes.size(), at);
        throw;
    }
    const MessageLedger::Message message = m_ledger.written(
        kind, bytes.size(), at, kind == Sent::StatusRequest ? m_replyTimeout : m_pollInterval);
    Q_EMIT messageSent(kind, bytes, at, message);
    return message;
}

void PrinterSession::refuseDuringDownload() const
{
    if (m_downloading)
        throw DownloadRunning();
}

// Told from the event loop, so that a box the window opens for it never lands in the middle of
// one of the session's own steps.
void PrinterSession::reportError(const QString &text)
{
    qCDebug(lcSession) << "error:" << text;
    QMetaObject::invokeMethod(
        this, [this, text] { Q_EMIT errorOccurred(text); }, Qt::QueuedConnection);
}

void PrinterSession::TimerTimer()
{
    m_poll->stop();
    m_autoPrint.newInterval();
    // The poll goes on even when this tick's write fails.
    const auto restart = qScopeGuard([this] { m_poll->start(m_pollInterval); });
    try {
        pollStatus();
    } catch (const std::exception &error) {
        // A cause that lasts (a printer that stopped reading) fails every tick: say it once,
        // and again only after a write has gone through.
        if (!std::exchange(m_pollWriteFailing, true))
            reportError(QString::fromUtf8(error.what()));
        return;
    }
    m_pollWriteFailing = false;
    if (!m_replySeen) {
        qCDebug(lcSession) << "the last status request went unanswered: offline";
        m_status = printer::kNoReply;
        m_statusKnown = true;
        Q_EMIT pollUnanswered();
        Q_EMIT statusChanged(m_status, printer::statusWords(m_status));
    }
    m_replySeen = false;
}

void PrinterSession::onReceived(const QByteArray &bytes, qint64 atNs)
{
    const MessageLedger::Arrival arrival = m_ledger.arrived(bytes, atNs);
    Q_EMIT bytesReceived(bytes, atNs, arrival);
}

void PrinterSession::comPortTriggerAvail(TApdComPort *cp, quint16 count)
{
    QByteArray reply;
    reply.reserve(count);
    for (int i = 0; i < count; ++i)
        reply += cp->getChar();
    m_replySeen = true;
    m_statusKnown = true;
    m_status = quint8(reply.front());
    if (m_autoPrint.labelDue(m_status))
        printAutomatically();
    Q_EMIT statusChanged(m_status, printer::statusText(quint8(m_status)));
}

// A label the rule called for. One that cannot be written is told each time, which the rule
// keeps to at most once a poll interval.
void PrinterSession::printAutomatically()
{
    qCDebug(lcSession) << "auto-print: status" << m_status << "prints a label";
    try {
        writeLabel(Sent::AutoPrint);
    } catch (const std::exception &error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void PrinterSession::onPortLost(const QString &device)
{
    qCDebug(lcSession) << device << "lost" << (m_downloading ? "during a download" : "");
    m_poll->stop();
    m_ledger.abandonOwed();
    cancelDownload();
    Q_EMIT portLost(device);
}

MessageLedger::Message PrinterSession::pollStatus()
{
    return send(Sent::StatusRequest, QByteArray(1, printer::kEnq));
}

MessageLedger::Message PrinterSession::requestStatus()
{
    refuseDuringDownload();
    return pollStatus();
}

MessageLedger::Message PrinterSession::writeLabel(Sent origin)
{
    return send(origin, printer::printLabelMessage(m_clock()));
}

std::optional<MessageLedger::Message> PrinterSession::printLabel()
{
    refuseDuringDownload();
    if (m_status == printer::kNoReply)
        return std::nullopt;
    return writeLabel(Sent::PrintSingle);
}

std::optional<MessageLedger::Message> PrinterSession::sendCommand(const printer::Command &command,
                                                                  const QString &argument)
{
    refuseDuringDownload();
    const auto bytes = printer::commandArgument(command, argument, nullptr);
    if (!bytes)
        return std::nullopt;
    return send(Sent::Command, printer::commandFrame(command, *bytes));
}

std::optional<MessageLedger::Message> PrinterSession::sendRaw(const QByteArray &bytes)
{
    refuseDuringDownload();
    if (bytes.isEmpty())
        return std::nullopt;
    return send(Sent::Raw, bytes);
}

bool PrinterSession::printerIsEmpty() const
{
    return printer::isEmptyReply(m_status);
}

template<typename Question>
std::optional<bool> PrinterSession::ask(DownloadQuestions &questions, Question question)
{
    m_asked = &questions;
    const bool answer = question();
    m_asked = nullptr;
    const bool ended = m_cancelRequested || !isOpen() || (m_download && m_download->ended);
    return ended ? std::nullopt : std::optional(answer);
}

PrinterSession::DownloadReport PrinterSession::download(const QString &path,
                                                        DownloadQuestions &questions)
{
    if (m_downloading || !isOpen())
        return {DownloadEnd::Refused, path};
    m_downloading = true;
    m_cancelRequested = false;
    const auto done = qScopeGuard([this] { m_downloading = false; });
    QElapsedTimer clock;
    clock.start();
    DownloadReport report{DownloadEnd::Refused, path};
    if (const auto end = askBeforeDownload(path, questions)) {
        report.end = *end;
        report.elapsedMs = clock.elapsed();
        return endDownload(report);
    }
    const QFileInfo info(path);
    m_download = std::make_unique<Download>();
    Download &d = *m_download;
    d.questions = &questions;
    d.report = report;
    d.unrequestedBefore = m_ledger.unrequestedBytes();
    qCDebug(lcSession) << "download of" << path << "starts:" << info.size() << "bytes";
    Q_EMIT downloadStarted(path, info.size());
    m_poll->stop();
    try {
        d.file = printer::openFormatFile(path);
        d.sinceOpened.start();
        d.size = d.file->size();
        // Counted where that is quick, so that the progress can say of how many; a long file is
        // not read through twice.
        if (d.size <= kCountedBytes) {
            d.framesInFile = printer::countFrames(*d.file).value_or(-1);
            d.file->seek(0);
        }
        Q_EMIT downloadProgress(progressOf(0, 0));
        runExchange();
    } catch (...) {
        d.failure = std::current_exception();
        d.report.end = DownloadEnd::Failed;
    }
    return finishDownload(clock);
}

std::optional<PrinterSession::DownloadEnd> PrinterSession::askBeforeDownload(
    const QString &path, DownloadQuestions &questions)
{
    // Told apart from the operator's own answers: the download was ended under the question.
    const auto interrupted = [this] {
        return isOpen() ? DownloadEnd::Cancelled : DownloadEnd::PortLost;
    };
    // Just after Connect the status is only where it starts, and says nothing of the printer:
    // the first request has its interval, answered or not, before anything is decided. A poll
    // whose writes fail judges nothing, so the wait has an end of its own.
    if (!m_statusKnown)
        m_wait->until([this] { return m_statusKnown || m_cancelRequested || !isOpen(); },
                      3 * m_pollInterval);
    if (m_cancelRequested || !isOpen())
        return interrupted();
    if (m_status == printer::kNoReply) {
        const auto ignore = ask(questions, [&] { return questions.skipDownloadWhileOffline(); });
        if (!ignore)
            return interrupted();
        if (*ignore)
            return DownloadEnd::Declined;
    }
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        const auto problem = path.isEmpty() || !info.exists()
            ? DownloadQuestions::FileProblem::Missing
            : DownloadQuestions::FileProblem::NotRegular;
        if (!ask(questions, [&] {
                questions.cannotSendFile(problem, path);
                return true;
            }))
            return interrupted();
        return DownloadEnd::FileProblem;
    }
    if (!printerIsEmpty()) {
        const auto empty = ask(questions, [&] { return questions.waitForEmptyPrinter(); });
        if (!empty)
            return interrupted();
        if (!*empty)
            return DownloadEnd::EmptyWaitAbandoned;
    }
    if (m_cancelRequested || !isOpen())
        return interrupted();
    return std::nullopt;
}

PrinterSession::DownloadReport PrinterSession::finishDownload(const QElapsedTimer &clock)
{
    const DownloadProgress last
        = progressOf(m_download->position, m_download->report.framesAnswered);
    const std::unique_ptr<Download> ended = std::move(m_download);
    // How far it got is told against the whole file, as counted before the first frame; a file
    // that changed meanwhile is another file.
    if (ended->report.end == DownloadEnd::Finished)
        ended->report.framesInFile = ended->report.framesSent;
    else if (ended->report.framesSent > 0 && ended->report.end != DownloadEnd::FileChanged)
        ended->report.framesInFile = ended->framesInFile;
    // What the Ctrl+Z kept from the printer.
    if (ended->file && ended->endMark)
        ended->report.endMark = printer::endMarkOf(*ended->file, *ended->endMark, kCountedBytes);
    ended->file.reset();
    // Answers still owed to the frames are awaited as any other message's.
    const qint64 endedNs = steady::nowNs();
    m_ledger.settleAll(endedNs + std::chrono::nanoseconds(m_pollInterval).count());
    if (ended->report.end == DownloadEnd::PortLost)
        m_port->markLost();
    if (isOpen()) {
        // A resent frame's earlier send may still be owed a poll interval after its resend has
        // left the line, which the line's rate may put after the resend's answer: the poll's
        // first request waits it out, or the two would take each other's answer.
        const std::optional<qint64> owedUntilNs = m_ledger.owed(endedNs).untilNs;
        const auto owedFor = std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::nanoseconds(owedUntilNs.value_or(0) - endedNs));
        m_poll->start(std::max(m_pollInterval, owedFor + std::chrono::milliseconds(1)));
    }
    if (ended->report.end == DownloadEnd::Finished && ended->report.framesSent == 0)
        ended->report.end = DownloadEnd::NoFrame;
    ended->report.unrequested = m_ledger.unrequestedBytes() - ended->unrequestedBefore;
    ended->report.elapsedMs = clock.elapsed();
    Q_EMIT downloadProgress(last);
    DownloadReport report = endDownload(ended->report);
    if (ended->failure)
        std::rethrow_exception(ended->failure);
    return report;
}

PrinterSession::DownloadProgress PrinterSession::progressOf(qint64 position,
                                                            int framesAnswered) const
{
    const Download &d = *m_download;
    return {position, d.size, framesAnswered, d.framesInFile,
            d.sinceOpened.isValid() ? d.sinceOpened.elapsed() : 0};
}

PrinterSession::DownloadReport PrinterSession::endDownload(DownloadReport report)
{
    report.replyTimeoutMs = m_replyTimeout.count();
    qCDebug(lcSession) << "download of" << report.path << "ended:" << report.end
                       << report.framesAnswered << "of" << report.framesSent << "frames answered in"
                       << report.elapsedMs << "ms";
    Q_EMIT downloadFinished(report);
    return report;
}

void PrinterSession::runExchange()
{
    Download &d = *m_download;
    const auto traffic = [this](auto signal) {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    };
    const FrameExchange::Settings settings{m_replyTimeout, m_pollInterval,
                                           traffic(&PrinterSession::messageSent)
                                               || traffic(&PrinterSession::bytesReceived)};
    d.exchange = std::make_unique<FrameExchange>(
        *m_port, *d.file, FrameExchange::Shared{m_ledger, m_status, m_autoPrint, m_clock},
        settings);
    connect(d.exchange.get(), &FrameExchange::newsReady, this, &PrinterSession::takeNews);
    d.exchange->start();
    m_wait->until([&d] { return d.ended; });
    d.exchange->wait();
    d.exchange.reset(); // the port's loan ends: watched again
}

// What the exchange did since last time, announced as if it had happened here. It runs inside
// itself while the Retry question is up (the question's wait handles the next news): the inner
// run hands over the traffic meanwhile and, when the download ends under the question,
// withdraws it. No second question can come then, since the exchange waits for the answer.
void PrinterSession::takeNews()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_download || !m_download->exchange || m_download->ended)
        return;
    Download &d = *m_download;
    FrameExchange::News news = d.exchange->take();
    for (const FrameExchange::Traffic &entry : std::as_const(news.traffic)) {
        if (entry.sent)
            Q_EMIT messageSent(entry.message.kind, entry.bytes, entry.atNs, entry.message);
        else
            Q_EMIT bytesReceived(entry.bytes, entry.atNs, entry.arrival);
    }
    if (news.status) {
        m_replySeen = true;
        m_statusKnown = true;
        Q_EMIT statusChanged(*news.status, printer::statusText(quint8(*news.status)));
    }
    for (const FrameExchange::Tenth &tenth : std::as_const(news.tenths))
        Q_EMIT downloadProgress(progressOf(tenth.position, tenth.framesAnswered));
    d.position = news.position;
    d.report.framesSent = news.framesSent;
    d.report.framesAnswered = news.framesAnswered;
    d.report.faults += news.faults;
    if (news.endMark)
        d.endMark = news.endMark;
    if (news.end) {
        d.ended = true;
        d.report.end = *news.end;
        d.failure = news.failure;
        // A question still up belongs to a download that is over.
        if (m_asked)
            m_asked->withdrawQuestion();
        m_wait->wake();
        return;
    }
    Q_EMIT downloadProgress(progressOf(d.position, d.report.framesAnswered));
    if (news.awaitedFrame > 0)
        Q_EMIT awaitingAnswer(news.awaitedFrame, news.awaitedMs);
    // Told, and a Cancel its listeners pressed is in: a long stretch of the file may go on.
    if (m_download && m_download->exchange)
        m_download->exchange->shown(news.serial);
    if (news.question) {
        Q_ASSERT(!m_asked);
        Q_EMIT frameTimedOut(news.framesSent);
        d.answeredDuringQuestion = false;
    }
    // The answer came after all: a question up is withdrawn, one not yet asked is not asked.
    if (news.answeredDuringQuestion) {
        d.answeredDuringQuestion = true;
        Q_EMIT frameAnsweredDuringQuestion(news.framesSent);
        if (m_asked)
            m_asked->withdrawQuestion();
    }
    if (news.question) {
        const auto retry = d.answeredDuringQuestion
            ? std::optional(false)
            : ask(*d.questions, [&] { return d.questions->retryUnansweredFrame(); });
        // The exchange may have ended while the operator was asked: then nothing goes again.
        if (!retry || !m_download || m_download->ended)
            return;
        qCDebug(lcSession) << "frame" << news.framesSent << "unanswered; again:" << *retry
                           << (d.answeredDuringQuestion ? "(answered meanwhile)" : "");
        // Answered meanwhile, the frame is done with whatever the operator said.
        if (!d.answeredDuringQuestion)
            Q_EMIT retryAnswered(news.framesSent, *retry);
        d.exchange->answerRetry(*retry);
    }
}

void PrinterSession::cancelDownload()
{
    if (!m_downloading)
        return;
    m_cancelRequested = true;
    m_wait->wake();
    if (m_download && m_download->exchange)
        m_download->exchange->cancel();
    if (m_asked)
        m_asked->withdrawQuestion();
}
