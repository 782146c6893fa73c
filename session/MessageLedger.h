#pragma once

#include "record/Facts.h"
#include "session/AnswerTimes.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

// Every message the tester wrote to the printer and what became of it: answered (by which byte,
// when), unanswered, or not sent. The printer answers with single bytes, in order, so a byte
// answers the oldest message still owed an answer; of a frame sent again, the newest send before
// the byte came (a frame is sent again when its send went unanswered for seconds: lost, most
// likely, and the printer's time is not the time the operator took to choose Retry). A
// message is owed until it is answered or its time runs out, and a label or a command no longer
// than until the next status request is written. Bytes that find nothing owed answer nothing
// ("unrequested").
//
// A status request's time is its own limit (the reply time-out) until the printer's pace on the
// line is known: then the time it took over the last request it answered and half a poll
// interval, so that a request it never heard does not push every later answer back onto an older
// request. A request left
// unanswered for its limit before any pace is known says that the printer hears nothing: the
// next ones are owed for a poll interval until it speaks.
//
// The one place that pairs answers with messages: the session, its frame exchange, the line
// log and the command line all read it. Safe to use from any thread (the frame exchange writes
// to it from its own).
class MessageLedger
{
    Q_GADGET

public:
    // What a message sent to the printer was for.
    using Sent = record::Sent;
    static constexpr int kSentKinds = int(Sent::Raw) + 1;

    enum class Fate { Owed, Answered, Unanswered, NotSent };
    Q_ENUM(Fate)

    struct Message
    {
        qint64 id = 0; // 1, 2, ... in the order written
        Sent kind = Sent::StatusRequest;
        int frame = 0; // format frames: the frame's number in its file, from 1
        int attempt = 0; // format frames: 0 for the first send, 1 for the first resend, ...
        qsizetype size = 0;
        qint64 writtenNs = 0;
        qint64 offWireNs = 0; // when its last bit has left, at the line's rate
        qint64 limitNs = 0; // how long after that it was to be owed at most
        // While owed: answered by then or not at all. None: until the owner settles it.
        std::optional<qint64> owedUntilNs;
        Fate fate = Fate::Owed;
        quint8 answer = 0;
        qint64 answeredNs = 0;
        // Answered: the printer's time, from its last bit on the line to the answer.
        qint64 waitNs = 0;
        qint64 settledNs = 0; // unanswered: when that was known
    };

    // One arrival, byte by byte: answered[i] is the message that byte i answered; the bytes
    // after the last of them answered nothing.
    struct Arrival
    {
        QList<Message> answered;
        qsizetype unrequested = 0;
    };

    // Settled messages kept for look-ups and the log; owed ones are kept whatever their number.
    static constexpr qsizetype kHistory = 1024;

    // Bits per second of the line, for the time a message takes to leave it.
    void setLineRate(int baud);
    // The poll's pace, for how long a status request is owed once the printer's pace is known.
    void setPollInterval(std::chrono::nanoseconds interval);
    // The time size bytes take on a line of baud bits a second: ten bits each (start, eight
    // data, stop).
    static qint64 wireTimeNs(qsizetype size, int baud);

    // A message has gone to the driver at atNs. owedFor: how long after it has left the line an
    // answer may still come (a status request's at most, as above); none to keep it owed until
    // settleFrame() or settleAll().
    Message written(Sent kind, qsizetype size, qint64 atNs,
                    std::optional<std::chrono::nanoseconds> owedFor, int frame = 0,
                    int attempt = 0);
    // The port refused it: it never reached the line.
    Message notSent(Sent kind, qsizetype size, qint64 atNs, int frame = 0, int attempt = 0);

    // Bytes read from the line at atNs. Messages whose time ran out before then are unanswered.
    Arrival arrived(const QByteArray &bytes, qint64 atNs);

    // Whether anything is still owed an answer at nowNs (messages past their time are settled
    // as unanswered first), and until when at the latest: none while one waits without limit.
    struct Owed
    {
        bool any = false;
        std::optional<qint64> untilNs;
    };
    Owed owed(qint64 nowNs);

    // The sends of a frame (from the message firstId on) still owed an answer are owed until
    // untilNs at the latest.
    void settleFrame(int frame, qint64 firstId, qint64 untilNs);
    // Every message owed without limit is owed until untilNs at the latest (a download ended).
    void settleAll(qint64 untilNs);
    // The sends of a frame (from the message firstId on) still owed are unanswered: the
    // download gave up on it.
    void giveUpFrame(int frame, qint64 firstId, qint64 nowNs);
    // The messages settled as unanswered since the last call, oldest first; status requests are
    // not among them (a printer silent for a day is one "offline", not a request a poll).
    QList<Message> takeUnanswered();

    std::optional<Message> find(qint64 id) const;
    // Whether any send of the frame, from the message firstId on, has been answered.
    bool frameAnswered(int frame, qint64 firstId) const;
    // Bytes that answered nothing, since the ledger was made.
    qint64 unrequestedBytes() const;
    // How long the printer took to answer, and how many messages it never answered in time
    // (not those a Disconnect or a loss left owed), since the ledger was made.
    AnswerTimes answerTimes() const;
    qint64 unansweredCount() const;
    // The same by kind, indexed by Sent.
    std::array<qint64, kSentKinds> unansweredByKind() const;
    // The answer time of the last message answered; none before the first.
    std::optional<qint64> lastAnswerTimeNs() const;
    // Nothing is owed any more: the line was closed or lost, so no answer can come.
    void abandonOwed();
    // What the printer's pace was goes: the next line may have another printer on it. Kept
    // across a lost device found again, the same printer, which may ignore its first requests
    // as it starts up: without its pace, its first answer would be taken for the first of them,
    // and every answer after it for the one before its own.
    void forgetPace();

private:
    Message make(Sent kind, qsizetype size, qint64 atNs, int frame, int attempt);
    void expire(qint64 nowNs);
    // Every label and setting's frame still owed is unanswered.
    void settleOptional(qint64 nowNs);
    // The owed messages which accepts are unanswered; whether a status request was among them.
    bool settleUnanswered(const std::function<bool(const Message &)> &which, qint64 nowNs);
    // How long after its last bit a status request of that limit is owed, as things stand.
    qint64 statusOwedNs(qint64 limitNs) const;
    // The status requests owed are given their time anew: the printer's pace changed.
    void retimeStatusRequests();
    void keep(const Message &settled);

    mutable QMutex m_mutex;
    int m_baud = 9600;
    qint64 m_pollNs = 500'000'000;
    // The printer's time for the last status request it answered on this line, if any.
    std::optional<qint64> m_paceNs;
    bool m_unheard = false; // a status request went unanswered before any pace was known
    qint64 m_nextId = 1;
    qint64 m_unrequested = 0;
    std::array<qint64, kSentKinds> m_unanswered{};
    QList<Message> m_newlyUnanswered;
    AnswerTimes m_answerTimes;
    std::optional<qint64> m_lastAnswerTimeNs;
    std::deque<Message> m_owed; // oldest first
    std::deque<Message> m_settled; // the last kHistory, oldest first
};
