/*
 * Holds messages between the threads that queue them and the one that sends them, all under
 * m_mutex, with m_changed waking the sender. Messages go into m_latest or m_outcomes, and take()
 * moves both out in one batch. It also remembers the latest ones in m_sentLatest, from which
 * setFlowing() fills the queue again at a new login. A batch that could not be sent comes back
 * through putBack().
 */
#include "publish/OutQueue.h"

#include <algorithm>

namespace publish {

namespace {

// The latest message of each topic, in the order they came: a newer one goes after the others,
// so that a station's last word (its offline state) is the last a board hears.
void keepLatest(std::vector<OutMessage> &latest, OutMessage message)
{
    std::erase_if(latest, [&](const OutMessage &m) { return m.what == message.what; });
    latest.push_back(std::move(message));
}

} // namespace

// At least 1: with a bound of 0, keepOutcome() would pop from an empty deque.
OutQueue::OutQueue(int outcomeBound)
    : m_outcomeBound(std::max(outcomeBound, 1))
{ }

void OutQueue::pushLatest(OutMessage message)
{
    {
        const std::lock_guard lock(m_mutex);
        keepLatest(m_latest, std::move(message));
    }
    m_changed.notify_one();
}

void OutQueue::keepOutcome(OutMessage message)
{
    if (int(m_outcomes.size()) >= m_outcomeBound) {
        m_outcomes.pop_front();
        ++m_dropped;
    }
    m_outcomes.push_back(std::move(message));
}

void OutQueue::pushOutcome(OutMessage message)
{
    {
        const std::lock_guard lock(m_mutex);
        keepOutcome(std::move(message));
    }
    m_changed.notify_one();
}

void OutQueue::setFlowing(bool flowing)
{
    {
        const std::lock_guard lock(m_mutex);
        // Only the change to flowing queues the sent ones again; a repeated true sends nothing
        // twice.
        if (flowing && !m_flowing) {
            for (const OutMessage &sent : m_sentLatest)
                if (std::none_of(m_latest.cbegin(), m_latest.cend(),
                                 [&](const OutMessage &m) { return m.what == sent.what; }))
                    m_latest.push_back(sent);
        }
        m_flowing = flowing;
    }
    m_changed.notify_one();
}

OutQueue::Batch OutQueue::take()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished || (m_flowing && hasAny()); });
    Batch batch;
    // Woken by finish() without a connection: the empty batch ends the sender, and what is queued
    // stays here.
    if (!m_flowing)
        return batch;
    for (const OutMessage &message : m_latest)
        keepLatest(m_sentLatest, message);
    batch.messages = std::exchange(m_latest, {});
    std::move(m_outcomes.begin(), m_outcomes.end(), std::back_inserter(batch.messages));
    m_outcomes.clear();
    batch.dropped = std::exchange(m_dropped, 0);
    return batch;
}

void OutQueue::putBack(Batch batch)
{
    {
        const std::lock_guard lock(m_mutex);
        // Both queues are emptied first so that the older messages go in ahead. With a bound of 3,
        // a and b given back and c and d waiting, a is dropped and counted.
        std::deque<OutMessage> newer = std::exchange(m_outcomes, {});
        std::vector<OutMessage> latest = std::exchange(m_latest, {});
        // The retain flag alone tells the two kinds apart here, so what goes through pushLatest()
        // must have it set.
        for (OutMessage &message : batch.messages) {
            if (message.retain)
                m_latest.push_back(std::move(message));
            else
                keepOutcome(std::move(message));
        }
        for (OutMessage &message : newer)
            keepOutcome(std::move(message));
        m_dropped += batch.dropped;
        // A newer state or status than the one given back is the one that goes.
        for (OutMessage &message : latest)
            keepLatest(m_latest, std::move(message));
    }
    m_changed.notify_one();
}

void OutQueue::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

qint64 OutQueue::outcomesQueued() const
{
    const std::lock_guard lock(m_mutex);
    return qint64(m_outcomes.size());
}

} // namespace publish
