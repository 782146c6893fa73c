#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/AnswerTimes.h"
#include "session/PrinterSession.h"
#include "sim/SimLabeller.h"
#include "support/Wire.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The operator of a download, as a script.
class ScriptedQuestions : public DownloadQuestions
{
public:
    bool skipDownloadWhileOffline() override { return ignoreOffline; }
    void cannotSendFile(FileProblem problem, const QString &) override { problems.append(problem); }
    bool waitForEmptyPrinter() override { return false; }
    bool retryUnansweredFrame() override
    {
        ++retriesAsked;
        return retry && retry(retriesAsked);
    }
    void withdrawQuestion() override { ++withdrawn; }

    bool ignoreOffline = false;
    std::function<bool(int asked)> retry;
    int retriesAsked = 0;
    int withdrawn = 0;
    QList<FileProblem> problems;
};

// A session whose COM 1 is the simulated labeller, with a poll and a reply time-out short
// enough that a test never waits seconds.
struct Line
{
    Line()
    {
        session.port()->setPortLookup([this](int) { return sim.devicePath(); });
        session.setPollInterval(100ms);
        session.setReplyTimeout(300ms);
    }

    bool openAndHear(int status)
    {
        session.open(1, 19200);
        return QTest::qWaitFor([&] { return session.status() == status; });
    }

    QString formatFile(const QByteArray &content) { return writeFormatFile(dir, content); }

    // Runs what as soon as the simulator has received message (from the event loop).
    void onReceived(const QByteArray &message, std::function<void()> what)
    {
        whenSimReceives(
            sim, [message](const QByteArray &bytes) { return bytes == message; }, std::move(what));
    }

    QByteArrayList frames() const { return sim.frameBytesReceived(); }

    // Frames that went out while the printer still owed an answer to something earlier; a
    // resend goes while its first send is owed, by design, and is not counted.
    int framesSentEarly() const
    {
        const auto frames = sim.framesReceived();
        int early = 0;
        for (qsizetype i = 0; i < frames.size(); ++i)
            early
                += frames[i].repliesOwed > 0 && (i == 0 || frames[i].bytes != frames[i - 1].bytes);
        return early;
    }

    QTemporaryDir dir;
    SimLabeller sim;
    PrinterSession session;
    ScriptedQuestions questions;
};

const QByteArray kThreeFrames("\0021\x03\r\n\0022\x03\r\n\0023\x03");

} // namespace

// The session without any window, against the simulated labeller.
class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pollShowsRepliesAndOffline();
    void freshLineIsNotOfflineBeforeItsFirstRequest();
    void autoPrintAnswersReadyRepliesOncePerPoll_data();
    void autoPrintAnswersReadyRepliesOncePerPoll();
    void downloadRetriesAnUnansweredFrame();
    void pollReplyOnItsWayIsNotTheFirstFramesAnswer();
    void lateAnswerAfterRetryIsNotTheNextFramesAnswer();
    void misbehavingPrinterGetsNoFrameWhileOwed_data();
    void misbehavingPrinterGetsNoFrameWhileOwed();
    void questionUpWhenTheDownloadEndsIsWithdrawn();
    void commandsAreRefusedDuringADownload();
    void cancelEndsTheReplyWaitAtOnce();
    void failingPollWriteIsReportedOncePerCause();
    void fileThatCannotBeSentIsToldAndNothingSent();
    void answerTimesKeepTheirFigures_data();
    void answerTimesKeepTheirFigures();
};

void TestSession::pollShowsRepliesAndOffline()
{
    Line line;
    QSignalSpy status(&line.session, &PrinterSession::statusChanged);
    QSignalSpy unanswered(&line.session, &PrinterSession::pollUnanswered);
    line.sim.setStatus(0x1C);
    QVERIFY(line.openAndHear(0x1C));
    QCOMPARE(status.last().at(1).toString(), QStringLiteral("Label Ready"));

    line.sim.setSilent(true);
    QTRY_COMPARE(line.session.status(), printer::kNoReply);
    QCOMPARE(status.last().at(1).toString(), QStringLiteral("Printer offline"));
    QVERIFY(!unanswered.isEmpty());

    line.sim.setStatus(0xFF);
    line.sim.setSilent(false);
    QTRY_COMPARE(line.session.status(), 0xFF);
    QCOMPARE(status.last().at(1).toString(), QStringLiteral("255"));
}

// Offline means a request went unanswered: the first tick of a connection has asked nothing yet,
// whatever the last one of the connection before went through.
void TestSession::freshLineIsNotOfflineBeforeItsFirstRequest()
{
    Line line;
    // As in the window: long enough that the first answer is in before the next tick.
    line.session.setPollInterval(500ms);
    QSignalSpy unanswered(&line.session, &PrinterSession::pollUnanswered);
    line.sim.setStatus(0x1C);
    QVERIFY(line.openAndHear(0x1C));
    QCOMPARE(unanswered.count(), 0);

    line.sim.setSilent(true);
    QTRY_VERIFY(!unanswered.isEmpty());
    line.session.close();
    line.sim.setSilent(false);
    unanswered.clear();
    QVERIFY(line.openAndHear(0x1C));
    QCOMPARE(unanswered.count(), 0);
}

void TestSession::autoPrintAnswersReadyRepliesOncePerPoll_data()
{
    autoPrintReplyRows();
}

void TestSession::autoPrintAnswersReadyRepliesOncePerPoll()
{
    QFETCH(int, reply);
    QFETCH(bool, prints);
    Line line;
    line.sim.setStatus(quint8(reply));
    QVERIFY(line.openAndHear(reply));
    QSignalSpy sent(&line.session, &PrinterSession::messageSent);
    line.session.setAutoPrint(true);
    // Each answer comes twice: the second must not print again before the next poll.
    connect(&line.sim, &SimLabeller::messageReceived, &line.sim, [&](const QByteArray &bytes) {
        if (bytes == kEnq)
            line.sim.send(QByteArray(1, char(reply)));
    });
    QTRY_VERIFY(line.sim.countOf(kEnq) >= 5);

    QList<PrinterSession::Sent> kinds;
    for (const QList<QVariant> &signal : sent)
        kinds.append(signal.at(0).value<PrinterSession::Sent>());
    const auto labels = kinds.count(PrinterSession::Sent::AutoPrint);
    if (!prints) {
        QCOMPARE(labels, 0);
        return;
    }
    QVERIFY(labels >= 3);
    for (qsizetype i = 1; i < kinds.size(); ++i)
        QVERIFY2(kinds[i] != PrinterSession::Sent::AutoPrint || kinds[i - 1] != kinds[i],
                 "two labels within one poll interval");
}

void TestSession::downloadRetriesAnUnansweredFrame()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.sim.setAnswerFrames(false);
    line.questions.retry = [&](int) {
        line.sim.setAnswerFrames(true);
        return true;
    };
    QSignalSpy timedOut(&line.session, &PrinterSession::frameTimedOut);
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);

    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(report.framesSent, 3);
    QCOMPARE(report.framesAnswered, 3);
    QCOMPARE(line.questions.retriesAsked, 1);
    QCOMPARE(timedOut.size(), 1);
    QCOMPARE(line.frames(), (QByteArrayList{"\0021\x03", "\0021\x03", "\0022\x03", "\0023\x03"}));
    QCOMPARE(downloadLeftovers(line.session), QStringList());
}

// A download started just after a poll: the answer to that status request is still on its way
// and must not let the second frame go before the first is answered.
void TestSession::pollReplyOnItsWayIsNotTheFirstFramesAnswer()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.sim.setReplyDelayMs(60);
    line.session.setPollInterval(150ms);
    const QString path = line.formatFile(kThreeFrames);
    PrinterSession::DownloadReport report;
    line.sim.clearMessages();
    line.onReceived(kEnq, [&] { report = line.session.download(path, line.questions); });
    QTRY_COMPARE(report.end, PrinterSession::DownloadEnd::Finished);

    QCOMPARE(line.frames().size(), 3);
    QCOMPARE(line.framesSentEarly(), 0);
    QCOMPARE(report.framesAnswered, 3);
}

// The first send's answer comes late, after the Retry went out: the resend's own answer must
// not pass for the second frame's.
void TestSession::lateAnswerAfterRetryIsNotTheNextFramesAnswer()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.session.setPollInterval(200ms);
    // The first frame's answer takes longer than the reply time-out.
    connect(&line.sim, &SimLabeller::messageReceived, &line.sim, [&](const QByteArray &bytes) {
        if (bytes == "\0021\x03" && line.questions.retriesAsked == 0)
            line.sim.setReplyDelayMs(400);
    });
    line.questions.retry = [&](int) {
        line.sim.setReplyDelayMs(150);
        return true;
    };
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);

    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(line.questions.retriesAsked, 1);
    QCOMPARE(line.frames(), (QByteArrayList{"\0021\x03", "\0021\x03", "\0022\x03", "\0023\x03"}));
    const auto frames = line.sim.framesReceived();
    for (qsizetype i = 2; i < frames.size(); ++i)
        QCOMPARE(frames[i].repliesOwed, 0);
}

using Answers = QList<SimLabeller::Answer>;

// Frames are answered with a byte of their own, so that who answered what can be told: 0x30 and
// the frame's one digit of content.
quint8 answerFor(const QByteArray &frame)
{
    return frame.at(1) == '0' ? 0x04 : quint8(0x30 + frame.at(1) - '0'); // 0: "Ok"
}

void TestSession::misbehavingPrinterGetsNoFrameWhileOwed_data()
{
    QTest::addColumn<std::function<void(Line &)>>("setUp");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("retries");

    // 300 bytes at 9600 baud are 312 ms on the wire. The first send's answer comes after the
    // reply time-out, while the resend is still on the wire; the resend's own answer comes
    // more than a poll interval after the resend was written, but within one after it left.
    const QByteArray longFrame = "\0021" + QByteArray(298, 'x') + "\003";
    QTest::newRow("late answer while the resend is on a slow line")
        << std::function([](Line &line) {
               line.sim.setPacing(true);
               line.session.setPollInterval(250ms);
               line.session.setReplyTimeout(400ms);
               line.sim.setScript([](const QByteArray &m) {
                   return m.startsWith(printer::kStx)
                       ? Answers{{QByteArray(1, char(answerFor(m))), 150}}
                       : Answers{{"\x11", 0}};
               });
           })
        << longFrame + "\r\n\0022\003\r\n\0023\003" << 1;

    // A printer that answers print-label messages too, and takes its time over them.
    QTest::newRow("auto-print label answered during the download") << std::function([](Line &line) {
        line.session.setPollInterval(250ms);
        line.session.setAutoPrint(true);
        line.sim.setScript([](const QByteArray &m) {
            if (m.startsWith("\002\033E2"))
                return Answers{{"\x1c", 60}};
            return m.startsWith(printer::kStx) ? Answers{{QByteArray(1, char(answerFor(m))), 5}}
                                               : Answers{{"\x11", 0}};
        });
    }) << QByteArray("\0020\003\0022\003\0023\003\0024\003") << 0;

    // Each frame is answered twice; the second byte comes while the next stretch of the file is
    // read, so it waits in the port when the next frame is written.
    const QByteArray gap(qsizetype(32) * 1024 * 1024, 'x');
    QTest::newRow("stray byte waiting in the port before a write") << std::function([](Line &line) {
        line.sim.setScript([](const QByteArray &m) {
            return m.startsWith(printer::kStx)
                ? Answers{{QByteArray(1, char(answerFor(m))), 1}, {"\x00", 4, false}}
                : Answers{{"\x11", 0}};
        });
    }) << "\0021\003" + gap + "\0022\003" + gap + "\0023\003" << 0;
}

// Through the session: the printer's record shows no frame written while an answer to anything
// was owed, and the ledger pairs every frame with its own answer.
void TestSession::misbehavingPrinterGetsNoFrameWhileOwed()
{
    QFETCH(std::function<void(Line &)>, setUp);
    QFETCH(QByteArray, file);
    QFETCH(int, retries);
    Line line;
    line.session.open(1, 9600);
    QVERIFY(QTest::qWaitFor([&] { return line.session.status() == 0x11; }));
    setUp(line);
    line.questions.retry = [](int) {
        return true;
    };
    QList<std::pair<MessageLedger::Message, QByteArray>> frames;
    connect(&line.session, &PrinterSession::messageSent, &line.sim,
            [&](PrinterSession::Sent kind, const QByteArray &bytes, qint64,
                const MessageLedger::Message &message) {
                if (kind == PrinterSession::Sent::FormatFrame)
                    frames.append({message, bytes});
            });
    const QString path = line.formatFile(file);
    line.sim.clearMessages();
    const auto report = line.session.download(path, line.questions);

    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(line.questions.retriesAsked, retries);
    QCOMPARE(report.framesAnswered, report.framesSent);
    QCOMPARE(line.framesSentEarly(), 0);
    QCOMPARE(frames.size(), report.framesSent + retries);
    for (const auto &[frame, bytes] : std::as_const(frames)) {
        const auto now = line.session.ledger().find(frame.id);
        QVERIFY(now);
        if (frame.attempt > 0 && now->fate != MessageLedger::Fate::Answered)
            continue; // a resend whose first send was answered may go without its own
        QCOMPARE(now->fate, MessageLedger::Fate::Answered);
        QCOMPARE(now->answer, answerFor(bytes));
    }
}

// The line goes while the Retry question is up: the question closes itself, and its answer
// sends nothing.
void TestSession::questionUpWhenTheDownloadEndsIsWithdrawn()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.sim.setAnswerFrames(false);
    line.questions.retry = [&](int) {
        line.sim.hangUp();
        // Answered only once withdrawn: the answer must count for nothing.
        return QTest::qWaitFor([&] { return line.questions.withdrawn > 0; });
    };
    QSignalSpy retried(&line.session, &PrinterSession::retryAnswered);
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::PortLost);
    QCOMPARE(line.questions.withdrawn, 1);
    QCOMPARE(retried.size(), 0);
    QCOMPARE(line.frames(), QByteArrayList{"\0021\x03"});
}

void TestSession::commandsAreRefusedDuringADownload()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.sim.setReplyDelayMs(50);
    QStringList refused;
    line.onReceived("\0021\x03", [&] {
        const auto attempt = [&](const char *name, const std::function<void()> &command) {
            try {
                command();
            } catch (const DownloadRunning &) {
                refused.append(QString::fromLatin1(name));
            }
        };
        attempt("status", [&] { line.session.requestStatus(); });
        attempt("print", [&] { line.session.printLabel(); });
        attempt("speed", [&] { line.session.sendCommand(printer::kSpeed, QStringLiteral("60")); });
        attempt("skip", [&] { line.session.sendCommand(printer::kSkip, QStringLiteral("250")); });
        attempt("raw", [&] { line.session.sendRaw("\x05"); });
    });
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(refused, (QStringList{"status", "print", "speed", "skip", "raw"}));
    QCOMPARE(line.sim.messages().size(), 3 + line.sim.countOf(kEnq));
}

void TestSession::cancelEndsTheReplyWaitAtOnce()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.session.setReplyTimeout(PrinterSession::kReplyTimeout);
    line.sim.setAnswerFrames(false);
    line.questions.retry = [](int) {
        return true;
    };
    line.onReceived("\0021\x03", [&] { line.session.cancelDownload(); });
    QSignalSpy finished(&line.session, &PrinterSession::downloadFinished);
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);

    QCOMPARE(report.end, PrinterSession::DownloadEnd::Cancelled);
    QCOMPARE(line.questions.retriesAsked, 0);
    QCOMPARE(line.frames(), QByteArrayList{"\0021\x03"});
    QCOMPARE(finished.size(), 1);
    QCOMPARE(downloadLeftovers(line.session), QStringList());
}

// A printer that stops reading fills the output queue, and every poll tick's write fails.
void TestSession::failingPollWriteIsReportedOncePerCause()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    line.session.setPollInterval(20ms);
    QSignalSpy errors(&line.session, &PrinterSession::errorOccurred);
    auto *poll = line.session.findChild<QTimer *>(QStringLiteral("Timer"));
    QSignalSpy ticks(poll, &QTimer::timeout);
    TApdComPort *port = line.session.port();
    const auto stallAndFill = [&] {
        // Skip frames: STX SI "D", the text, ETX.
        stallAndFillQueue(line.sim, *port, [&](int bytes) {
            line.session.sendCommand(printer::kSkip, QString(bytes - 4, u'9'));
        });
        QCOMPARE(port->outBuffFree(), 0);
    };

    stallAndFill();
    const qsizetype before = ticks.size();
    QTRY_VERIFY(ticks.size() >= before + 10);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.front().at(0).toString().contains(QStringLiteral("Output buffer overflow")));

    // Reading again, a write goes through; a new stall is a new cause.
    const qsizetype enqs = line.sim.countOf(kEnq);
    line.sim.setReading(true);
    QTRY_VERIFY(line.sim.countOf(kEnq) > enqs);
    QCOMPARE(errors.size(), 1);
    stallAndFill();
    QTRY_COMPARE(errors.size(), 2);
    const qsizetype later = ticks.size();
    QTRY_VERIFY(ticks.size() >= later + 10);
    QCOMPARE(errors.size(), 2);
    line.sim.setReading(true);
}

void TestSession::fileThatCannotBeSentIsToldAndNothingSent()
{
    Line line;
    QVERIFY(line.openAndHear(0x11));
    const auto report
        = line.session.download(line.dir.filePath(QStringLiteral("none.dwn")), line.questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::FileProblem);
    QCOMPARE(line.questions.problems, QList{DownloadQuestions::FileProblem::Missing});
    QVERIFY(line.frames().isEmpty());
    QCOMPARE(downloadLeftovers(line.session), QStringList());
}

void TestSession::answerTimesKeepTheirFigures_data()
{
    QTest::addColumn<QList<qint64>>("samplesNs");
    QTest::addColumn<double>("medianMs");
    QTest::addColumn<double>("p95Ms");
    QTest::addColumn<double>("maxMs");
    QList<qint64> ramp; // 1 ms up to 100 ms
    for (qint64 ms = 1; ms <= 100; ++ms)
        ramp.append(ms * 1'000'000);
    QTest::newRow("1 to 100 ms") << ramp << 50.0 << 95.0 << 100.0;
    QTest::newRow("one answer") << QList<qint64>{2'345'678} << 2.345678 << 2.345678 << 2.345678;
    // A pseudo-terminal answers before the message has left the line at its rate.
    QTest::newRow("faster than the line") << QList<qint64>{-40'000, -10'000} << 0.0 << 0.0 << 0.0;
    QList<qint64> slowOnce(999, 3'000'000);
    slowOnce.append(4'000'000'000);
    QTest::newRow("one slow answer in a thousand") << slowOnce << 3.0 << 3.0 << 4000.0;
}

// Bucketed, so that a session of any length costs the same: the figures within 2.2 %, the
// maximum exact.
void TestSession::answerTimesKeepTheirFigures()
{
    QFETCH(QList<qint64>, samplesNs);
    QFETCH(double, medianMs);
    QFETCH(double, p95Ms);
    QFETCH(double, maxMs);
    AnswerTimes times;
    QVERIFY(!times.medianMs() && !times.maxMs());
    for (const qint64 ns : samplesNs)
        times.add(ns);
    QCOMPARE(times.count(), samplesNs.size());
    const auto near = [](double measured, double exact) {
        return qAbs(measured - exact) <= exact * 0.022 + 1e-9;
    };
    QVERIFY2(near(*times.medianMs(), medianMs), qPrintable(QString::number(*times.medianMs())));
    QVERIFY2(near(*times.percentileMs(0.95), p95Ms),
             qPrintable(QString::number(*times.percentileMs(0.95))));
    QCOMPARE(*times.maxMs(), maxMs);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
