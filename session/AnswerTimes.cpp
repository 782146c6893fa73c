/*
 * Keeps a histogram of durations on a logarithmic scale beside an exact count, minimum and
 * maximum. Adding a time updates all four together, percentiles walk the buckets and are held
 * within the extremes, and the difference of two snapshots yields the times added between them. A
 * separate function turns milliseconds into display text.
 */
#include "session/AnswerTimes.h"

#include <algorithm>
#include <cmath>

void AnswerTimes::add(qint64 ns)
{
    // A line faster than its rate (a pseudo-terminal) answers before the message has left it.
    ns = qMax<qint64>(ns, 0);
    const double us = double(ns) / 1000;
    // 3 µs gives log2 1.585, times 16 is 25.36, so bucket 25; times beyond the scale share the
    // last bucket.
    const int bucket = us < 1 ? 0 : qMin(int(std::log2(us) * kPerDoubling), kBuckets - 1);
    ++m_buckets[size_t(bucket)];
    // A zero count marks the first time, so the count must rise only after both extremes are set.
    m_minNs = m_count == 0 ? ns : qMin(m_minNs, ns);
    m_maxNs = m_count == 0 ? ns : qMax(m_maxNs, ns);
    ++m_count;
}

std::optional<double> AnswerTimes::percentileMs(double fraction) const
{
    if (m_count == 0)
        return std::nullopt;
    // Half of 5 answers is rank 3; fraction 0 still means the first.
    const qint64 rank = qMax<qint64>(1, qint64(std::ceil(fraction * double(m_count))));
    qint64 seen = 0;
    int bucket = 0;
    while (bucket < kBuckets - 1 && (seen += m_buckets[size_t(bucket)]) < rank)
        ++bucket;
    // The middle of the bucket, on the doubling's scale, within what was seen at all.
    const double middleNs = 1000 * std::exp2((bucket + 0.5) / kPerDoubling);
    return std::clamp(middleNs, double(m_minNs), double(m_maxNs)) / 1e6;
}

std::optional<double> AnswerTimes::maxMs() const
{
    if (m_count == 0)
        return std::nullopt;
    return double(m_maxNs) / 1e6;
}

std::optional<double> AnswerTimes::minMs() const
{
    if (m_count == 0)
        return std::nullopt;
    return double(m_minNs) / 1e6;
}

AnswerTimes AnswerTimes::since(const AnswerTimes &earlier) const
{
    AnswerTimes later;
    later.m_count = m_count - earlier.m_count;
    if (later.m_count <= 0)
        return {};
    int lowest = kBuckets;
    int highest = -1;
    for (int i = 0; i < kBuckets; ++i) {
        later.m_buckets[size_t(i)] = m_buckets[size_t(i)] - earlier.m_buckets[size_t(i)];
        if (later.m_buckets[size_t(i)] > 0) {
            lowest = qMin(lowest, i);
            highest = i;
        }
    }
    const auto edgeNs = [](int bucket) {
        return bucket == 0 ? 0 : qint64(1000 * std::exp2(double(bucket) / kPerDoubling));
    };
    // A maximum that grew since the snapshot must be new; otherwise the top edge of the highest
    // occupied bucket bounds it.
    later.m_maxNs = earlier.m_count == 0 || m_maxNs > earlier.m_maxNs
        ? m_maxNs
        : qMin(m_maxNs, edgeNs(highest + 1));
    later.m_minNs = earlier.m_count == 0 || m_minNs < earlier.m_minNs
        ? m_minNs
        : qMax(m_minNs, edgeNs(lowest));
    return later;
}

QString durationText(double ms)
{
    if (ms < 1)
        return QStringLiteral("%1 µs").arg(qRound(ms * 1000));
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms, 0, 'f', ms < 10 ? 2 : ms < 100 ? 1 : 0);
    return QStringLiteral("%1 s").arg(ms / 1000, 0, 'f', ms < 100'000 ? 1 : 0);
}
