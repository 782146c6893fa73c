/*
 * Runs short plans, written as text, through StepRunner and checks the outcome two ways: by the
 * signals heard during the run and by the Repetition it returns. planOf() parses the text, and a
 * StepContext ties session, output, result and interruption together before the runner is made
 * from it. Two tests talk to a simulated labeller through SessionLine; the third hands over a
 * session that was never opened. Each test builds its own set, so nothing carries over between
 * them.
 */
#include "plan/Exit.h"
#include "plan/Interruption.h"
#include "plan/PortResult.h"
#include "plan/RunOutput.h"
#include "plan/StepContext.h"
#include "plan/StepReader.h"
#include "plan/StepRunner.h"
#include "sim/SimLabeller.h"
#include "support/SessionLine.h"

#include <QSignalSpy>
#include <QTest>

// The runner as a window drives it: on a session the window opened itself, a plan's steps in
// order, each announced as it starts and ends, and the pass's end with the step that failed.
class TestStepRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsRunOnTheOpenSessionAndAreAnnounced_data();
    void stepsRunOnTheOpenSessionAndAreAnnounced();
    void aPortThatDidNotOpenFailsTheFirstStepAndSkipsTheRest();
    void aPlansFrameTimeOutLastsForItsDownloadOnly();
};

namespace {

// Where a window puts a step's words: kept, to be shown.
class KeptOutput : public RunOutput
{
public:
    const Mode &mode() const override { return m_mode; }
    void say(const QString &line) override { said << line; }
    void note(const QString &line) override { noted << line; }
    // Events and shown lines are dropped, and whoever asks for a slot gets 0, so slots cannot be
    // told apart here.
    void event(QJsonObject) override { }
    int addSlot() override { return 0; }
    void show(int, const QString &) override { }

    QStringList said;
    QStringList noted;

private:
    Mode m_mode;
};

steps::Plan planOf(const QString &text)
{
    QString error;
    const std::optional<steps::Plan> plan
        = steps::parsePlan(text, QStringLiteral("station.plan"), QDir::tempPath(), error);
    // A plan that does not parse ends the whole test program: QVERIFY returns without a value, so
    // it cannot be used in a function that returns a plan.
    if (!plan)
        qFatal("%s", qPrintable(error));
    return *plan;
}

using State = StepResult::State;

} // namespace

void TestStepRunner::stepsRunOnTheOpenSessionAndAreAnnounced_data()
{
    QTest::addColumn<quint8>("printer");
    QTest::addColumn<QList<int>>("states");
    // Index of the step that failed, or -1 for none, the same number finished() carries. The
    // reason column is looked at only when this is 0 or more.
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("reason");
    const QList<int> passed{int(State::Passed), int(State::Passed), int(State::Passed)};
    QTest::newRow("ready") << quint8(0x11) << passed << -1 << QString();
    // The first status step expects nothing, so it passes even at 0x19. The second asks for ok and
    // fails, and the speed step after it is skipped.
    QTest::newRow("out of labels")
        << quint8(0x19) << QList<int>{int(State::Passed), int(State::Failed), int(State::Skipped)}
        << 1 << QStringLiteral("expected ok, the printer says Out of Labels");
}

void TestStepRunner::stepsRunOnTheOpenSessionAndAreAnnounced()
{
    QFETCH(quint8, printer);
    QFETCH(QList<int>, states);
    QFETCH(int, failed);
    QFETCH(QString, reason);
    SessionLine<SimLabeller> line;
    line.sim.setStatus(printer);
    QVERIFY(line.openAndHear(printer));
    const steps::Plan plan = planOf(QStringLiteral("# a station's plan\n"
                                                   "status\n"
                                                   "\n"
                                                   "status --expect ok\n"
                                                   "speed 60\n"));
    KeptOutput output;
    PortResult result;
    Interruption interruption;
    StepContext context(line.session, output, result, interruption, false, 0);
    StepRunner runner(context, {});
    QList<int> started;
    QList<int> finishedLines;
    QList<int> finishedStates;
    // Index and line go into one flat list, two entries for each start.
    connect(&runner, &StepRunner::stepStarted, this,
            [&](int index, const Step &step) { started << index << step.line; });
    connect(&runner, &StepRunner::stepFinished, this,
            [&](int index, const Step &step, const StepResult &result) {
                // The steps kept so far give the index due next. A failed QCOMPARE leaves only
                // this lambda, not the test, so that step goes unrecorded and the lists checked
                // after the run come out short.
                QCOMPARE(index, finishedStates.size());
                finishedLines << step.line;
                finishedStates << int(result.state);
            });
    QSignalSpy ended(&runner, &StepRunner::finished);

    const Repetition pass = runner.run(plan.steps);

    QCOMPARE(started, (QList<int>{0, 2, 1, 4, 2, 5}));
    QCOMPARE(finishedLines, (QList<int>{2, 4, 5}));
    QCOMPARE(finishedStates, states);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.front().at(0).toBool(), failed < 0);
    QCOMPARE(ended.front().at(1).toInt(), failed);
    QCOMPARE(pass.steps.size(), 3);
    if (failed >= 0) {
        QVERIFY2(pass.steps.at(failed).reason.contains(reason),
                 qPrintable(pass.steps.at(failed).reason));
        QCOMPARE(result.code, int(Exit::Mismatch));
        QCOMPARE(pass.steps.at(2).reason, QStringLiteral("not run: an earlier step failed"));
        // Nothing but the status went to a printer that failed the plan.
        for (const SimLabeller::Message &message : line.sim.messages())
            QCOMPARE(message.bytes, QByteArray("\x05"));
    }
    // The window's port stays the window's.
    QVERIFY(line.session.isOpen());
}

void TestStepRunner::aPortThatDidNotOpenFailsTheFirstStepAndSkipsTheRest()
{
    // Never opened; the reason passed to run() is what tells the runner so.
    PrinterSession session;
    KeptOutput output;
    PortResult result;
    Interruption interruption;
    StepContext context(session, output, result, interruption, false, 0);
    StepRunner runner(context, {});
    QSignalSpy ended(&runner, &StepRunner::finished);
    const Repetition pass = runner.run(planOf(QStringLiteral("status\nprint\n")).steps,
                                       QStringLiteral("no such port"));
    QCOMPARE(pass.steps.size(), 2);
    // Error here, where an unmet expectation gives Failed. The skipped step quotes the port's
    // reason instead of the general words about an earlier step.
    QCOMPARE(pass.steps.at(0).state, State::Error);
    QCOMPARE(pass.steps.at(0).reason, QStringLiteral("no such port"));
    QCOMPARE(pass.steps.at(1).state, State::Skipped);
    QCOMPARE(pass.steps.at(1).reason, QStringLiteral("not run: no such port"));
    QCOMPARE(ended.front().at(1).toInt(), 0);
}

// The window's own downloads keep the session's time-out, whatever a plan's step asked for.
void TestStepRunner::aPlansFrameTimeOutLastsForItsDownloadOnly()
{
    SessionLine<SimLabeller> line;
    QVERIFY(line.openAndHear(0x11));
    // Read before the run, so the last check compares with what the session really had and not
    // with a fixed number.
    const std::chrono::milliseconds windows = line.session.replyTimeout();
    const QString format = line.formatFile(kThreeFrames);
    // With no frame answered, the first one runs into the step's 1 s and the download fails, so
    // the time-out must be put back on the failing path as well.
    line.sim.setAnswerFrames(false);
    KeptOutput output;
    PortResult result;
    Interruption interruption;
    StepContext context(line.session, output, result, interruption, false, 0);
    StepRunner runner(context, {});
    const Repetition pass
        = runner.run(planOf(QStringLiteral("send '%1' --frame-timeout 1\n").arg(format)).steps);
    QCOMPARE(pass.steps.at(0).state, State::Failed);
    QVERIFY2(pass.steps.at(0).reason.contains(QStringLiteral("frame 1 unanswered after 1 s")),
             qPrintable(pass.steps.at(0).reason));
    QCOMPARE(line.session.replyTimeout(), windows);
}

// A QCoreApplication is enough for signals and the session; no test here draws or opens a window.
QTEST_GUILESS_MAIN(TestStepRunner)
#include "tst_steprunner.moc"
