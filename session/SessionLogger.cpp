/*
 * Turns the session's signals into log entries and ties each answer to the entry of the message it
 * answers. sent() notes the log's number under the message's ledger id, and received() and
 * logUnanswered() look it up through said(). Each handler calls logUnanswered() before writing its
 * own entry, so that messages given up on come first. m_lastStatus carries the printer's state
 * from one handler to the next and decides whether a status is news or mere polling noise.
 */
#include "session/SessionLogger.h"

#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "session/LineMeaning.h"
#include "session/Outcome.h"
#include "session/ReconnectWatch.h"

#include <QFileInfo>
#include <QVarLengthArray>

namespace {

constexpr qint64 kGroupNs = 100'000'000; // unrequested bytes closer than this are one entry,
// The size is checked before new bytes join, so an entry may pass it once: at 4000 bytes another
// 500 still join, and at 4500 the next arrival starts a new entry.
constexpr qsizetype kGroupBytes = 4096; // up to this many: a printer that never stops is many

} // namespace

SessionLogger::SessionLogger(PrinterSession *session, LineLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    connect(session, &PrinterSession::messageSent, this, &SessionLogger::sent);
    connect(session, &PrinterSession::bytesReceived, this, &SessionLogger::received);
    connect(session, &PrinterSession::pollUnanswered, this, &SessionLogger::pollUnanswered);
    using Happened = LineLog::Happened;
    // The connections below each hold a copy of this lambda, which is local to the constructor.
    const auto event = [this](const QString &text, Happened happened, LineLog::Entry facts = {}) {
        logUnanswered();
        facts.happened = happened;
        facts.text = text;
        m_log->addEvent(facts, steady::nowNs());
    };
    connect(session, &PrinterSession::opened, this, [this, event](const QString &device, int baud) {
        // Without this, pollUnanswered() would take the first tick of a second connection for a
        // printer gone silent.
        m_polls = 0;
        LineLog::Entry facts;
        facts.device = device;
        facts.baud = baud;
        event(tr("connected to %1 at %2 baud").arg(device).arg(baud), Happened::Connected, facts);
    });
    connect(session, &PrinterSession::openFailed, this,
            [event](int comNumber, const QString &reason) {
                event(comNumber > 0 ? tr("Connect to COM%1 failed: %2").arg(comNumber).arg(reason)
                                    : tr("Connect failed: %1").arg(reason),
                      Happened::ConnectFailed);
            });
    connect(session, &PrinterSession::closed, this,
            [event] { event(tr("disconnected"), Happened::Disconnected); });
    connect(session, &PrinterSession::portLost, this, [this, event](const QString &device) {
        // -2 equals no reply byte (0 to 255), so the first answer after the port returns counts as
        // news and is not marked as noise.
        m_lastStatus = -2;
        LineLog::Entry facts;
        facts.device = device;
        facts.lookMs = int(ReconnectWatch::kLookInterval.count());
        event(tr("port lost: %1 is no longer there").arg(device), Happened::PortLost, facts);
    });
    connect(session, &PrinterSession::errorOccurred, this,
            [event](const QString &text) { event(tr("error: %1").arg(text), Happened::Note); });
    connect(session, &PrinterSession::downloadStarted, this,
            [this, event](const QString &path, qint64 size) {
                m_file = QFileInfo(path).fileName();
                LineLog::Entry facts;
                facts.file = m_file;
                facts.size = size;
                event(tr("download of %1 started (%2 bytes)").arg(m_file).arg(size),
                      Happened::DownloadStarted, facts);
            });
    const auto ofFrame = [](int frame) {
        LineLog::Entry facts;
        facts.said.frame = frame;
        return facts;
    };
    connect(session, &PrinterSession::frameTimedOut, this, [event, ofFrame](int frame) {
        event(tr("no answer to frame %1 in time").arg(frame), Happened::FrameTimedOut,
              ofFrame(frame));
    });
    connect(session, &PrinterSession::retryAnswered, this, [event, ofFrame](int frame, bool retry) {
        event(retry ? tr("Retry: frame %1 goes again").arg(frame)
                    : tr("Cancel: frame %1 not sent again").arg(frame),
              Happened::RetryAnswered, ofFrame(frame));
    });
    connect(
        session, &PrinterSession::frameAnsweredDuringQuestion, this, [event, ofFrame](int frame) {
            event(
                tr("frame %1 answered while Retry or Cancel was asked: not sent again").arg(frame),
                Happened::QuestionWithdrawn, ofFrame(frame));
        });
    connect(session, &PrinterSession::downloadFinished, this,
            [this, event](const PrinterSession::DownloadReport &report) {
                LineLog::Entry facts;
                // The exchange also empties m_file, so a format frame sent after this carries no
                // file name.
                facts.file = std::exchange(m_file, {});
                event(tr("download ended: %1").arg(downloadOutcome(report)),
                      Happened::DownloadEnded, facts);
            });
    m_ledger = &session->ledger();
}

void SessionLogger::sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
                         const MessageLedger::Message &message)
{
    logUnanswered();
    const bool poll = kind == PrinterSession::Sent::StatusRequest;
    // The -1 stands where said() puts an entry number, which this message gets just now as the
    // return value. A status request goes in as noise; received() lifts that mark if the answer is
    // news.
    const qint64 seq = m_log->appendSent(
        bytes, {kind, message.frame, message.attempt, -1},
        kind == PrinterSession::Sent::FormatFrame ? m_file : QString(), atNs, poll);
    m_written[size_t(message.id) % m_written.size()] = {message.id, seq};
    if (poll) {
        m_statusRequest = {message.id, seq};
        ++m_polls;
    }
}

// Offline is news once: a printer that stays silent adds nothing more to the visible log. The
// first tick after Connect reads as offline too, having no earlier request: nothing went
// unanswered then, and the log does not say so.
void SessionLogger::pollUnanswered()
{
    logUnanswered();
    if (m_polls <= 1)
        return;
    // An answer to this request that still comes late finds no match in received(), so the
    // request's entry stays marked as noise.
    m_statusRequest = {};
    if (m_lastStatus == printer::kNoReply)
        return;
    m_lastStatus = printer::kNoReply;
    m_log->addEvent(tr("no answer: printer offline"), LineLog::Happened::Offline);
}

// Ids 256 apart share a slot, so the id is compared too: once id 300 has taken slot 44, asking for
// id 44 gives -1 and not the entry of another message.
qint64 SessionLogger::seqOf(qint64 id) const
{
    const Written &written = m_written[size_t(id) % m_written.size()];
    return written.id == id ? written.seq : -1;
}

LineLog::Said SessionLogger::said(const MessageLedger::Message &message) const
{
    LineLog::Said said{message.kind, message.frame, message.attempt, seqOf(message.id)};
    if (message.fate == MessageLedger::Fate::Answered)
        said.waitNs = message.waitNs;
    return said;
}

void SessionLogger::logUnanswered()
{
    // A message settled at 5.0 s when the last entry is from 5.2 s is logged at 5.2 s; in an empty
    // log it keeps its own 5.0 s.
    for (const MessageLedger::Message &message : m_ledger->takeUnanswered()) {
        LineLog::Entry facts;
        facts.happened = LineLog::Happened::Unanswered;
        facts.said = said(message);
        facts.text = tr("%1 unanswered").arg(messageWords(facts.said, m_log->factsOf()));
        // Known when settled, told at the next entry: never before an entry already told.
        m_log->addEvent(facts, qMax(message.settledNs, m_log->lastAtNs().value_or(0)));
    }
}

void SessionLogger::received(const QByteArray &bytes, qint64 atNs,
                             const MessageLedger::Arrival &arrival)
{
    logUnanswered();
    // An entry can grow just while it is the log's last. An event or an unanswered message written
    // in between moves endSeq() on, and the bytes then start a new entry.
    if (arrival.answered.isEmpty()) {
        // Unrequested: one entry for as long as the bytes keep coming.
        if (m_unrequested.seq == m_log->endSeq() - 1 && atNs - m_unrequested.atNs < kGroupNs
            && m_unrequested.bytes < kGroupBytes) {
            m_log->extendLast(bytes, atNs);
            // The gap is measured from the latest bytes, not from the entry's start: arrivals at
            // 0, 80 and 160 ms make one entry.
            m_unrequested.atNs = atNs;
            m_unrequested.bytes += bytes.size();
            return;
        }
        m_unrequested = {m_log->appendArrival(bytes, {}, atNs), atNs, bytes.size()};
        return;
    }
    // Read unsigned, 0xFE is 254; as a signed char it would be -2, the mark for no status known
    // yet.
    const int status = quint8(bytes.front());
    // This and the next line must come before m_lastStatus takes the new status, or no change
    // would ever show.
    const bool wasOffline = m_lastStatus == printer::kNoReply;
    const bool news = status != m_lastStatus;
    m_lastStatus = status;
    const MessageLedger::Message &first = arrival.answered.front();
    // The request behind a change shows with it; after silence the answer alone says the
    // printer is back.
    if (first.kind == PrinterSession::Sent::StatusRequest && first.id == m_statusRequest.id && news
        && !wasOffline)
        m_log->setPollNoise(m_statusRequest.seq, false);
    // Noise is a single poll answered by the status already known, with nothing else in the
    // arrival. When the status goes from 0 to 5 the answer is news; the next 5 is noise again.
    const bool pollNoise = first.kind == PrinterSession::Sent::StatusRequest && !news
        && arrival.answered.size() == 1 && arrival.unrequested == 0;
    QVarLengthArray<LineLog::Said, 4> answered;
    for (const MessageLedger::Message &message : arrival.answered)
        answered.append(said(message));
    m_log->appendArrival(bytes, {answered.constData(), size_t(answered.size())}, atNs, pollNoise);
}
