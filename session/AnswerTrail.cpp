#include "session/AnswerTrail.h"

#include <algorithm>

namespace {

using Answer = AnswerTrail::Answer;

constexpr size_t kStretches = AnswerTrail::kMaxPoints / 4;

qint64 nsOf(const Answer &answer)
{
    return qint64(double(answer.ms) * 1e6);
}

qint64 stretchOf(qint64 atMs, qint64 stretchMs)
{
    return (atMs >= 0 ? atMs : atMs - stretchMs + 1) / stretchMs;
}

} // namespace

void AnswerTrail::add(qint64 atMs, float ms)
{
    const Answer answer{atMs, ms};
    if (m_points.empty() || m_points.back().atMs <= atMs)
        m_points.push_back(answer);
    else
        m_points.insert(std::upper_bound(m_points.begin(), m_points.end(), atMs,
                                         [](qint64 at, const Answer &a) { return at < a.atMs; }),
                        answer);
    // One that falls among the thinned is counted with them, and kept as it came.
    if (m_thinned > 0 && atMs <= m_thinnedToMs) {
        ++m_thinned;
        m_thinnedTimes.add(nsOf(answer));
        m_thinnedFromMs = qMin(m_thinnedFromMs, atMs);
    }
    if (m_points.size() > kMaxPoints)
        thin();
}

void AnswerTrail::thin()
{
    const qint64 spanMs = m_points.back().atMs - m_points.front().atMs;
    while (spanMs / m_stretchMs >= qint64(kStretches))
        m_stretchMs *= 2;
    for (auto it = m_points.cbegin() + qsizetype(m_thinned); it != m_points.cend(); ++it)
        m_thinnedTimes.add(nsOf(*it));
    if (m_thinned == 0)
        m_thinnedFromMs = m_points.front().atMs;
    m_thinnedToMs = m_points.back().atMs;
    // Stretches at whole multiples of a doubling length: a stretch thinned again lies whole in
    // one of the next, so its extremes are still the extremes of what it held.
    std::deque<Answer> kept;
    for (auto it = m_points.cbegin(); it != m_points.cend();) {
        const qint64 stretch = stretchOf(it->atMs, m_stretchMs);
        auto least = it;
        auto most = it;
        for (; it != m_points.cend() && stretchOf(it->atMs, m_stretchMs) == stretch; ++it) {
            if (it->ms < least->ms)
                least = it;
            if (it->ms > most->ms)
                most = it;
        }
        kept.push_back(*std::min(least, most));
        if (least != most)
            kept.push_back(*std::max(least, most));
    }
    m_points = std::move(kept);
    m_thinned = m_points.size();
}

void AnswerTrail::trimBefore(qint64 ms)
{
    // The histogram cannot forget some of what it counted: the thinned part goes whole.
    if (m_thinned > 0 && ms > m_thinnedFromMs) {
        m_points.erase(m_points.begin(), m_points.begin() + qsizetype(m_thinned));
        m_thinned = 0;
        m_thinnedTimes = {};
        m_stretchMs = 1;
    }
    while (!m_points.empty() && m_points.front().atMs < ms)
        m_points.pop_front();
}

AnswerTimes AnswerTrail::timesBetween(qint64 fromMs, qint64 toMs) const
{
    AnswerTimes times;
    auto from = std::lower_bound(m_points.cbegin(), m_points.cend(), fromMs,
                                 [](const Answer &a, qint64 ms) { return a.atMs < ms; });
    if (m_thinned > 0 && fromMs <= m_thinnedFromMs && toMs >= m_thinnedToMs) {
        times.add(m_thinnedTimes);
        from = std::max(from, m_points.cbegin() + qsizetype(m_thinned));
    }
    for (auto it = from; it != m_points.cend() && it->atMs <= toMs; ++it)
        times.add(nsOf(*it));
    return times;
}
