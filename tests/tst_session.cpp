#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "session/AnswerTimes.h"
#include "session/PrinterSession.h"
#include "support/SessionLine.h"
#include "support/SimLine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Line = SessionLine<SimLine>;

// The session without any window, against the simulated labeller on the far side of a port: what
// the simulator does between two messages is set over its control line (SimLine). What needs the
// simulator to act within its own turn is tst_sessionsim's.
class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pollShowsRepliesAndOffline();
    void freshLineIsNotOfflineBeforeItsFirstRequest();
    void byteWaitingBeforeConnectIsNotTheStatus();
    void downloadJustAfterConnectingWaitsForTheFirstRequest();
    void autoPrintAnswersReadyRepliesOncePerPoll_data();
    void autoPrintAnswersReadyRepliesOncePerPoll();
    void downloadRetriesAnUnansweredFrame();
    void pollReplyOnItsWayIsNotTheFirstFramesAnswer();
    void commandsAreRefusedDuringADownload();
    void cancelEndsTheReplyWaitAtOnce();
    void failingPollWriteIsReportedOncePerCause();
    void fileThatCannotBeSentIsToldAndNothingSent();
    void answerTimesKeepTheirFigures_data();
    void answerTimesKeepTheirFigures();
    void answerTimesOfAPassAreItsOwn_data();
    void answerTimesOfAPassAreItsOwn();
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

// A byte the driver held before Connect (a printer's chatter while nobody listened) answers no
// request of this connection: the first status shown is the printer's answer to the first ENQ.
void TestSession::byteWaitingBeforeConnectIsNotTheStatus()
{
    Line line;
    QSignalSpy status(&line.session, &PrinterSession::statusChanged);
    QSignalSpy received(&line.session, &PrinterSession::bytesReceived);
    line.sim.send(QByteArray(1, '\x19')); // Out of Labels, with nobody on the line
    QVERIFY(line.openAndHear(0x11));
    // Polled on: the stale byte would have put the line one answer behind.
    QTRY_VERIFY(line.sim.countOf(kEnq) >= 3);
    for (const QList<QVariant> &change : std::as_const(status))
        QCOMPARE(change.at(0).toInt(), 0x11);
    for (const QList<QVariant> &arrival : std::as_const(received))
        QVERIFY2(!arrival.at(0).toByteArray().contains('\x19'),
                 arrival.at(0).toByteArray().toHex().constData());
}

// Right after Connect nothing has been heard yet: a silent printer is found offline once the
// first request has had its interval, and the download asks about that instead of waiting for
// the printer to report itself empty.
void TestSession::downloadJustAfterConnectingWaitsForTheFirstRequest()
{
    Line line;
    line.sim.setSilent(true);
    line.session.open(1, 19200);
    QCOMPARE(line.session.status(), 0);
    line.questions.ignoreOffline = true;
    const auto report = line.session.download(line.formatFile(kThreeFrames), line.questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::Declined);
    QCOMPARE(line.session.status(), printer::kNoReply);
    QVERIFY(line.frames().isEmpty());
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
    connect(&line.sim, &SimLine::messageReceived, &line.sim, [&](const QByteArray &bytes) {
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

void TestSession::answerTimesOfAPassAreItsOwn_data()
{
    QTest::addColumn<QList<qint64>>("beforeNs");
    QTest::addColumn<QList<qint64>>("passNs");
    QTest::addColumn<double>("p95Ms");
    QTest::addColumn<double>("maxMs");
    QTest::newRow("the first pass")
        << QList<qint64>{} << QList<qint64>{2'000'000, 3'000'000} << 3.0 << 3.0;
    QTest::newRow("slower than before")
        << QList<qint64>(50, 1'000'000) << QList<qint64>(10, 60'000'000) << 60.0 << 60.0;
    QTest::newRow("faster than before")
        << QList<qint64>(10, 60'000'000) << QList<qint64>(50, 1'000'000) << 1.0 << 1.0;
}

// A pass's answers, taken from the session's so far: none of the slow answers before it counts.
void TestSession::answerTimesOfAPassAreItsOwn()
{
    QFETCH(QList<qint64>, beforeNs);
    QFETCH(QList<qint64>, passNs);
    QFETCH(double, p95Ms);
    QFETCH(double, maxMs);
    AnswerTimes session;
    for (const qint64 ns : beforeNs)
        session.add(ns);
    const AnswerTimes before = session;
    QVERIFY(!session.since(before).maxMs());
    for (const qint64 ns : passNs)
        session.add(ns);
    const AnswerTimes pass = session.since(before);
    QCOMPARE(pass.count(), passNs.size());
    // Within a bucket, as every figure but the session's own maximum.
    const auto near = [](double measured, double exact) {
        return qAbs(measured - exact) <= exact * 0.045;
    };
    QVERIFY2(near(*pass.percentileMs(0.95), p95Ms),
             qPrintable(QString::number(*pass.percentileMs(0.95))));
    QVERIFY2(near(*pass.maxMs(), maxMs), qPrintable(QString::number(*pass.maxMs())));
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
