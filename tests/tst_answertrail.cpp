#include "session/AnswerTrail.h"

#include <QTest>

#include <map>
#include <utility>
#include <vector>

// A timeline's answer times: every answer while they are few, and past the bound the extremes of
// short stretches with the figures of every answer.
class TestAnswerTrail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void figuresOfAWholeSpanAreEveryAnswers_data();
    void figuresOfAWholeSpanAreEveryAnswers();
    void columnsKeepTheirExtremes();
};

namespace {

using Answer = AnswerTrail::Answer;

// A printer polled twice a second, answering in 1.5 to 30 ms, now and then in 2 s; some answers
// logged out of order, as two answers of one arrival placed apart may be.
std::vector<Answer> polling(qint64 count)
{
    std::vector<Answer> answers;
    quint32 seed = 12345;
    for (qint64 i = 0; i < count; ++i) {
        seed = seed * 1'664'525 + 1'013'904'223;
        const float ms
            = seed % 997 == 0 ? 2000.0f : 1.5f + float(seed >> 8) / float(1 << 24) * 28.5f;
        const qint64 atMs = 1'765'000'000'000 + i * 500 - (seed % 101 == 0 ? 700 : 0);
        answers.push_back({atMs, ms});
    }
    return answers;
}

qint64 nsOf(const Answer &answer)
{
    return qint64(double(answer.ms) * 1e6);
}

AnswerTrail trailOf(const std::vector<Answer> &answers)
{
    AnswerTrail trail;
    for (const Answer &answer : answers)
        trail.add(answer.atMs, answer.ms);
    return trail;
}

} // namespace

void TestAnswerTrail::figuresOfAWholeSpanAreEveryAnswers_data()
{
    QTest::addColumn<qint64>("count");
    QTest::newRow("a full log's") << qint64(AnswerTrail::kMaxPoints);
    QTest::newRow("a long record's") << qint64(AnswerTrail::kMaxPoints) * 7 + 123;
}

// However many answers, the span of all of them tells the figures every answer gives, from a
// number of points that stays within the bound.
void TestAnswerTrail::figuresOfAWholeSpanAreEveryAnswers()
{
    QFETCH(qint64, count);
    const std::vector<Answer> answers = polling(count);
    const AnswerTrail trail = trailOf(answers);
    AnswerTimes every;
    qint64 firstMs = answers.front().atMs;
    qint64 lastMs = answers.front().atMs;
    for (const Answer &answer : answers) {
        every.add(nsOf(answer));
        firstMs = qMin(firstMs, answer.atMs);
        lastMs = qMax(lastMs, answer.atMs);
    }
    const bool thinned = count > qint64(AnswerTrail::kMaxPoints);
    QCOMPARE(trail.stretchMs() > 0, thinned);
    QVERIFY(trail.points().size() <= AnswerTrail::kMaxPoints);
    if (!thinned)
        QCOMPARE(qint64(trail.points().size()), count);
    QVERIFY(std::is_sorted(trail.points().cbegin(), trail.points().cend(),
                           [](const Answer &a, const Answer &b) { return a.atMs < b.atMs; }));
    const AnswerTimes held = trail.timesBetween(firstMs, lastMs);
    QCOMPARE(held.count(), count);
    QCOMPARE(held.medianMs(), every.medianMs());
    QCOMPARE(held.percentileMs(0.95), every.percentileMs(0.95));
    QCOMPARE(held.maxMs(), every.maxMs());
    QCOMPARE(held.minMs(), every.minMs());

    // Forgetting part of what the histogram counted leaves figures of what is still held.
    AnswerTrail trimmed = trail;
    const qint64 middleMs = firstMs + (lastMs - firstMs) / 2;
    trimmed.trimBefore(middleMs);
    QVERIFY(!trimmed.points().empty());
    QVERIFY(trimmed.points().front().atMs >= middleMs);
    QCOMPARE(trimmed.timesBetween(firstMs, lastMs).count(), qint64(trimmed.points().size()));
}

// A drawing's column that holds whole stretches shows the least and the greatest answer that came
// in it.
void TestAnswerTrail::columnsKeepTheirExtremes()
{
    const std::vector<Answer> answers = polling(qint64(AnswerTrail::kMaxPoints) * 3);
    const AnswerTrail trail = trailOf(answers);
    const qint64 columnMs = trail.stretchMs() * 4;
    QVERIFY(columnMs > 0);
    const auto extremes = [columnMs](const auto &points) {
        std::map<qint64, std::pair<float, float>> columns;
        for (const Answer &answer : points) {
            const auto [it, fresh]
                = columns.try_emplace(answer.atMs / columnMs, answer.ms, answer.ms);
            it->second = {qMin(it->second.first, answer.ms), qMax(it->second.second, answer.ms)};
        }
        return columns;
    };
    QCOMPARE(extremes(trail.points()), extremes(answers));
}

QTEST_GUILESS_MAIN(TestAnswerTrail)
#include "tst_answertrail.moc"
