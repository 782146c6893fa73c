#pragma once

#include "session/AnswerTimes.h"
#include "session/LineLog.h"

#include <deque>

// A timeline's answer times in the order of time, to draw them and to tell their figures. While
// they are few, each answer as it came. Past kMaxPoints, what is held is thinned to the least and
// the greatest answer of each stretch of time (a power of two of ms, as short as keeps the
// stretches within a quarter of the bound), and the answers thinned are counted into one
// histogram: a span that takes in all of them has the figures every answer would give, and a line
// a pixel column from its least to its greatest draws the same but where a column's edge cuts a
// stretch. A timeline that follows a line log never gets there (the log keeps no more entries
// than the bound); a whole long record drawn at once does, and its memory stays the same however
// long the record.
class AnswerTrail
{
public:
    struct Answer
    {
        qint64 atMs = 0; // when the answer came
        float ms = 0; // from the message's last bit leaving the line to the answer
    };

    static constexpr size_t kMaxPoints = size_t(LineLog::kMaxEntries);

    // In any order of time, though mostly in order.
    void add(qint64 atMs, float ms);
    // Forgets what came before ms.
    void trimBefore(qint64 ms);
    // The answers held, oldest first: each one, or where thinned the extremes of its stretch.
    const std::deque<Answer> &points() const { return m_points; }
    // The answers that came between fromMs and toMs. A span that cuts into the thinned part counts
    // only the points kept there.
    AnswerTimes timesBetween(qint64 fromMs, qint64 toMs) const;
    // How long a thinned stretch is; 0 while nothing is thinned.
    qint64 stretchMs() const { return m_thinned > 0 ? m_stretchMs : 0; }

private:
    void thin();

    std::deque<Answer> m_points;
    // The first m_thinned points are what is left of the answers from m_thinnedFromMs to
    // m_thinnedToMs, all of which m_thinnedTimes counts; the rest are answers as they came.
    size_t m_thinned = 0;
    qint64 m_thinnedFromMs = 0;
    qint64 m_thinnedToMs = 0;
    AnswerTimes m_thinnedTimes;
    qint64 m_stretchMs = 1;
};
