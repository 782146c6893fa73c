#pragma once

#include <QString>

#include <array>
#include <optional>

// How long the printer took to answer, from the last bit of a message leaving the line to its
// answer read: a printer whose answers grow slower is about to fail. Counted into buckets 1/16
// of a doubling wide (about 4.4 %), so that a session of any length takes the same 2 KiB: the
// median and percentiles are within about 2.2 %, the maximum exact.
class AnswerTimes
{
public:
    void add(qint64 ns);
    qint64 count() const { return m_count; }
    // None while nothing was answered.
    std::optional<double> medianMs() const { return percentileMs(0.5); }
    std::optional<double> percentileMs(double fraction) const;
    std::optional<double> maxMs() const;
    std::optional<double> minMs() const;
    // The answers added since earlier was taken of this one: a pass's, of the whole session's.
    // Its maximum is exact when it is the session's, else within a bucket, as its percentiles.
    AnswerTimes since(const AnswerTimes &earlier) const;

private:
    static constexpr int kPerDoubling = 16;
    static constexpr int kBuckets = 32 * kPerDoubling; // 1 µs up to about 71 minutes

    std::array<quint32, kBuckets> m_buckets{};
    qint64 m_count = 0;
    qint64 m_minNs = 0;
    qint64 m_maxNs = 0;
};

// A time in the unit that reads best: "850 µs", "12.3 ms", "5.0 s".
QString durationText(double ms);
