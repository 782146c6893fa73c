#include "session/PrinterSession.h"
#include "session/ReconnectWatch.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"
#include "support/RecordCompare.h"
#include "support/Wire.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

// A recorded log afterwards: drawn by timeline, and played back by labeller-sim --replay.
class TestCliReplay : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void timelineDrawsARecordedLog();
    void recordCutShortIsReadUpToItsLastWholeLine();
    void replayedPrinterGivesTheSameOutcomes();

private:
    // The plan the printer misbehaves under, and the format it sends; the plan's path.
    QString writeReplayPlan();
    // The plan run against the printer at port, recorded to log: its outcomes.
    QStringList outcomes(const QString &port, const QString &log, const ProcessHook &started = {});
    // m_sim misbehaves from now on as the replay test has it, each misbehaviour on what the
    // tester sends, not on a clock.
    void misbehave();
    // The cable, pulled as the tester has told, goes back in.
    void plugBackIn();
    void quitReplay(QProcess &replay);
    void refusesWhatIsNoRecord(const QString &path);
};

// A station's log drawn after the fact, without a printer and without a word on standard error
// where the system gives no runtime folder (root under CI); a file that is not a log is refused
// with its line and what was expected, and nothing is drawn.
void TestCliReplay::timelineDrawsARecordedLog()
{
    const QString log = m_dir.filePath(QStringLiteral("station.log"));
    const Result watched = run({"--log", log, "watch", "--seconds", "2"}, [this](QProcess &) {
        QVERIFY(QTest::qWaitFor([this] { return m_sim->countOf(kEnq) >= 2; }, 5000));
        m_sim->setStatus(0x1C);
    });
    QCOMPARE(watched.exitCode, 0);
    for (const QString &picture : {QStringLiteral("station.svg"), QStringLiteral("station.png")}) {
        const QString path = m_dir.filePath(picture);
        const Result drawn = run({"timeline", log, "-o", path}, {}, [](QProcess &process) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            process.setProcessEnvironment(environment);
        });
        QCOMPARE(drawn.exitCode, 0);
        QCOMPARE(drawn.err, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(256);
        QVERIFY2(picture.endsWith(u"svg") ? head.contains("<svg") : head.startsWith("\x89PNG"),
                 head.constData());
    }
    const QString notALog = file("# station 4\nstatus --expect ok\n");
    const QString picture = m_dir.filePath(QStringLiteral("plan.svg"));
    const Result refused = run({"timeline", notALog, "-o", picture});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(notALog + QStringLiteral(":1: expected a labeller record")),
             qPrintable(refused.err));
    QVERIFY(!QFile::exists(picture));
    // A record with nothing in it draws no empty picture of 1970.
    QFile whole(log);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QString empty = file(whole.readLine());
    const Result nothing = run({"timeline", empty, "-o", picture});
    QCOMPARE(nothing.exitCode, 2);
    QVERIFY2(nothing.err.contains(empty + QStringLiteral(": the record holds no entry to draw")),
             qPrintable(nothing.err));
    QVERIFY(!QFile::exists(picture));
    QCOMPARE(run({"timeline", log, "-o", m_dir.filePath(QStringLiteral("station.gif"))}).exitCode,
             2);
}

// A recording copied while it went on: its last line is cut in the middle. timeline draws it
// and the replay serves it, each up to the last whole line, and each says where it stopped.
void TestCliReplay::recordCutShortIsReadUpToItsLastWholeLine()
{
    const QString log = m_dir.filePath(QStringLiteral("copied.log"));
    QCOMPARE(run({"--log", log, "status"}).exitCode, 0);
    QFile whole(log);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray text = whole.readAll();
    const qsizetype lines = text.count('\n');
    const QString cut = file(text.first(text.lastIndexOf('\t', text.size() - 2)));
    const QString said = QStringLiteral("%1:%2: the last line is cut short: read up to line %3")
                             .arg(cut)
                             .arg(lines)
                             .arg(lines - 1);

    const QString picture = m_dir.filePath(QStringLiteral("copied.svg"));
    const Result drawn = run({"timeline", cut, "-o", picture});
    QCOMPARE(drawn.exitCode, 0);
    QCOMPARE(drawn.err, QStringLiteral("labeller-cli: %1\n").arg(said));
    QVERIFY(QFileInfo(picture).size() > 0);

    QProcess replay;
    replay.start(builtProgram(QStringLiteral("labeller-sim")),
                 {QStringLiteral("--replay"), cut, QStringLiteral("--link"),
                  m_dir.filePath(QStringLiteral("copied-replay"))});
    replay.write("quit\n");
    QVERIFY(replay.waitForFinished(5000));
    QCOMPARE(replay.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(replay.readAllStandardError()),
             QStringLiteral("labeller-sim: %1\n").arg(said));
    QVERIFY(replay.readAllStandardOutput().contains("replaying " + cut.toUtf8()));
}

namespace {

// An event of the JSON lines as an operator would compare it, appended to said: each change of
// status, the port's losses, the download's and the labels' ends, the summary.
void sayEvent(QStringList &said, const QJsonObject &event)
{
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name == u"status") {
        const QString text
            = QStringLiteral("status ") + event.value(QStringLiteral("text")).toString();
        if (said.back() != text)
            said.append(text);
    } else if (name == u"lost" || name == u"reconnected" || name == u"label") {
        said.append(name);
    } else if (name == u"finished") {
        said.append(QStringLiteral("download %1, %2 of %3")
                        .arg(event.value(QStringLiteral("end")).toString())
                        .arg(event.value(QStringLiteral("framesAnswered")).toInt())
                        .arg(event.value(QStringLiteral("framesSent")).toInt()));
    } else if (name == u"summary") {
        for (const char *key : {"passed", "failed", "labels", "framesAnswered"})
            said.append(QStringLiteral("%1 %2")
                            .arg(QLatin1String(key))
                            .arg(event.value(QLatin1String(key)).toInt()));
    }
}

// What an operator would compare of a run: the exit, its events, each step's outcome.
QStringList operatorOutcomes(const CliResult &result, const QString &report)
{
    QStringList said{QStringLiteral("exit %1").arg(result.exitCode)};
    for (const QJsonObject &event : jsonEvents(result.out))
        sayEvent(said, event);
    QFile xml(report);
    if (xml.open(QIODevice::ReadOnly))
        for (const JunitSuite &suite : readJunit(xml.readAll()))
            for (const JunitCase &step : suite.cases)
                said.append(step.name + u' ' + step.outcome + u' ' + step.message);
    return said;
}

} // namespace

QString TestCliReplay::writeReplayPlan()
{
    writeFile(QStringLiteral("ship.dwn"),
              QByteArray("\x02"
                         "AAAA\x03\r\n\x02"
                         "BBBB\x03\r\n"));
    return writeFile(QStringLiteral("replay.plan"),
                     "status\nspeed 60\nsend ship.dwn --retries 1\nprint\n"
                     "watch --seconds 9 --reconnect\n"
                     "status --expect 'out of labels'\n");
}

QStringList TestCliReplay::outcomes(const QString &port, const QString &log,
                                    const ProcessHook &started)
{
    const QString report = m_dir.filePath(QStringLiteral("outcomes.xml"));
    const Result result = run({"--log", log, "--port", port, "--json", "--report", report, "run",
                               m_dir.filePath(QStringLiteral("replay.plan"))},
                              started);
    return operatorOutcomes(result, report);
}

namespace {

// What the printer does at a status request, by the requests since the label: the print's
// confirmation and the watch's first look find it Ok; then three polls find it out of labels,
// three get no answer (the tester says offline), three find it Ok again, and half a poll after
// the last of these answers the cable is pulled; plugged back in, it says nothing to the first
// request, as a printer starting up, and Ok after. Three polls are a second and a half: the
// replay, which plays the printer by the clock, gives a run a poll early or late the same
// statuses. No request is out when the cable goes, and one always goes unanswered after it is
// back, so that a run whose request was out when the cable went, which the tester takes for a
// silence, tells the same.
enum class Phase : quint8 { Ok, OutOfLabels, Silent, PulledAfterIt, StartingUp };

Phase phaseAt(int requestSinceLabel)
{
    constexpr int kOk = 2, kOutOfLabels = kOk + 3, kSilent = kOutOfLabels + 3, kBack = kSilent + 3;
    if (requestSinceLabel <= kOk)
        return Phase::Ok;
    if (requestSinceLabel <= kOutOfLabels)
        return Phase::OutOfLabels;
    if (requestSinceLabel <= kSilent)
        return Phase::Silent;
    if (requestSinceLabel < kBack)
        return Phase::Ok;
    if (requestSinceLabel == kBack)
        return Phase::PulledAfterIt;
    return requestSinceLabel == kBack + 1 ? Phase::StartingUp : Phase::Ok;
}

const QByteArray kFrameB("\x02"
                         "BBBB\x03");

// How long the printer takes to answer.
constexpr std::chrono::milliseconds kAnswerTime{200};

QList<SimLabeller::Answer> answer(char status, std::chrono::milliseconds after = kAnswerTime)
{
    return {{QByteArray(1, status), int(after.count())}};
}

// What the printer has been sent that its answers depend on.
struct Seen
{
    int framesB = 0;
    int requestsSinceLabel = -1; // -1: no label yet
};

QList<SimLabeller::Answer> statusAnswer(Seen &seen, SimLabeller &sim)
{
    if (seen.requestsSinceLabel < 0)
        return answer('\x11');
    switch (phaseAt(++seen.requestsSinceLabel)) {
    case Phase::Ok:
        break;
    case Phase::OutOfLabels:
        return answer('\x19');
    case Phase::Silent:
    case Phase::StartingUp:
        return {};
    case Phase::PulledAfterIt:
        // Midway from the answer to the next poll.
        QTimer::singleShot(kAnswerTime + (PrinterSession::kPollInterval - kAnswerTime) / 2, &sim,
                           [&sim] { sim.hangUp(); });
        break;
    }
    return answer('\x11');
}

} // namespace

void TestCliReplay::misbehave()
{
    // Answers in 200 ms; frame B's first send is lost, its resend answered in 400 ms. The speed
    // setting is taken without a word: an answer still due when the poll asks would be the
    // poll's, and every answer after it one message late.
    const auto seen = std::make_shared<Seen>();
    SimLabeller *sim = m_sim.get();
    m_sim->setScript([sim, seen](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message == "\x05")
            return statusAnswer(*seen, *sim);
        if (message.startsWith("\x02\x1B")) { // the label
            seen->requestsSinceLabel = 0;
            return answer('\x11');
        }
        if (message == kFrameB)
            return ++seen->framesB == 1 ? QList<SimLabeller::Answer>{}
                                        : answer('\x11', 2 * kAnswerTime);
        if (message.startsWith("\x02\x0F")) // a setting
            return {};
        return message.startsWith('\x02') ? answer('\x11') : QList<SimLabeller::Answer>{};
    });
}

void TestCliReplay::plugBackIn()
{
    // Told the cable is out, the tester looks for it once a look interval. Back between its
    // first look, which finds it missing, and its second, it is back at the second whatever
    // number the device then has; and so in the replay, which brings it back half a look
    // before the look that found it.
    SimLabeller *sim = m_sim.get();
    QTimer::singleShot(ReconnectWatch::kLookInterval * 3 / 2, sim, [sim] { sim->reopen(); });
}

// The replay's simulator ends when told, having said that the device went and came back.
void TestCliReplay::quitReplay(QProcess &replay)
{
    if (QTest::currentTestFailed()) {
        replay.kill();
        replay.waitForFinished(5000);
        return;
    }
    replay.write("quit\n");
    QVERIFY(replay.waitForFinished(5000));
    const QString said = QString::fromUtf8(replay.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("replay: the device goes"))
                 && said.contains(QStringLiteral("replay: the device is back")),
             qPrintable(said));
}

void TestCliReplay::refusesWhatIsNoRecord(const QString &path)
{
    const QString replayed = m_dir.filePath(QStringLiteral("replayed"));
    QProcess refused;
    refused.start(builtProgram(QStringLiteral("labeller-sim")),
                  {QStringLiteral("--replay"), path, QStringLiteral("--link"), replayed});
    QVERIFY(refused.waitForFinished(5000));
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY2(refused.readAllStandardError().contains(
                 (path + QStringLiteral(":1: expected a labeller record")).toUtf8()),
             "");
    QVERIFY(!QFileInfo::exists(replayed));
}

// A printer that misbehaved (late answers, a slow frame, a frame lost and sent again, a setting
// taken without a word, out of labels, a silence, a pulled cable), recorded by --log, then
// played back by labeller-sim --replay: the same plan against the replay gives the same
// statuses, steps and outcomes, its failed last step too, and its record holds the same facts:
// the same messages, answers, kinds and events, each answer in about the time the printer took.
// A file that is not a record is refused before anything is served.
void TestCliReplay::replayedPrinterGivesTheSameOutcomes()
{
    const QString plan = writeReplayPlan();
    const QString link = m_dir.filePath(QStringLiteral("recorded"));
    m_sim->setLink(link);
    misbehave();
    const QString log = m_dir.filePath(QStringLiteral("field.log"));
    bool pulled = false;
    const QStringList recorded = outcomes(link, log, [this, &pulled](QProcess &cli) {
        connect(&cli, &QProcess::readyReadStandardOutput, this, [this, &cli, &pulled] {
            if (!pulled && cli.peek(cli.bytesAvailable()).contains(R"("event":"lost")")) {
                pulled = true;
                plugBackIn();
            }
        });
    });
    // The misbehaviour happened, or there is nothing to compare.
    for (const QString &seen :
         {QStringLiteral("status Out of Labels"), QStringLiteral("status Printer offline"),
          QStringLiteral("lost"), QStringLiteral("reconnected"), QStringLiteral("exit 6")})
        QVERIFY2(recorded.contains(seen), qPrintable(recorded.join(u'\n')));
    QCOMPARE(m_sim->countOf(kFrameB), 2); // lost once, then sent again

    const QString replayed = m_dir.filePath(QStringLiteral("replayed"));
    QProcess replay;
    replay.start(builtProgram(QStringLiteral("labeller-sim")),
                 {QStringLiteral("--replay"), log, QStringLiteral("--link"), replayed});
    QVERIFY(replay.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return replay.canReadLine(); }, 5000));
    const QString again = m_dir.filePath(QStringLiteral("replayed.log"));
    QCOMPARE(outcomes(replayed, again), recorded);
    compareRecords(log, again);
    quitReplay(replay);
    if (QTest::currentTestFailed())
        return;
    refusesWhatIsNoRecord(plan);
}

QTEST_GUILESS_MAIN(TestCliReplay)
#include "tst_cli_replay.moc"
