/*
 * Pairs the bytes a printer sends back with the messages they answer, and settles the messages
 * that get none. A message written joins the back of m_owed; a byte, a passed deadline or a caller
 * giving up moves it to m_settled, which keeps a bounded history. No timer runs here: deadlines
 * are checked when written(), arrived() or owed() is called, against the time handed in. How long
 * a status request stays owed follows the last measured answer to one. The public methods that
 * touch this state lock m_mutex, and the private helpers count on it being held already.
 */
#include "session/MessageLedger.h"

#include <QMutexLocker>

#include <algorithm>
#include <numeric>
#include <utility>

void MessageLedger::setLineRate(int baud)
{
    const QMutexLocker lock(&m_mutex);
    // At least 1, because wireTimeNs() divides by it.
    m_baud = qMax(1, baud);
}

void MessageLedger::setPollInterval(std::chrono::nanoseconds interval)
{
    const QMutexLocker lock(&m_mutex);
    m_pollNs = interval.count();
}

// Counts ten bit times a byte: 120 bytes at 9600 baud take 125 ms.
qint64 MessageLedger::wireTimeNs(qsizetype size, int baud)
{
    return qint64(size) * 10 * 1'000'000'000 / baud;
}

// Needs m_mutex held. Sent and unsent messages draw on one rising id, so a higher id was made
// later, which the firstId parameters rely on.
MessageLedger::Message MessageLedger::make(Sent kind, qsizetype size, qint64 atNs, int frame,
                                           int attempt)
{
    Message message;
    message.id = m_nextId++;
    message.kind = kind;
    message.frame = frame;
    message.attempt = attempt;
    message.size = size;
    message.writtenNs = atNs;
    message.offWireNs = atNs + wireTimeNs(size, m_baud);
    return message;
}

MessageLedger::Message MessageLedger::written(Sent kind, qsizetype size, qint64 atNs,
                                              std::optional<std::chrono::nanoseconds> owedFor,
                                              int frame, int attempt)
{
    const QMutexLocker lock(&m_mutex);
    // A printer silent for a day must not leave a day of requests owed.
    expire(atNs);
    // Labels and settings may go unanswered: once a status request is out, a byte can no
    // longer be told to be their answer rather than the request's, and the request wins. Earlier
    // requests stay owed: a printer answers every one, in order.
    if (kind == Sent::StatusRequest)
        settleOptional(atNs);
    Message message = make(kind, size, atNs, frame, attempt);
    // Without owedFor the message has no deadline and expire() passes over it, until an answer,
    // settleFrame() or settleAll() changes that.
    if (owedFor) {
        message.limitNs = owedFor->count();
        // The wait runs from the end of transmission, so a long frame doesn't use up its own time
        // on the wire.
        message.owedUntilNs = message.offWireNs
            + (kind == Sent::StatusRequest ? statusOwedNs(message.limitNs) : message.limitNs);
    }
    m_owed.push_back(message);
    return message;
}

// The message gets an id and a place in the history but never enters m_owed, so no arriving byte
// can be taken for its answer.
MessageLedger::Message MessageLedger::notSent(Sent kind, qsizetype size, qint64 atNs, int frame,
                                              int attempt)
{
    const QMutexLocker lock(&m_mutex);
    Message message = make(kind, size, atNs, frame, attempt);
    message.offWireNs = atNs; // it never went
    message.fate = Fate::NotSent;
    keep(message);
    return message;
}

MessageLedger::Arrival MessageLedger::arrived(const QByteArray &bytes, qint64 atNs)
{
    const QMutexLocker lock(&m_mutex);
    // Runs before matching, so that a late byte isn't credited to a message whose time was already
    // over.
    expire(atNs);
    Arrival arrival;
    for (const char byte : bytes) {
        if (m_owed.empty()) {
            ++arrival.unrequested;
            continue;
        }
        // A byte answers the oldest owed message. If that is a format frame sent more than once,
        // the byte goes to the latest attempt written by atNs; the earlier attempts stay owed.
        auto answered = m_owed.begin();
        if (answered->kind == Sent::FormatFrame)
            for (auto again = std::next(answered); again != m_owed.end(); ++again)
                if (again->kind == Sent::FormatFrame && again->frame == answered->frame
                    && again->writtenNs <= atNs)
                    answered = again;
        Message message = *answered;
        m_owed.erase(answered);
        message.fate = Fate::Answered;
        message.answer = quint8(byte);
        message.answeredNs = atNs;
        message.owedUntilNs.reset();
        // A byte stamped before the computed end of transmission counts as a wait of 0, not a
        // negative one.
        message.waitNs = qMax<qint64>(0, atNs - message.offWireNs);
        m_lastAnswerTimeNs = message.waitNs;
        m_answerTimes.add(*m_lastAnswerTimeNs);
        if (message.kind == Sent::StatusRequest)
            m_paceNs = message.waitNs;
        keep(message);
        arrival.answered.append(message);
    }
    m_unrequested += arrival.unrequested;
    // The new pace also applies to the status requests still waiting.
    if (!arrival.answered.isEmpty())
        retimeStatusRequests();
    return arrival;
}

MessageLedger::Owed MessageLedger::owed(qint64 nowNs)
{
    const QMutexLocker lock(&m_mutex);
    expire(nowNs);
    Owed owed;
    owed.any = !m_owed.empty();
    for (const Message &message : m_owed) {
        // One message without a deadline leaves the whole wait open; otherwise the latest deadline
        // counts.
        if (!message.owedUntilNs)
            return {true, std::nullopt};
        owed.untilNs = qMax(owed.untilNs.value_or(0), *message.owedUntilNs);
    }
    return owed;
}

void MessageLedger::settleFrame(int frame, qint64 firstId, qint64 untilNs)
{
    const QMutexLocker lock(&m_mutex);
    for (Message &message : m_owed)
        if (message.kind == Sent::FormatFrame && message.frame == frame && message.id >= firstId)
            message.owedUntilNs = qMin(message.owedUntilNs.value_or(untilNs), untilNs);
}

// Settles the frame's attempts at once, whatever their deadlines; ids below firstId are left
// alone.
void MessageLedger::giveUpFrame(int frame, qint64 firstId, qint64 nowNs)
{
    const QMutexLocker lock(&m_mutex);
    settleUnanswered(
        [&](const Message &message) {
            return message.kind == Sent::FormatFrame && message.frame == frame
                && message.id >= firstId;
        },
        nowNs);
}

// Hands each message over once. Status requests are never among them; they are only counted.
QList<MessageLedger::Message> MessageLedger::takeUnanswered()
{
    const QMutexLocker lock(&m_mutex);
    return std::exchange(m_newlyUnanswered, {});
}

void MessageLedger::settleAll(qint64 untilNs)
{
    const QMutexLocker lock(&m_mutex);
    for (Message &message : m_owed)
        if (!message.owedUntilNs)
            message.owedUntilNs = untilNs;
}

std::optional<MessageLedger::Message> MessageLedger::find(qint64 id) const
{
    const QMutexLocker lock(&m_mutex);
    for (const auto *messages : {&m_owed, &m_settled}) {
        const auto it = std::find_if(messages->cbegin(), messages->cend(),
                                     [id](const Message &m) { return m.id == id; });
        if (it != messages->cend())
            return *it;
    }
    return std::nullopt;
}

bool MessageLedger::frameAnswered(int frame, qint64 firstId) const
{
    const QMutexLocker lock(&m_mutex);
    // The latest settled messages are at the back, and settled in order.
    for (auto it = m_settled.crbegin(); it != m_settled.crend() && it->id >= firstId; ++it)
        if (it->kind == Sent::FormatFrame && it->frame == frame && it->fate == Fate::Answered)
            return true;
    return false;
}

qint64 MessageLedger::unrequestedBytes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_unrequested;
}

AnswerTimes MessageLedger::answerTimes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_answerTimes;
}

qint64 MessageLedger::unansweredCount() const
{
    const QMutexLocker lock(&m_mutex);
    return std::accumulate(m_unanswered.cbegin(), m_unanswered.cend(), qint64(0));
}

std::array<qint64, MessageLedger::kSentKinds> MessageLedger::unansweredByKind() const
{
    const QMutexLocker lock(&m_mutex);
    return m_unanswered;
}

std::optional<qint64> MessageLedger::lastAnswerTimeNs() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lastAnswerTimeNs;
}

// The next status request gets its full limit again, as before any answer or timeout.
void MessageLedger::forgetPace()
{
    const QMutexLocker lock(&m_mutex);
    m_paceNs.reset();
    m_unheard = false;
}

// Goes around settleUnanswered(), so these messages enter the history but neither the counts nor
// takeUnanswered().
void MessageLedger::abandonOwed()
{
    const QMutexLocker lock(&m_mutex);
    while (!m_owed.empty()) {
        Message message = m_owed.front();
        m_owed.pop_front();
        message.fate = Fate::Unanswered;
        keep(message);
    }
}

void MessageLedger::settleOptional(qint64 nowNs)
{
    settleUnanswered(
        [](const Message &message) {
            return message.kind != Sent::FormatFrame && message.kind != Sent::StatusRequest;
        },
        nowNs);
}

// Owed messages whose time has run out were not answered; those behind them may still be.
void MessageLedger::expire(qint64 nowNs)
{
    const auto overdue = [nowNs](const Message &message) {
        return message.owedUntilNs && *message.owedUntilNs < nowNs;
    };
    // Goes on only at the first status request to time out while no pace is known.
    if (!settleUnanswered(overdue, nowNs) || m_paceNs || m_unheard)
        return;
    m_unheard = true;
    retimeStatusRequests();
    // The shortened deadlines may already lie in the past, so a second pass is needed.
    settleUnanswered(overdue, nowNs);
}

// With a limit of 500 ms and polls every 100 ms: 500 ms at first, 100 ms once a request has timed
// out unheard, and 53 ms after an answer that took 3 ms.
qint64 MessageLedger::statusOwedNs(qint64 limitNs) const
{
    if (m_paceNs)
        return qMin(limitNs, *m_paceNs + m_pollNs / 2);
    return m_unheard ? qMin(limitNs, m_pollNs) : limitNs;
}

void MessageLedger::retimeStatusRequests()
{
    // Computed afresh from offWireNs and the request's own limit, so repeated calls don't add up.
    for (Message &message : m_owed)
        if (message.kind == Sent::StatusRequest && message.owedUntilNs)
            message.owedUntilNs = message.offWireNs + statusOwedNs(message.limitNs);
}

// Returns whether a status request was among those settled, which expire() needs. The predicate
// runs under m_mutex and must not call a locking method.
bool MessageLedger::settleUnanswered(const std::function<bool(const Message &)> &which,
                                     qint64 nowNs)
{
    bool status = false;
    for (auto it = m_owed.begin(); it != m_owed.end();) {
        if (which(*it)) {
            status = status || it->kind == Sent::StatusRequest;
            Message message = *it;
            message.fate = Fate::Unanswered;
            message.settledNs = nowNs;
            keep(message);
            ++m_unanswered[size_t(message.kind)];
            // Bounded: nobody may be taking them (a session without a log).
            if (message.kind != Sent::StatusRequest && m_newlyUnanswered.size() < 4096)
                m_newlyUnanswered.append(message);
            it = m_owed.erase(it);
        } else {
            ++it;
        }
    }
    return status;
}

void MessageLedger::keep(const Message &settled)
{
    m_settled.push_back(settled);
    while (qsizetype(m_settled.size()) > kHistory)
        m_settled.pop_front();
}
