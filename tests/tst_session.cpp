#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"
#include "sim/SimLabeller.h"
#include "support/Rig.h"

#include <QFile>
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
    bool ignoreDownloadWhileOffline() override { return ignoreOffline; }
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

    QString formatFile(const QByteArray &content)
    {
        QFile file(dir.filePath(QStringLiteral("label.dwn")));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the format file");
        return file.fileName();
    }

    // Runs what as soon as the simulator has received message (from the event loop).
    void onReceived(const QByteArray &message, std::function<void()> what)
    {
        whenSimReceives(
            sim, [message](const QByteArray &bytes) { return bytes == message; }, std::move(what));
    }

    QByteArrayList frames() const { return sim.frameBytesReceived(); }

    // Frames that went out while the printer still owed an answer to something earlier.
    int framesSentEarly() const
    {
        const auto frames = sim.framesReceived();
        return int(std::count_if(frames.cbegin(), frames.cend(),
                                 [](const SimLabeller::Message &m) { return m.repliesOwed > 0; }));
    }

    QTemporaryDir dir;
    SimLabeller sim;
    PrinterSession session;
    ScriptedQuestions questions;
};

const QByteArray kEnq(1, printer::kEnq);
const QByteArray kThreeFrames("\0021\x03\r\n\0022\x03\r\n\0023\x03");

} // namespace

// The session without any window, against the simulated labeller.
class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pollShowsRepliesAndOffline();
    void autoPrintAnswersReadyRepliesOncePerPoll_data();
    void autoPrintAnswersReadyRepliesOncePerPoll();
    void downloadRetriesAnUnansweredFrame();
    void pollReplyOnItsWayIsNotTheFirstFramesAnswer();
    void lateAnswerAfterRetryIsNotTheNextFramesAnswer();
    void cancelEndsTheReplyWaitAtOnce();
    void failingPollWriteIsReportedOncePerCause();
    void fileThatCannotBeSentIsToldAndNothingSent();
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

void TestSession::autoPrintAnswersReadyRepliesOncePerPoll_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("prints");
    QTest::newRow("4 Ok") << 0x04 << true;
    QTest::newRow("17 Ok, empty") << 0x11 << true;
    QTest::newRow("18 Ok, empty") << 0x12 << true;
    QTest::newRow("28 Label Ready") << 0x1C << false;
    QTest::newRow("7 Format Problem") << 0x07 << false;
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
    QVERIFY(line.session.isPolling());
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
    QVERIFY(!line.session.isDownloading());
    QVERIFY(line.session.isPolling());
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
        line.sim.setReading(false);
        for (int i = 0; i < 1000 && port->outBuffFree() == TApdComPort::kOutputQueueSize; ++i)
            line.session.setSkipDistance(QString(1000, u'9'));
        line.session.setSkipDistance(QString(port->outBuffFree() - 4, u'9'));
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
    QVERIFY(line.session.isPolling());
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
