#include "printer/Protocol.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"
#include "support/Wire.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <csignal>

// Downloads: retries, Ctrl+C, the progress piped and on a terminal, and the steps after one.
class TestCliSend : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void sendRetriesAsToldThenGivesUp();
    void slowPrinterGetsNoFrameWhileAnAnswerIsOwed();
    void silentPrinterJustAfterConnecting_data();
    void silentPrinterJustAfterConnecting();
    void ctrlCDuringSendEndsCleanly();
    void pipedProgressSaysEachTenthWithItsCount_data();
    void pipedProgressSaysEachTenthWithItsCount();
    void fileWithoutAFrameHasNoProgress();
    void terminalProgressSaysWhatItWaitsFor();
    void terminalBarOnlyGoesForward();
    void terminalEndsOnTheSummary_data();
    void terminalEndsOnTheSummary();
    void stepsAfterADownloadGetTheirOwnAnswers_data();
    void stepsAfterADownloadGetTheirOwnAnswers();
    void retriesAreCountedPerFrame();
    void faultAnswersFailTheStep_data();
    void faultAnswersFailTheStep();
    void fileThatChangesWhileSentIsSaidToHaveChanged();
};

void TestCliSend::sendRetriesAsToldThenGivesUp()
{
    m_sim->setAnswerFrames(false);
    const Result result = run({"send", file("\0021\003\0022\003"), "--retries", "2"});
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(m_sim->framesReceived().size(), 3); // the first try and two retries
    // Each time-out told once: a resend by its note, the last by how the download ended.
    const QStringList told = result.err.split(u'\n', Qt::SkipEmptyParts).filter(u"frame 1");
    QCOMPARE(told,
             (QStringList{"labeller-cli: no answer to frame 1, sent again (1 of 2 resends)",
                          "labeller-cli: no answer to frame 1, sent again (2 of 2 resends)",
                          "labeller-cli: label.dwn: frame 1 unanswered after 5 s"}));
}

// Status requests answered after more than a poll interval, frames later still: the poll's last
// request is answered before the first frame goes, and each frame before the next.
void TestCliSend::slowPrinterGetsNoFrameWhileAnAnswerIsOwed()
{
    m_sim->setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message.startsWith(printer::kStx))
            return {{QByteArray(1, char(0x12)), 1000}};
        return {{QByteArray(1, char(0x11)), 700}};
    });
    const Result result = run({"send", file("\0021\003\0022\003\0023\003")});
    QCOMPARE(result.exitCode, 0);
    const QList<SimLabeller::Message> frames = m_sim->framesReceived();
    QCOMPARE(frames.size(), 3);
    for (const SimLabeller::Message &frame : frames)
        QCOMPARE(frame.repliesOwed, 0);
    QVERIFY2(result.out.contains(QStringLiteral("3 of 3 frames answered")), qPrintable(result.out));
}

void TestCliSend::silentPrinterJustAfterConnecting_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("said");

    QTest::newRow("offline: nothing sent")
        << QStringList{} << 0
        << QStringLiteral("Printer offline (--send-while-offline sends all the same)");
    // Sent as the option says, without waiting for an empty report an offline printer never
    // gives.
    QTest::newRow("--send-while-offline: sent all the same")
        << QStringList{"--send-while-offline"} << 1 << QStringLiteral("frame 1 unanswered after");
}

// The status starts at 0 on a new connection, which says nothing of the printer: send decides
// once its request has had its time.
void TestCliSend::silentPrinterJustAfterConnecting()
{
    QFETCH(QStringList, options);
    QFETCH(int, frames);
    QFETCH(QString, said);
    m_sim->setSilent(true);
    const Result result
        = run(QStringList{"send", file("\0021\003\0022\003"), "--empty-wait", "1"} + options);
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QVERIFY2(!result.out.contains(QStringLiteral("Empty Labeller")), qPrintable(result.out));
    QCOMPARE(m_sim->framesReceived().size(), frames);
}

void TestCliSend::ctrlCDuringSendEndsCleanly()
{
    m_sim->setReplyDelayMs(100);
    QByteArray frames;
    for (int i = 0; i < 50; ++i)
        frames += "\002frame\003";
    const QString path = file(frames);
    const Result result = run({"send", path}, [this](QProcess &process) {
        QVERIFY(QTest::qWaitFor([this] { return m_sim->framesReceived().size() >= 2; }));
        ::kill(pid_t(process.processId()), SIGINT);
    });
    QCOMPARE(result.exitCode, 130);
    QVERIFY2(result.err.contains(QStringLiteral("interrupted")), qPrintable(result.err));
    QVERIFY(m_sim->framesReceived().size() < 50);
    // The port was closed and its lock released: it can be used again at once.
    QCOMPARE(run({"status"}).exitCode, 0);
}

void TestCliSend::pipedProgressSaysEachTenthWithItsCount_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("longest"); // frames of 1 to longest bytes between STX and ETX
    QTest::addColumn<int>("gap"); // line breaks after each frame
    QTest::addColumn<bool>("counted"); // the file is short enough to be counted before it goes

    // Hundreds of frames between two reports: several tenths in one.
    QTest::newRow("a quick printer") << 3000 << false << 7 << 1 << true;
    // Each frame takes its time on the line.
    QTest::newRow("a paced line") << 300 << true << 7 << 1 << true;
    // A frame every tenth or so: a tenth is told with the frames answered up to it, never with
    // the one after.
    QTest::newRow("ten short frames") << 10 << false << 1 << 1 << true;
    // Over a mebibyte the file is not read through before its first frame: no total.
    QTest::newRow("a file too long to count first") << 3 << false << 1 << 200'000 << false;
}

// Piped, a line a tenth of the file: each tenth once and in order, with the frames answered
// when the download reached it, however many tenths went by between two reports. A frame
// answered counts up to where the next one starts: the line breaks after the last frame are
// never sent, yet the download ends at 100 %.
void TestCliSend::pipedProgressSaysEachTenthWithItsCount()
{
    QFETCH(int, frames);
    QFETCH(bool, paced);
    QFETCH(int, longest);
    QFETCH(int, gap);
    QFETCH(bool, counted);
    m_sim->setPacing(paced);
    QByteArray content;
    QList<qint64> done; // how far the file is done once each frame is answered
    for (int i = 0; i < frames; ++i) {
        if (i > 0)
            done.append(content.size());
        // Frames of unequal length, so that tenths fall inside frames.
        content += "\002" + QByteArray(1 + i % longest, 'x') + "\003"
            + QByteArray("\r\n").repeated(gap);
    }
    content += "\r\n\r\n";
    done.append(content.size());
    const auto line = [frames, counted](int percent, qsizetype answered) {
        if (counted)
            return QStringLiteral("%1 %  %2 of %3 frames answered")
                .arg(percent)
                .arg(answered)
                .arg(frames);
        return QStringLiteral("%1 %  %2 %3 answered")
            .arg(percent)
            .arg(answered)
            .arg(answered == 1 ? "frame" : "frames");
    };
    QStringList expected{line(0, 0)};
    for (int tenth = 1; tenth < 10; ++tenth) {
        const auto reached = std::find_if(done.cbegin(), done.cend(), [&](qint64 end) {
            return end * 10 / content.size() >= tenth;
        });
        expected.append(line(tenth * 10, reached - done.cbegin() + 1));
    }
    expected.append(line(100, frames));
    const QString path = file(content);
    const Result result = run({"send", path});
    QCOMPARE(result.exitCode, 0);
    QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == expected.size() + 1, qPrintable(result.out));
    // In the words of the window's result line.
    const QString summary = lines.takeLast();
    QVERIFY2(summary.startsWith(QStringLiteral("%1: %2 of %2 frames answered in ")
                                    .arg(QFileInfo(path).fileName())
                                    .arg(frames)),
             qPrintable(summary));
    QCOMPARE(lines, expected);
}

// Nothing is to go through: no tenths of "0 of 0 frames answered", only the error.
void TestCliSend::fileWithoutAFrameHasNoProgress()
{
    const Result result = run({"send", file("no frame here\r\n")});
    QCOMPARE(result.exitCode, 5);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("no frame (no STX) in ")), qPrintable(result.err));
}

// On a terminal the bar is redrawn in place: while a frame waits it says so instead of a time
// left that would climb, an error starts on a line of its own, and a whole download ends full.
void TestCliSend::terminalProgressSaysWhatItWaitsFor()
{
    m_sim->setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message
            == QByteArray("\x02"
                          "2B\x03"))
            return {}; // never answered
        return {{QByteArray(1, '\x11'),
                 message
                         == QByteArray("\x02"
                                       "1A\x03")
                     ? 1500
                     : 0}};
    });
    const QString format = file("\x02"
                                "1A\x03\x02"
                                "2B\x03");
    const Result result = runOnTerminal({"send", format, "--retries", "0"});
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains(QStringLiteral("waiting for frame 1 (1 s)")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("waiting for frame 2")), qPrintable(result.err));
    // The bar is wiped before the error, which thus starts at the line's beginning.
    QVERIFY2(
        result.err.contains(QStringLiteral("\x1b[Jlabeller-cli: label.dwn: frame 2 unanswered")),
        qPrintable(result.err));
    QVERIFY(!result.err.contains(QStringLiteral("100 %")));
}

// The bar never goes back, says how many of how many frames and the time left, and a finished
// download draws it full before it goes.
void TestCliSend::terminalBarOnlyGoesForward()
{
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content += "\002frame" + QByteArray(i % 7, 'x') + "\003\r\n";
    const Result result = runOnTerminal({"send", file(content)});
    QCOMPARE(result.exitCode, 0);
    static const QRegularExpression drawn(QStringLiteral(R"(\] +(\d+) %  (\d+) of 3000 frames)"));
    QList<int> percents;
    for (auto match = drawn.globalMatch(result.err); match.hasNext();) {
        const QRegularExpressionMatch bar = match.next();
        percents.append(bar.captured(1).toInt());
    }
    QVERIFY2(!percents.isEmpty(), qPrintable(result.err));
    QVERIFY2(std::is_sorted(percents.cbegin(), percents.cend()), qPrintable(result.err));
    QCOMPARE(percents.back(), 100);
    QVERIFY2(result.err.contains(QStringLiteral("100 %  3000 of 3000 frames answered")),
             qPrintable(result.err));
    // Each tenth on the way is drawn, with the time left.
    static const QRegularExpression half(
        QStringLiteral(R"( 50 %  \d+ of 3000 frames answered, \d+ s left)"));
    QVERIFY2(half.match(result.err).hasMatch(), qPrintable(result.err));
}

// However a download ends, the bar is gone before its last line, which is thus the terminal's
// last; and told once.
void TestCliSend::terminalEndsOnTheSummary_data()
{
    QTest::addColumn<int>("signal"); // sent at the second frame; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("last"); // the last line on the terminal

    QTest::newRow("done") << 0 << 0 << ""; // the summary is on standard output
    QTest::newRow("Ctrl+C") << SIGINT << 130 << "labeller-cli: interrupted; ";
}

void TestCliSend::terminalEndsOnTheSummary()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, last);
    m_sim->setReplyDelayMs(50);
    QByteArray frames;
    for (int i = 0; i < 40; ++i)
        frames += "\002frame\003\r\n";
    const Result result = runOnTerminal({"send", file(frames)}, [&](QProcess &process) {
        if (signal != 0)
            whenSimReceives(
                *m_sim, [this](const QByteArray &) { return m_sim->framesReceived().size() == 2; },
                [&process, signal] { ::kill(pid_t(process.processId()), signal); });
    });
    QCOMPARE(result.exitCode, exitCode);
    // What the terminal shows at the end: what came after the board was last erased.
    const QString shown = result.err.section(QStringLiteral("\x1b[J"), -1);
    QVERIFY2(!shown.contains(u'['), qPrintable(result.err)); // no bar
    QVERIFY2(last.isEmpty()
                 ? shown.isEmpty()
                 : shown.startsWith(last) && shown.count(u'\n') == 1 && shown.endsWith(u'\n'),
             qPrintable(result.err));
    // On success the summary goes to standard output, once.
    if (exitCode == 0)
        QCOMPARE(result.out.count(QStringLiteral("40 of 40 frames answered")), 1);
}

// The printer answers the first send of a frame only after the reply time-out, when the resend
// has gone and been answered: that late byte is the resend's, and the step after the download
// must wait for it rather than take it for its own answer.
void TestCliSend::stepsAfterADownloadGetTheirOwnAnswers_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("lateMs"); // the first send's answer, after it was written
    QTest::addColumn<QString>("said");

    // Taken for the status request's answer, the late byte would say Out of Labels.
    QTest::newRow("status, the late answer while it is asked")
        << "status --expect ok" << 5300 << "Ok\n";
    // The request's own answer taken by the resend, the printer would read as offline.
    QTest::newRow("speed, the late answer never comes")
        << "speed 60" << 5800 << "speed 60 sent; the printer says Ok";
    QTest::newRow("print, the late answer never comes")
        << "print" << 5800 << "1 label sent; the printer says Ok";
}

void TestCliSend::stepsAfterADownloadGetTheirOwnAnswers()
{
    QFETCH(QString, step);
    QFETCH(int, lateMs);
    QFETCH(QString, said);
    bool frameSeen = false;
    m_sim->setStatus(0x11);
    m_sim->setScript([&](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message.startsWith(printer::kStx) && !std::exchange(frameSeen, true))
            return {{"\x19", lateMs}}; // late, and not what the printer says now
        return {{"\x11", 0}};
    });
    QFile plan(m_dir.filePath(QStringLiteral("after.plan")));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("send " + file("\0021\003").toUtf8() + " --retries 1\n" + step.toUtf8() + "\n");
    plan.close();
    const Result result = run({"run", plan.fileName()});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(said), qPrintable(result.out));
}

void TestCliSend::retriesAreCountedPerFrame()
{
    QSet<QByteArray> seen;
    m_sim->setScript([&](const QByteArray &message) -> QList<SimLabeller::Answer> {
        const bool first = !seen.contains(message);
        seen.insert(message);
        if (first && (message == "\0021\003" || message == "\0023\003"))
            return {};
        return {{QByteArray(1, char(0x11)), 0}};
    });
    const Result result = run({"send", file("\0021\003\0022\003\0023\003"), "--retries", "1"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(m_sim->frameBytesReceived(),
             (QByteArrayList{"\0021\003", "\0021\003", "\0022\003", "\0023\003", "\0023\003"}));
}

void TestCliSend::faultAnswersFailTheStep_data()
{
    QTest::addColumn<int>("reply"); // to each frame; -1: the status, as the printer does
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told"); // after "label.dwn: 3 of 3 frames answered in N s"

    QTest::newRow("Ok") << -1 << 0 << "";
    QTest::newRow("Format Problem")
        << 0x07 << 8 << "; 3 answered with a fault: Format Problem to frames 1-3";
    QTest::newRow("a code without a meaning")
        << 0x63 << 8 << "; 3 answered with a fault: 99 to frames 1-3";
}

// Every frame answered lets the download run to its end, as ever; a frame the printer did not
// take fails the step all the same, with an exit code of its own and in the report.
void TestCliSend::faultAnswersFailTheStep()
{
    QFETCH(int, reply);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    if (reply >= 0)
        m_sim->setFrameReply(quint8(reply));
    const QString report = m_dir.filePath(QStringLiteral("faults.xml"));
    const Result result = run({"--report", report, "send", file("\0021\003\0022\003\0023\003")});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(m_sim->framesReceived().size(), 3);
    static const QRegularExpression kSummary(
        QStringLiteral(R"(label\.dwn: 3 of 3 frames answered in [0-9.]+ s(.*)$)"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch said = kSummary.match(exitCode == 0 ? result.out : result.err);
    QVERIFY2(said.hasMatch(), qPrintable(result.out + result.err));
    QCOMPARE(said.captured(1), told);
    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QList<JunitSuite> suites = readJunit(xml.readAll());
    QCOMPARE(suites.size(), 1);
    QCOMPARE(suites.front().cases.size(), 1);
    const JunitCase &step = suites.front().cases.front();
    QCOMPARE(step.outcome, exitCode == 0 ? QStringLiteral("passed") : QStringLiteral("failure"));
    QVERIFY2(step.message.contains(told), qPrintable(step.message));
}

// Cut short while it is sent (another program rewrites it), the file is not sent on as if it
// had ended there: the frame cut in two never goes, and the download says why it stopped.
void TestCliSend::fileThatChangesWhileSentIsSaidToHaveChanged()
{
    QByteArray content;
    for (int i = 1; i <= 2000; ++i)
        content += "\002frame " + QByteArray::number(i) + QByteArray(90, 'x') + "\003\r\n";
    const QString path = file(content);
    // Past the reader's first block, and inside a frame.
    const qint64 cut = content.indexOf("\002frame 1471") + 20;
    connect(m_sim.get(), &SimLabeller::messageReceived, this, [&](const QByteArray &bytes) {
        if (bytes.startsWith("\002frame 10x"))
            QVERIFY(QFile::resize(path, cut));
    });
    const Result result = run({"send", path});
    QCOMPARE(result.exitCode, 5);
    QVERIFY2(result.err.contains(QStringLiteral(
                 "label.dwn: the file changed during its download; stopped after frame 10")),
             qPrintable(result.err));
    QCOMPARE(m_sim->framesReceived().size(), 10);
    for (const QByteArray &frame : m_sim->frameBytesReceived())
        QVERIFY(frame.endsWith(printer::kEtx));
}

QTEST_GUILESS_MAIN(TestCliSend)
#include "tst_cli_send.moc"
