#include "session/FrameExchange.h"

#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/SerialPlatform.h"
#include "serial/TApdComPort.h"

#include <QFile>
#include <QMutexLocker>

namespace {

// A long stretch between frames is skipped this much at a time, so that Cancel is seen.
constexpr qint64 kSkipPerPass = qint64(8) * 1024 * 1024;
constexpr qint64 kPublishEveryNs = 100'000'000;

qint64 nowNs()
{
    return PrinterSession::nowNs();
}

qint64 dueIn(std::chrono::milliseconds span)
{
    return nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

// What is left until due, rounded up so that a wait never ends just short of it.
std::chrono::milliseconds leftUntil(qint64 dueNs)
{
    return std::chrono::milliseconds((qMax<qint64>(0, dueNs - nowNs()) + 999'999) / 1'000'000);
}

} // namespace

FrameExchange::FrameExchange(TApdComPort &port, QFile &file, Shared shared, Settings settings,
                             QObject *parent)
    : QThread(parent)
    , m_port(port)
    , m_owner(QThread::currentThread())
    , m_line(std::make_unique<serial::BlockingLine>(port.lendTo(this)))
    , m_reader(std::make_unique<printer::FormatFrameReader>(file, TApdComPort::kOutputQueueSize))
    , m_shared(std::move(shared))
    , m_settings(settings)
{ }

FrameExchange::~FrameExchange()
{
    cancel();
    wait();
}

FrameExchange::News FrameExchange::take()
{
    const QMutexLocker lock(&m_mutex);
    News news = std::move(m_news);
    m_news = News{};
    m_news.position = news.position;
    m_news.framesSent = news.framesSent;
    m_news.framesAnswered = news.framesAnswered;
    return news;
}

void FrameExchange::answerRetry(bool retry)
{
    m_retryAnswer = retry ? 1 : 0;
    m_line->wake();
}

void FrameExchange::cancel()
{
    m_cancelled = true;
    m_line->wake();
}

void FrameExchange::run()
{
    DownloadEnd end = DownloadEnd::Finished;
    std::exception_ptr failure;
    try {
        if (!m_line->isAvailable())
            throw SerialError(
                tr("This system cannot send format files frame by frame").toStdString());
        exchange();
    } catch (const Ended &ended) {
        end = ended.end;
    } catch (...) {
        end = DownloadEnd::Failed;
        failure = std::current_exception();
    }
    m_port.giveBackTo(m_owner);
    {
        const QMutexLocker lock(&m_mutex);
        m_news.end = end;
        m_news.failure = failure;
    }
    publish(true);
}

void FrameExchange::exchange()
{
    awaitPollAnswer();
    for (;;) {
        if (m_cancelled)
            throw Ended{DownloadEnd::Cancelled};
        const std::optional<QByteArray> frame = m_reader->next(kSkipPerPass);
        m_position = m_reader->position();
        if (!frame) {
            if (m_reader->atEnd())
                return;
            publish(false); // a long stretch between frames
            continue;
        }
        ++m_framesSent;
        sendUntilAnswered(*frame);
        ++m_framesAnswered;
        publish(false);
    }
}

// The answer to the poll's last status request is not the first frame's: wait for it, as long
// as a printer that answers at all would take, and take what is already there with it.
void FrameExchange::awaitPollAnswer()
{
    const qint64 due = dueIn(m_settings.pollAnswerDue);
    while (nowNs() < due && waitForBytes(leftUntil(due)).isEmpty()) { }
    const std::optional<QByteArray> early = m_line->readAvailable();
    if (!early)
        throw Ended{DownloadEnd::PortLost};
    if (!early->isEmpty())
        arrived(*early);
}

void FrameExchange::sendUntilAnswered(const QByteArray &frame)
{
    int earlierUnanswered = 0;
    for (;;) {
        m_shared.status = printer::kNoReply;
        write(Sent::FormatFrame, frame);
        if (awaitAnswer(earlierUnanswered))
            break;
        ++earlierUnanswered; // the send given up on may still be answered
        if (!askRetry(earlierUnanswered))
            throw Ended{DownloadEnd::Unanswered};
    }
    if (earlierUnanswered > 0)
        settle(earlierUnanswered);
}

// Every byte that comes is an answer to something; the first after the latest send is the
// frame's, any more in the same arrival answer earlier sends.
bool FrameExchange::awaitAnswer(int &earlierUnanswered)
{
    const qint64 due = dueIn(m_settings.replyTimeout);
    while (nowNs() < due) {
        const QByteArray bytes = waitForBytes(leftUntil(due));
        if (!bytes.isEmpty()) {
            earlierUnanswered = int(qMax<qsizetype>(0, earlierUnanswered - (bytes.size() - 1)));
            return true;
        }
    }
    return false;
}

// The answer just taken may have been the late one to an earlier send: the resend's own must
// not pass for the next frame's. A printer that answers at all does so within a poll interval,
// as the offline rule assumes, so that is how long a second answer is waited for.
void FrameExchange::settle(int &earlierUnanswered)
{
    const qint64 due = dueIn(m_settings.answerWithin);
    while (nowNs() < due && earlierUnanswered > 0) {
        const QByteArray bytes = waitForBytes(leftUntil(due));
        earlierUnanswered = int(qMax<qsizetype>(0, earlierUnanswered - bytes.size()));
    }
}

// The operator is asked on the session's thread; what arrives meanwhile answers earlier sends.
bool FrameExchange::askRetry(int &earlierUnanswered)
{
    m_retryAnswer = -1;
    {
        const QMutexLocker lock(&m_mutex);
        m_news.question = true;
    }
    publish(true);
    while (m_retryAnswer < 0) {
        const QByteArray bytes = waitForBytes(std::nullopt);
        earlierUnanswered = int(qMax<qsizetype>(0, earlierUnanswered - bytes.size()));
    }
    return m_retryAnswer == 1;
}

QByteArray FrameExchange::waitForBytes(std::optional<std::chrono::milliseconds> timeout)
{
    const auto result = m_line->waitReadable(timeout);
    if (m_cancelled)
        throw Ended{DownloadEnd::Cancelled};
    switch (result) {
    case serial::BlockingLine::Wait::Broken:
        throw Ended{DownloadEnd::PortLost};
    case serial::BlockingLine::Wait::TimedOut:
    case serial::BlockingLine::Wait::Woken:
        return {};
    case serial::BlockingLine::Wait::Ready:
        break;
    }
    const std::optional<QByteArray> bytes = m_line->readAvailable();
    if (!bytes)
        throw Ended{DownloadEnd::PortLost};
    if (!bytes->isEmpty())
        arrived(*bytes);
    return *bytes;
}

// Decoded as any arrival is: the first byte is the printer's status, and an "Ok" may call for
// a label when auto-print is on (at most one until the poll runs again).
void FrameExchange::arrived(const QByteArray &bytes)
{
    const qint64 at = nowNs();
    const int status = quint8(bytes.front());
    m_shared.status = status;
    {
        const QMutexLocker lock(&m_mutex);
        m_news.status = status;
        if (m_settings.recordTraffic)
            m_news.traffic.append({false, Sent::FormatFrame, bytes, at});
    }
    if (printer::isReadyReply(status) && m_shared.autoPrint
        && !m_shared.printedThisPoll.exchange(true))
        write(Sent::AutoPrint, printer::printLabelMessage(m_shared.clock()));
}

void FrameExchange::write(Sent kind, const QByteArray &bytes)
{
    qsizetype done = 0;
    const qint64 due = dueIn(m_settings.replyTimeout);
    while (done < bytes.size()) {
        const qsizetype n = m_line->writeSome(bytes.constData() + done, bytes.size() - done);
        if (n < 0)
            throw Ended{DownloadEnd::PortLost};
        done += n;
        if (done == bytes.size())
            break;
        // The driver is full: a printer that stopped taking bytes.
        const auto result = nowNs() < due ? m_line->waitWritable(leftUntil(due))
                                          : serial::BlockingLine::Wait::TimedOut;
        if (m_cancelled)
            throw Ended{DownloadEnd::Cancelled};
        if (result == serial::BlockingLine::Wait::Broken)
            throw Ended{DownloadEnd::PortLost};
        if (result == serial::BlockingLine::Wait::TimedOut)
            throw SerialError(
                tr("Output buffer overflow: the printer takes no more bytes").toStdString());
    }
    if (m_settings.recordTraffic) {
        const QMutexLocker lock(&m_mutex);
        m_news.traffic.append({true, kind, bytes, nowNs()});
    }
}

void FrameExchange::publish(bool now)
{
    const qint64 at = nowNs();
    if (!now && at - m_lastPublishNs < kPublishEveryNs)
        return;
    m_lastPublishNs = at;
    {
        const QMutexLocker lock(&m_mutex);
        m_news.position = m_position;
        m_news.framesSent = m_framesSent;
        m_news.framesAnswered = m_framesAnswered;
    }
    Q_EMIT newsReady();
}
