#include "session/FrameExchange.h"

#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/SystemPort.h"
#include "serial/TApdComPort.h"

#include <QFile>
#include <QMutexLocker>

namespace {

// A long stretch between frames is skipped this much at a time, so that Cancel is seen.
constexpr qint64 kSkipPerPass = qint64(8) * 1024 * 1024;
constexpr std::chrono::milliseconds kPublishEvery(100);

using steady::nowNs;

qint64 ns(std::chrono::milliseconds span)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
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
    , m_owner(QThread::currentThread())
    , m_file(file)
    , m_stamp(printer::stampOf(file))
    , m_reader(std::make_unique<printer::FormatFrameReader>(file, TApdComPort::kOutputQueueSize))
    , m_loan(port, this)
    , m_line(std::make_unique<serial::BlockingLine>(m_loan.descriptor()))
    , m_shared(std::move(shared))
    , m_settings(settings)
    , m_baud(port.baud())
    , m_size(file.size())
{ }

FrameExchange::~FrameExchange()
{
    cancel();
    wait();
}

FrameExchange::News FrameExchange::take()
{
    Q_ASSERT(QThread::currentThread() == m_owner);
    const QMutexLocker lock(&m_mutex);
    News news = std::move(m_news);
    news.serial = m_serial;
    m_news = News{};
    m_news.position = news.position;
    m_news.framesSent = news.framesSent;
    m_news.framesAnswered = news.framesAnswered;
    return news;
}

void FrameExchange::shown(qint64 serial)
{
    Q_ASSERT(QThread::currentThread() == m_owner);
    if (serial <= m_shownSerial)
        return;
    m_shownSerial = serial;
    m_line->wake();
}

void FrameExchange::answerRetry(bool retry)
{
    Q_ASSERT(QThread::currentThread() == m_owner);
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
    m_loan.giveBack(m_line->takeUnread());
    {
        const QMutexLocker lock(&m_mutex);
        m_news.end = end;
        m_news.failure = failure;
    }
    publish(true);
}

void FrameExchange::exchange()
{
    for (;;) {
        if (m_cancelled)
            throw Ended{DownloadEnd::Cancelled};
        const std::optional<QByteArray> frame = m_reader->next(kSkipPerPass);
        if (!frame) {
            if (m_reader->atEnd()) {
                checkUnchanged();
                // What a Ctrl+Z keeps back is never to be sent: nothing of the file is left.
                advanceTo(m_size);
                const QMutexLocker lock(&m_mutex);
                m_news.endMark = m_reader->endMark();
                return;
            }
            advanceTo(m_reader->position());
            skipStretch();
            continue;
        }
        // The bytes between the last frame answered and this one go with that frame.
        advanceTo(m_reader->position() - frame->size());
        // Before each frame goes: read from a file cut short or rewritten meanwhile, it may be
        // half of one, or none of the file that was begun.
        checkUnchanged();
        m_inStretch = false;
        ++m_framesSent;
        sendUntilAnswered(*frame, m_framesSent);
        ++m_framesAnswered;
        // The file counts as done up to the end of its last answered frame, as the frames do.
        advanceTo(m_reader->position());
        publish(false);
    }
}

// Nothing is on the line while the bytes between two frames are skipped, and a file reads as
// fast as its disk: a gigabyte of them can be through before the window has drawn a bar that
// moved. So a long stretch is told at its first pass and every 100 ms after, and each time goes
// on only once the session has announced it: the bar is never more than a pass behind, and a
// Cancel pressed on what it shows stops the download there, however fast the machine. Whatever
// comes on the line meanwhile is read as ever.
void FrameExchange::skipStretch()
{
    const qint64 serial = publish(!m_inStretch);
    m_inStretch = true;
    if (serial == 0)
        return;
    while (m_shownSerial < serial)
        waitForBytes(std::nullopt);
}

void FrameExchange::advanceTo(qint64 position)
{
    m_position = position;
    const int tenth = m_size > 0 ? int(position * 10 / m_size) : 0;
    if (tenth <= m_tenth)
        return;
    m_tenth = tenth;
    const QMutexLocker lock(&m_mutex);
    m_news.tenths.append({position, m_framesAnswered});
    // Announced after its tenths, the news would take a bar back if it were behind them.
    m_news.position = m_position;
    m_news.framesSent = m_framesSent;
    m_news.framesAnswered = m_framesAnswered;
}

void FrameExchange::checkUnchanged() const
{
    if (printer::stampOf(m_file) != m_stamp)
        throw Ended{DownloadEnd::FileChanged};
}

void FrameExchange::sendUntilAnswered(const QByteArray &frame, int number)
{
    MessageLedger &ledger = m_shared.ledger;
    awaitNothingOwed();
    qint64 firstId = 0;
    for (int attempt = 0;; ++attempt) {
        // A resend goes while the first send is still owed its answer: both are awaited.
        if (attempt > 0)
            readWaiting();
        m_shared.status = printer::kNoReply;
        const MessageLedger::Message sent
            = write(Sent::FormatFrame, frame, std::nullopt, number, attempt);
        if (attempt == 0)
            firstId = sent.id;
        // The printer can answer only once the frame's last bit is through: on a slow line a
        // long frame takes seconds to get there, long after the driver took it.
        m_awaitedFrame = number;
        m_awaitedSinceNs = sent.offWireNs;
        bool answered = awaitAnswer(number, firstId, sent.offWireNs + ns(m_settings.replyTimeout));
        if (!answered) {
            const Retry retry = askRetry(number, firstId);
            if (retry == Retry::GiveUp) {
                ledger.giveUpFrame(number, firstId, nowNs());
                throw Ended{DownloadEnd::Unanswered};
            }
            answered = retry == Retry::Answered;
        }
        if (answered) {
            // The first answer may be the late one to an earlier send; the latest send's own
            // is awaited until a poll interval after it has left the line, and no longer: the
            // earlier send may have been lost on the way.
            if (attempt > 0)
                ledger.settleFrame(number, firstId, sent.offWireNs + ns(m_settings.answerWithin));
            break;
        }
    }
    m_awaitedFrame = 0;
}

void FrameExchange::awaitNothingOwed()
{
    for (;;) {
        const MessageLedger::Owed owed = m_shared.ledger.owed(nowNs());
        // What came meanwhile may answer nothing, or call for a label that is then owed. Right
        // after a read that emptied the driver (the answer just taken), asking again would only
        // cost a read that finds nothing before every frame.
        if (!owed.any && (drainedJustNow() || !readWaiting() || !m_shared.ledger.owed(nowNs()).any))
            return;
        if (!owed.any)
            continue;
        const auto left = owed.untilNs ? std::optional(leftUntil(*owed.untilNs)) : std::nullopt;
        waitForBytes(left ? qMin(*left, kPublishEvery) : kPublishEvery);
        publish(false);
    }
}

bool FrameExchange::awaitAnswer(int number, qint64 firstId, qint64 dueNs)
{
    for (;;) {
        if (m_shared.ledger.frameAnswered(number, firstId))
            return true;
        if (nowNs() >= dueNs)
            return false;
        waitForBytes(qMin(leftUntil(dueNs), kPublishEvery));
        publish(false);
    }
}

// The operator is asked on the session's thread; what arrives meanwhile is paired as ever. An
// answer to the frame that comes while the question is up settles it: sending the frame again
// would store it twice in the printer.
FrameExchange::Retry FrameExchange::askRetry(int number, qint64 firstId)
{
    m_retryAnswer = -1;
    {
        const QMutexLocker lock(&m_mutex);
        m_news.question = true;
    }
    publish(true);
    bool answered = false;
    while (m_retryAnswer < 0) {
        waitForBytes(std::nullopt);
        if (!answered && m_shared.ledger.frameAnswered(number, firstId)) {
            answered = true;
            {
                const QMutexLocker lock(&m_mutex);
                m_news.answeredDuringQuestion = true;
            }
            publish(true);
        }
    }
    // What came just before the operator answered counts too.
    readWaiting();
    if (answered || m_shared.ledger.frameAnswered(number, firstId))
        return Retry::Answered;
    return m_retryAnswer == 1 ? Retry::Again : Retry::GiveUp;
}

void FrameExchange::waitForBytes(std::optional<std::chrono::milliseconds> timeout)
{
    const auto result = m_line->waitReadable(timeout);
    if (m_cancelled)
        throw Ended{DownloadEnd::Cancelled};
    switch (result) {
    case serial::BlockingLine::Wait::Broken:
        throw Ended{DownloadEnd::PortLost};
    case serial::BlockingLine::Wait::TimedOut:
    case serial::BlockingLine::Wait::Woken:
        return;
    case serial::BlockingLine::Wait::Ready:
        break;
    }
    readWaiting();
}

bool FrameExchange::drainedJustNow() const
{
    // Less than a byte's time on the fastest line the tester drives: nothing can have come whole
    // since.
    constexpr qint64 kJustNowNs = 500'000;
    return m_drainedAtNs >= 0 && nowNs() - m_drainedAtNs < kJustNowNs;
}

bool FrameExchange::readWaiting()
{
    const std::optional<QByteArray> bytes = m_line->readAvailable();
    if (!bytes)
        throw Ended{DownloadEnd::PortLost};
    m_drainedAtNs = bytes->size() < serial::BlockingLine::kReadSize ? nowNs() : -1;
    if (bytes->isEmpty())
        return false;
    arrived(*bytes);
    return true;
}

// Decoded as any arrival is: the first byte is the printer's status, and an "Ok" may call for
// a label when auto-print is on (at most one until the poll runs again).
void FrameExchange::arrived(const QByteArray &bytes)
{
    const qint64 at = nowNs();
    const MessageLedger::Arrival arrival = m_shared.ledger.arrived(bytes, at);
    const int status = quint8(bytes.front());
    m_shared.status = status;
    {
        const QMutexLocker lock(&m_mutex);
        m_news.status = status;
        if (m_settings.recordTraffic)
            m_news.traffic.append({false, bytes, at, {}, arrival});
        for (const MessageLedger::Message &answered : arrival.answered) {
            if (answered.kind != Sent::FormatFrame || answered.frame <= m_firstAnswerSeen)
                continue;
            m_firstAnswerSeen = answered.frame;
            if (printer::statusClass(answered.answer) == printer::StatusClass::Fault)
                m_news.faults.append({answered.frame, answered.answer});
        }
    }
    if (m_shared.autoPrint.labelDue(status))
        write(Sent::AutoPrint, printer::printLabelMessage(m_shared.clock()),
              m_settings.answerWithin);
}

// Nothing is written after Cancel, however long the step before took.
MessageLedger::Message FrameExchange::write(Sent kind, const QByteArray &bytes,
                                            std::optional<std::chrono::nanoseconds> owedFor,
                                            int frame, int attempt)
{
    if (m_cancelled)
        throw Ended{DownloadEnd::Cancelled};
    m_drainedAtNs = -1; // an answer may come from now on
    const qint64 at = nowNs();
    qsizetype done = 0;
    const qint64 due
        = at + MessageLedger::wireTimeNs(bytes.size(), m_baud) + ns(m_settings.replyTimeout);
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
    const MessageLedger::Message message
        = m_shared.ledger.written(kind, bytes.size(), at, owedFor, frame, attempt);
    if (m_settings.recordTraffic) {
        const QMutexLocker lock(&m_mutex);
        m_news.traffic.append({true, bytes, at, message, {}});
    }
    return message;
}

qint64 FrameExchange::publish(bool now)
{
    const qint64 at = nowNs();
    if (!now && at - m_lastPublishNs < ns(kPublishEvery))
        return 0;
    m_lastPublishNs = at;
    qint64 serial = 0;
    {
        const QMutexLocker lock(&m_mutex);
        serial = ++m_serial;
        m_news.position = m_position;
        m_news.framesSent = m_framesSent;
        m_news.framesAnswered = m_framesAnswered;
        m_news.awaitedFrame = m_awaitedFrame;
        m_news.awaitedMs
            = m_awaitedFrame > 0 ? qMax<qint64>(0, at - m_awaitedSinceNs) / 1'000'000 : 0;
    }
    Q_EMIT newsReady();
    return serial;
}
