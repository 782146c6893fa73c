#include "printer/Protocol.h"
#include "session/PrinterSession.h"
#include "sim/SimLabeller.h"
#include "support/SessionLine.h"

#include <QSignalSpy>
#include <QTest>

// The session against a simulator of this process, for what cannot be asked of one on the far
// side of a port: answers from a script of C++ chosen per message, a delay changed as a message
// arrives, before its own answer goes, and a line hung up. So these stay on Linux; the rest of
// the session's tests (tst_session) run on Windows too.
class TestSessionSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printerSlowerThanThePollKeepsItsAnswers();
    void lateAnswerAfterRetryIsNotTheNextFramesAnswer();
    void misbehavingPrinterGetsNoFrameWhileOwed_data();
    void misbehavingPrinterGetsNoFrameWhileOwed();
    void questionUpWhenTheDownloadEndsIsWithdrawn();
};

using Line = SessionLine<SimLabeller>;

using Answers = QList<SimLabeller::Answer>;

// Frames are answered with a byte of their own, so that who answered what can be told: 0x30 and
// the frame's one digit of content.
quint8 answerFor(const QByteArray &frame)
{
    return frame.at(1) == '0' ? 0x04 : quint8(0x30 + frame.at(1) - '0'); // 0: "Ok"
}

// Every status request is answered after more than a poll interval, every frame later still
// (within the reply time-out): each answer is its own message's, and no frame goes while the
// poll's last request or the frame before is still owed.
void TestSessionSim::printerSlowerThanThePollKeepsItsAnswers()
{
    constexpr int kStatusMs = 400;
    Line line;
    line.session.setPollInterval(300ms);
    line.session.setReplyTimeout(1500ms);
    line.sim.setScript([](const QByteArray &m) {
        return m.startsWith(printer::kStx) ? Answers{{QByteArray(1, char(answerFor(m))), 700}}
                                           : Answers{{"\x11", kStatusMs}};
    });
    QList<MessageLedger::Message> statusAnswers;
    connect(&line.session, &PrinterSession::bytesReceived, &line.sim,
            [&](const QByteArray &, qint64, const MessageLedger::Arrival &arrival) {
                for (const MessageLedger::Message &message : arrival.answered)
                    if (message.kind == PrinterSession::Sent::StatusRequest)
                        statusAnswers.append(message);
            });
    QVERIFY(line.openAndHear(0x11));
    QVERIFY(QTest::qWaitFor([&] { return statusAnswers.size() >= 3; }));
    // From the request's last bit (half a millisecond at 19200 baud) to the answer.
    for (const MessageLedger::Message &answered : std::as_const(statusAnswers))
        QCOMPARE_GE(answered.waitNs, (kStatusMs - 1) * 1'000'000LL);

    line.sim.clearMessages();
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(line.questions.retriesAsked, 0);
    QCOMPARE(line.framesSentEarly(), 0);
    QCOMPARE(report.framesAnswered, 3);
    QCOMPARE(report.unrequested, 0);
    for (qint64 id = 1;; ++id) {
        const auto message = line.session.ledger().find(id);
        if (!message)
            break;
        if (message->kind == PrinterSession::Sent::FormatFrame)
            QCOMPARE(message->answer, quint8(0x30 + message->frame));
    }
    QCOMPARE(line.session.ledger().unansweredCount(), 0);
}

// The first send's answer comes late, after the Retry went out: the resend's own answer must
// not pass for the second frame's.
void TestSessionSim::lateAnswerAfterRetryIsNotTheNextFramesAnswer()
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

void TestSessionSim::misbehavingPrinterGetsNoFrameWhileOwed_data()
{
    QTest::addColumn<std::function<void(Line &)>>("setUp");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("retries");

    // 300 bytes at 9600 baud are 312 ms on the wire. The first send's answer comes after the
    // reply time-out (from its last bit), while the resend is still on the wire; the resend's own
    // answer comes more than a poll interval after the resend was written, but within one after
    // it left.
    const QByteArray longFrame = "\0021" + QByteArray(298, 'x') + "\003";
    QTest::newRow("late answer while the resend is on a slow line")
        << std::function([](Line &line) {
               line.sim.setPacing(true);
               line.session.setPollInterval(250ms);
               line.session.setReplyTimeout(100ms);
               line.sim.setScript([](const QByteArray &m) {
                   return m.startsWith(printer::kStx)
                       ? Answers{{QByteArray(1, char(answerFor(m))), m.size() > 100 ? 150 : 20}}
                       : Answers{{"\x11", 0}};
               });
           })
        << longFrame + "\r\n\0022\003\r\n\0023\003" << 1;

    // 480 bytes at 9600 baud are 500 ms on the wire, longer than the reply time-out; the
    // printer answers soon after the last of them.
    QTest::newRow("frame longer on the wire than the reply time-out")
        << std::function([](Line &line) {
               line.sim.setPacing(true);
               line.sim.setScript([](const QByteArray &m) {
                   return m.startsWith(printer::kStx)
                       ? Answers{{QByteArray(1, char(answerFor(m))), 100}}
                       : Answers{{"\x11", 0}};
               });
           })
        << "\0021" + QByteArray(478, 'x') + "\003\r\n\0022\003" << 0;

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
void TestSessionSim::misbehavingPrinterGetsNoFrameWhileOwed()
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
void TestSessionSim::questionUpWhenTheDownloadEndsIsWithdrawn()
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

QTEST_GUILESS_MAIN(TestSessionSim)
#include "tst_sessionsim.moc"
