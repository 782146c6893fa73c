#include "plan/Passes.h"

#include <QTest>

namespace {

// Pass i of a soak: its steps' states turn with i, and each says which pass and step it was.
Repetition passNumber(int i)
{
    Repetition pass;
    pass.started = QDateTime(QDate(2026, 12, 16), QTime(10, 0)).addSecs(i);
    pass.elapsedMs = 100 + i % 7;
    for (int s = 0; s < 3; ++s) {
        StepResult step;
        step.state = StepResult::State((i + s) % 4);
        step.code = (i + s) % 4 == 0 ? 0 : 4;
        step.reason = QStringLiteral("pass %1 step %2").arg(i).arg(s);
        step.elapsedMs = i + s;
        step.log = i % 100 == 0 ? QStringLiteral("05\t11\n").repeated(1000) : QString();
        pass.steps.append(step);
    }
    return pass;
}

} // namespace

// A soak's passes: counted in the same few numbers whatever their count, and where a report
// lists them, each comes back whole and in order, one at a time.
class TestPasses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countedWhateverTheirNumber_data();
    void countedWhateverTheirNumber();
};

void TestPasses::countedWhateverTheirNumber_data()
{
    QTest::addColumn<bool>("kept");
    QTest::newRow("listed in a report") << true;
    QTest::newRow("no report") << false;
}

void TestPasses::countedWhateverTheirNumber()
{
    QFETCH(bool, kept);
    constexpr int kCount = 5000;
    Passes passes(kept);
    qint64 elapsedMs = 0;
    for (int i = 0; i < kCount; ++i) {
        const Repetition pass = passNumber(i);
        passes.add(pass);
        elapsedMs += pass.elapsedMs;
    }
    QCOMPARE(passes.count(), kCount);
    // Each of the four states a quarter of the steps: 3 steps of 5000 passes.
    QCOMPARE(passes.tally().passed, 3750);
    QCOMPARE(passes.tally().failed, 3750);
    QCOMPARE(passes.tally().errors, 3750);
    QCOMPARE(passes.tally().skipped, 3750);
    QCOMPARE(passes.tally().steps(), 3 * kCount);
    QCOMPARE(passes.elapsedMs(), elapsedMs);

    int seen = 0;
    bool same = true;
    const std::optional<QString> failed = passes.forEach([&](const Repetition &pass) {
        const Repetition expected = passNumber(seen++);
        same = same && pass.started == expected.started && pass.elapsedMs == expected.elapsedMs
            && pass.steps.size() == expected.steps.size();
        for (qsizetype s = 0; same && s < pass.steps.size(); ++s) {
            const StepResult &a = pass.steps.at(s);
            const StepResult &b = expected.steps.at(s);
            same = a.state == b.state && a.code == b.code && a.reason == b.reason
                && a.elapsedMs == b.elapsedMs && a.log == b.log;
        }
    });
    QCOMPARE(failed, std::nullopt);
    QVERIFY2(same, qPrintable(QStringLiteral("pass %1 came back otherwise").arg(seen - 1)));
    // Without a report no pass is held at all, only the counts.
    QCOMPARE(seen, kept ? kCount : 0);

    // Read back, the spool still takes the next pass.
    passes.add(passNumber(kCount));
    seen = 0;
    QCOMPARE(passes.forEach([&](const Repetition &) { ++seen; }), std::nullopt);
    QCOMPARE(seen, kept ? kCount + 1 : 0);
}

QTEST_APPLESS_MAIN(TestPasses)
#include "tst_passes.moc"
