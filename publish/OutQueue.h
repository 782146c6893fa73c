#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace publish {

// One message for the broker: its topic below the station's, what it says, and how. The payload
// is made on the sending thread, from facts taken when the message was queued: the session's
// thread does no more than queue.
struct OutMessage
{
    QString what; // "state", "status", "answers", "outcome"
    std::function<QByteArray()> payload;
    int qos = 0;
    bool retain = false; // retained: only the latest counts; else an outcome, each kept
};

// What the printer's thread hands the broker's: push() only takes a lock held for a few
// pointer moves, never for the network, so that a broker slow, gone or refusing costs the line
// nothing. The latest state, status and answers are all a subscriber needs of them, so a newer
// one takes the place of one not yet sent; outcomes are each kept, up to a bound, the oldest
// dropped first, and the number dropped is handed out with the next batch.
class OutQueue
{
public:
    static constexpr int kOutcomeBound = 1000;

    struct Batch
    {
        std::vector<OutMessage> messages; // the latest ones first, then outcomes, oldest first
        qint64 dropped = 0;
        bool empty() const { return messages.empty() && dropped == 0; }
    };

    explicit OutQueue(int outcomeBound = kOutcomeBound);

    // Any thread; never waits for the broker.
    void pushLatest(OutMessage message);
    void pushOutcome(OutMessage message);
    // The broker's side: whether what is queued may go now (a connection is up and logged in).
    // Each login sends the latest state, status and answers again, unless newer ones wait: a
    // broker restarted without its store has forgotten them.
    void setFlowing(bool flowing);
    // Waits until there is something to send while flowing, or finish(); empty once finished
    // and nothing more can go.
    Batch take();
    // What a lost connection did not take goes back in front of what came meanwhile.
    void putBack(Batch batch);
    // Ends take(): what is queued still goes while flowing, then take() returns empty.
    void finish();
    qint64 outcomesQueued() const;

private:
    void keepOutcome(OutMessage message); // with the lock held
    bool hasAny() const { return !m_latest.empty() || !m_outcomes.empty() || m_dropped > 0; }

    const int m_outcomeBound;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<OutMessage> m_latest; // one per topic
    std::vector<OutMessage> m_sentLatest; // the last of each topic taken
    std::deque<OutMessage> m_outcomes;
    qint64 m_dropped = 0;
    bool m_flowing = false;
    bool m_finished = false;
};

} // namespace publish
