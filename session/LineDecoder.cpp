/*
 * Turns what a PrinterSession signals into log entries in words. The constructor makes the
 * connections and the rest runs as the signals arrive: sent() logs a message and keeps what its
 * answer will need, received() logs the answer and finds through answeredWhat() what it was for,
 * and pollUnanswered() notes silence. received() and pollUnanswered() share m_lastStatus, the
 * state the printer was last known to be in. Against it a poll that brings nothing new is marked
 * as poll noise, and one that brings a change is not.
 */
#include "session/LineDecoder.h"

#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "session/Outcome.h"

#include <QFileInfo>

namespace {

constexpr qint64 kGroupNs = 100'000'000; // unrequested bytes closer than this are one entry,
constexpr qsizetype kGroupBytes = 4096; // up to this many: a printer that never stops is many

// "0x1C Label Ready"
QString reply(const QByteArray &bytes)
{
    // bytes must not be empty, since front() does not check. Only the digits are padded and put in
    // capitals, so 5 becomes "05" and the x of the prefix stays small.
    const quint8 first = quint8(bytes.front());
    return QStringLiteral("0x%1 %2").arg(
        QString::number(first, 16).rightJustified(2, u'0').toUpper(), printer::statusText(first));
}

} // namespace

LineDecoder::LineDecoder(PrinterSession *session, LineLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    connect(session, &PrinterSession::messageSent, this, &LineDecoder::sent);
    connect(session, &PrinterSession::bytesReceived, this, &LineDecoder::received);
    connect(session, &PrinterSession::pollUnanswered, this, &LineDecoder::pollUnanswered);
    const auto event = [this](const QString &text) {
        m_log->addEvent(text);
    };
    connect(session, &PrinterSession::opened, this, [this, event](const QString &device, int baud) {
        // Counted anew for each connection, so that pollUnanswered() passes over its first tick
        // too.
        m_polls = 0;
        event(tr("connected to %1 at %2 baud").arg(device).arg(baud));
    });
    connect(session, &PrinterSession::openFailed, this,
            [event](int comNumber, const QString &reason) {
                event(comNumber > 0 ? tr("Connect to COM%1 failed: %2").arg(comNumber).arg(reason)
                                    : tr("Connect failed: %1").arg(reason));
            });
    connect(session, &PrinterSession::closed, this, [event] { event(tr("disconnected")); });
    connect(session, &PrinterSession::portLost, this, [this, event](const QString &device) {
        // No reply byte (0 to 255) equals -2, so the first answer after the loss is news even when
        // it repeats the status seen before.
        m_lastStatus = -2;
        event(tr("port lost: %1 is no longer there").arg(device));
    });
    connect(session, &PrinterSession::errorOccurred, this,
            [event](const QString &text) { event(tr("error: %1").arg(text)); });
    connect(session, &PrinterSession::downloadStarted, this,
            [this, event](const QString &path, qint64 size) {
                // sent() names this file in the words of each frame, so it has to be set before
                // the first frame is announced.
                m_file = QFileInfo(path).fileName();
                event(tr("download of %1 started (%2 bytes)").arg(m_file).arg(size));
            });
    connect(session, &PrinterSession::frameTimedOut, this,
            [event](int frame) { event(tr("no answer to frame %1 in time").arg(frame)); });
    connect(session, &PrinterSession::retryAnswered, this, [event](int frame, bool retry) {
        event(retry ? tr("Retry: frame %1 goes again").arg(frame)
                    : tr("Cancel: frame %1 not sent again").arg(frame));
    });
    connect(session, &PrinterSession::frameAnsweredDuringQuestion, this, [event](int frame) {
        event(tr("frame %1 answered while Retry or Cancel was asked: not sent again").arg(frame));
    });
    connect(session, &PrinterSession::downloadFinished, this,
            [this, event](const PrinterSession::DownloadReport &report) {
                m_file.clear();
                event(tr("download ended: %1").arg(downloadOutcome(report)));
            });
}

void LineDecoder::sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
                       const MessageLedger::Message &message)
{
    using Sent = PrinterSession::Sent;
    QString meaning = printer::describeMessage(bytes);
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a kind is added.
    switch (kind) {
    case Sent::StatusRequest:
        break;
    case Sent::PrintSingle:
        meaning += tr(" (Print Single)");
        break;
    case Sent::AutoPrint:
        // labeller-cli's print sends its labels by the same rule, at the operator's word.
        meaning += m_log->writer() == u"tester" ? tr(" (auto-print)")
                                                : tr(" (%1 print)").arg(m_log->writer());
        break;
    case Sent::Speed:
    case Sent::Skip:
        break;
    case Sent::FormatFrame:
        // A second send of frame 3 with 512 bytes of label.fmt reads "frame 3 of label.fmt (512
        // bytes), again", as attempt is then above 0.
        meaning = tr("frame %1 of %2 (%3 bytes)%4")
                      .arg(message.frame)
                      .arg(m_file)
                      .arg(bytes.size())
                      .arg(message.attempt > 0 ? tr(", again") : QString());
        break;
    }
    if (kind != Sent::StatusRequest && kind != Sent::FormatFrame) {
        // Only what is still owed an answer is looked up; a printer that never answers these
        // must not make the table grow.
        if (m_what.size() >= kWhatKept)
            m_what.clear();
        m_what.insert(message.id, meaning);
    }
    // A status request goes in as poll noise because only its answer tells whether it matters;
    // received() takes the mark off when it does.
    const qint64 seq = m_log->append(LineLog::Direction::ToPrinter, bytes, meaning, atNs,
                                     kind == Sent::StatusRequest);
    if (kind == Sent::StatusRequest) {
        // The id recognises the request among the answered messages, the seq finds its entry in
        // the log.
        m_statusRequest = {message.id, seq};
        ++m_polls;
    }
}

// Offline is news once: a printer that stays silent adds nothing more to the visible log. The
// first tick after Connect reads as offline too, having no earlier request: nothing went
// unanswered then, and the log does not say so.
void LineDecoder::pollUnanswered()
{
    // The count is 0 when the first tick comes before the first request and 1 when it comes after;
    // both are passed over.
    if (m_polls <= 1)
        return;
    // Forgotten even when the printer is already known to be offline, so that a late answer does
    // not bring out the request of a poll that failed.
    m_statusRequest = {};
    if (m_lastStatus == printer::kNoReply)
        return;
    m_lastStatus = printer::kNoReply;
    m_log->addEvent(tr("no answer: printer offline"));
}

QString LineDecoder::answeredWhat(const MessageLedger::Message &message)
{
    switch (message.kind) {
    case PrinterSession::Sent::StatusRequest:
        return tr("status request");
    case PrinterSession::Sent::FormatFrame:
        return message.attempt > 0 ? tr("frame %1, sent again").arg(message.frame)
                                   : tr("frame %1").arg(message.frame);
    case PrinterSession::Sent::PrintSingle:
    case PrinterSession::Sent::AutoPrint:
    case PrinterSession::Sent::Speed:
    case PrinterSession::Sent::Skip:
        break;
    }
    // take() also removes the words, so this may be called once for each answered message; for an
    // id no longer held it gives an empty string.
    return m_what.take(message.id);
}

void LineDecoder::received(const QByteArray &bytes, qint64 atNs,
                           const MessageLedger::Arrival &arrival)
{
    if (arrival.answered.isEmpty()) {
        // Unrequested: one entry for as long as the bytes keep coming.
        const LineLog::Entry last = m_log->last();
        // extendLast() moves the entry's time along, so the gap is measured from the latest bytes:
        // arrivals at 0, 80 and 160 ms make one entry. An event or a message in between is then
        // the last entry and ends the group. The size is tested before adding, so the last arrival
        // may carry an entry past kGroupBytes.
        if (last.direction == LineLog::Direction::FromPrinter && last.meaning == tr("received data")
            && atNs - last.atNs < kGroupNs && last.bytes.size() < kGroupBytes) {
            m_log->extendLast(bytes, atNs);
            return;
        }
        m_log->append(LineLog::Direction::FromPrinter, bytes, tr("received data"), atNs);
        return;
    }
    const int status = quint8(bytes.front());
    // Both comparisons need the old status, so they come before m_lastStatus is overwritten.
    // Answers to frames set it too: a poll that reads 0x11 just after a frame was answered with
    // 0x11 is not news.
    const bool wasOffline = m_lastStatus == printer::kNoReply;
    const bool news = status != m_lastStatus;
    m_lastStatus = status;
    const MessageLedger::Message &first = arrival.answered.front();
    QString meaning;
    bool pollNoise = false;
    if (first.kind == PrinterSession::Sent::StatusRequest) {
        // The request behind a change shows with it; after silence the answer alone says the
        // printer is back.
        if (first.id == m_statusRequest.id && news && !wasOffline)
            m_log->setPollNoise(m_statusRequest.seq, false);
        meaning = tr("answer %1").arg(reply(bytes));
        pollNoise = !news;
    } else {
        meaning = tr("answer to %1: %2").arg(answeredWhat(first), reply(bytes));
    }
    // Further bytes of the same arrival: answers to what was owed next, or to nothing.
    QStringList more;
    // Byte i answers message i, and byte 0 is already in meaning. An arrival with anything beyond
    // its first answer is no longer plain poll noise, even if the status is unchanged.
    for (qsizetype i = 1; i < arrival.answered.size(); ++i) {
        more.append(
            tr("0x%1 answers %2")
                .arg(printer::hexBytes(bytes.mid(i, 1)), answeredWhat(arrival.answered.at(i))));
        pollNoise = false;
    }
    if (arrival.unrequested > 0) {
        more.append(arrival.unrequested == 1
                        ? tr("1 more byte answers nothing")
                        : tr("%1 more bytes answer nothing").arg(arrival.unrequested));
        pollNoise = false;
    }
    if (!more.isEmpty())
        meaning += QStringLiteral("; ") + more.join(QStringLiteral("; "));
    m_log->append(LineLog::Direction::FromPrinter, bytes, meaning, atNs, pollNoise);
}
