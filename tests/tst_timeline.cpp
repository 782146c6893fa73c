/*
 * Writes short records by hand with RecordExcerpt, turns each into a Timeline through
 * timelineOf(), and compares runs, marks and answer times with figures worked out from the
 * entries. Times in an excerpt are milliseconds from kStart, and at() turns such an offset into
 * the timeline's own time. The number returned by sent() or status() is named again by a later
 * answer or unanswered event, which ties the two together. One test also lays a TimelinePainter
 * over the timeline to check the words it shows.
 */
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "session/Timeline.h"
#include "draw/SvgPicture.h"
#include "draw/TimelinePainter.h"
#include "support/RecordExcerpt.h"
#include "support/TimelineExcerpt.h"
#include "support/Disk.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using MarkKind = Timeline::MarkKind;

using namespace timelineExcerpt;

// The timeline built from a record: the runs of status, the marks, the answer times, and what
// the log dropped.
class TestTimeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusRunsOverTime();
    void spansAndOrderFollowTheSteadyClock_data();
    void spansAndOrderFollowTheSteadyClock();
    void marksOfWhatHappened_data();
    void marksOfWhatHappened();
    void answerTimesAsRecorded();
    void forgetsWhatTheLogDropped();
};

// Runs of equal status, not an item an entry; offline is a run of its own; nothing while
// disconnected.
void TestTimeline::statusRunsOverTime()
{
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    // A status counts from its answer, not its request: polls starting at 100 give a run that
    // starts at 110.
    log.polls(100, 4, 0x11);
    log.polls(2100, 2, 0x1C);
    log.event(3200, QStringLiteral("event=offline"));
    log.polls(4100, 1, 0x11);
    log.event(4700, QStringLiteral("event=disconnected"));
    log.event(9000, kConnected);
    log.polls(9100, 1, 0x07);
    const Timeline timeline = timelineOf(log);
    const std::deque<Timeline::Run> &runs = timeline.runs();
    QCOMPARE(runs.size(), size_t(5));
    // Each run ends where the next status or event cuts it: 0x11 lasts until 0x1C is heard at
    // 2110, and 0x1C until the offline event at 3200. Disconnecting closes the run at 4700, and
    // connecting at 9000 opens none until a status arrives at 9110. That last run has no length,
    // as nothing follows it in the record.
    const QList<std::tuple<int, int, int>> expected{{110, 2110, 0x11},
                                                    {2110, 3200, 0x1C},
                                                    {3200, 4110, printer::kNoReply},
                                                    {4110, 4700, 0x11},
                                                    {9110, 9110, 0x07}};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto [start, end, status] = expected.at(i);
        QCOMPARE(runs.at(size_t(i)).startMs, at(start));
        QCOMPARE(runs.at(size_t(i)).endMs, at(end));
        QCOMPARE(runs.at(size_t(i)).status, status);
    }
    QCOMPARE(Timeline::bandOf(runs.at(1).status), Timeline::Band::Waiting);
    QCOMPARE(Timeline::bandOf(runs.at(2).status), Timeline::Band::Offline);
    // 6000 lies in the gap between 4700 and 9110, where runAt() gives nothing, so callers must
    // test its result before using it.
    QVERIFY(!timeline.runAt(at(6000))); // disconnected
    QCOMPARE(timeline.runAt(at(2500))->status, 0x1C);
}

void TestTimeline::spansAndOrderFollowTheSteadyClock_data()
{
    QTest::addColumn<int>("setMs"); // what the wall clock was set by, 6 s into the recording
    QTest::newRow("set back 30 s") << -30'000;
    // Clock changes in both directions matter: set back, the second label reads earlier than the
    // first; set forward, an hour would open up in the middle of a 12 s record.
    QTest::newRow("set forward an hour") << 3'600'000;
    QTest::newRow("left alone") << 0;
}

// 12 s, Ok then Out of Labels, a label in each half, the wall clock set half-way: 12 s drawn in
// order whatever the wall clock did, and the words say what it read.
void TestTimeline::spansAndOrderFollowTheSteadyClock()
{
    QFETCH(int, setMs);
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    log.polls(100, 6, 0x11);
    log.sent(3000, "\x02L\x03", QStringLiteral("kind=print-single"));
    log.polls(3100, 6, 0x11);
    // From here on the wall clock differs by setMs while the offsets passed to the excerpt carry
    // on as before. With -30'000 the label sent at 9000 reads 21 s before kStart, yet must still
    // come second.
    log.setWallClock(setMs);
    log.polls(6100, 6, 0x19);
    log.sent(9000, "\x02L\x03", QStringLiteral("kind=print-single"));
    log.polls(9100, 6, 0x19);
    log.event(12'000, QStringLiteral("event=disconnected"));
    const Timeline timeline = timelineOf(log);
    QCOMPARE(std::tuple(timeline.startMs(), timeline.endMs()), std::tuple(at(0), at(12'000)));
    const std::deque<Timeline::Run> &runs = timeline.runs();
    // The size is checked first because the indexing below has no bounds check; a failed QCOMPARE
    // returns before it is reached.
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(std::tuple(runs[0].status, runs[0].startMs), std::tuple(0x11, at(110)));
    // No poll lands at the end: the disconnect at 12'000 closes this run.
    QCOMPARE(std::tuple(runs[1].status, runs[1].startMs, runs[1].endMs),
             std::tuple(0x19, at(6110), at(12'000)));
    QCOMPARE(timeline.marks().size(), size_t(3)); // connected, and the two labels in order
    QCOMPARE(std::tuple(timeline.marks()[1].atMs, timeline.marks()[2].atMs),
             std::tuple(at(3000), at(9000)));
    const TimelinePainter drawing(timeline, timeline.startMs(), timeline.endMs());
    const QString format = QStringLiteral("HH:mm:ss.zzz");
    // The words do follow the wall clock, at both ends of the run. Set back 30 s, the run from
    // 6110 to 12'000 reads as 23.89 s to 18 s before kStart.
    QCOMPARE(drawing.runText(at(7000)),
             QStringLiteral("Out of Labels from %1 to %2")
                 .arg(kStart.addMSecs(6110 + setMs).toString(format),
                      kStart.addMSecs(12'000 + setMs).toString(format)));
    // The word is quoted because QDateTime would otherwise take its t for the time zone. The title
    // pairs the start as read before the clock was set with the end as read after, so the end can
    // be the earlier of the two.
    const QString to = kStart.addMSecs(12'000 + setMs).toString(QStringLiteral(" 'to' HH:mm:ss "));
    QVERIFY2(drawing.title().contains(kStart.toString(QStringLiteral("HH:mm:ss")) + to),
             qPrintable(drawing.title()));
}

void TestTimeline::marksOfWhatHappened_data()
{
    QTest::addColumn<RecordExcerpt>("log");
    QTest::addColumn<QList<MarkKind>>("kinds");
    QTest::addColumn<QString>("lastText");
    const QByteArray label = printer::printLabelMessage(kStart);
    const QString labelWords = printer::describeMessage(label);

    RecordExcerpt download(kStart);
    download.event(0, QStringLiteral("event=download-started file=ship.dwn size=10"));
    // Split in two because a hex escape takes in every hex digit that follows: written as one
    // literal, the 1 would join the escape and give the single byte 0x21.
    const QByteArray frame = "\x02"
                             "1\x03";
    download.sent(10, frame, QStringLiteral("kind=frame frame=1 attempt=0 file=ship.dwn"));
    download.event(5100, QStringLiteral("event=question frame=1"),
                   QStringLiteral("no answer to frame 1 in time"));
    download.event(6000, QStringLiteral("event=question-answered frame=1"),
                   QStringLiteral("Retry: frame 1 goes again"));
    // The resend has a number of its own, and the answer names this one, not the first attempt's.
    const qint64 again
        = download.sent(6010, frame, QStringLiteral("kind=frame frame=1 attempt=1 file=ship.dwn"));
    download.answer(6050, 0x11, again, 36875);
    download.event(6060, QStringLiteral("event=download-ended file=ship.dwn"),
                   QStringLiteral("download ended: ship.dwn: 1 of 1 frames answered in 6.1 s"));
    // Question and reply become one Retry mark with both texts joined, and the start and end of
    // the download become one Download mark. The two frames sent get no mark of their own.
    QTest::newRow("a download with a Retry")
        << download << QList{MarkKind::Download, MarkKind::Retry}
        << QStringLiteral("no answer to frame 1 in time: Retry or Cancel asked; answered Retry: "
                          "frame 1 goes again");

    RecordExcerpt printed(kStart);
    const qint64 single = printed.sent(0, label, QStringLiteral("kind=print-single"));
    printed.answer(20, 0x11, single, 2000);
    const qint64 speed
        = printed.sent(500, printer::commandFrame(printer::kSpeed, QByteArray::number(60)),
                       QStringLiteral("kind=setting"));
    // This status request and its answer add no mark, so the unanswered command stays last.
    const qint64 request = printed.status(1000);
    printed.event(1000, QStringLiteral("event=unanswered of=%1 kind=setting").arg(speed),
                  QStringLiteral("set speed 60 unanswered"));
    printed.answer(1010, 0x11, request, 9000);
    // The command keeps its own mark and gets a second one where it was given up. Sent at 500 and
    // given up at 1000, it reads as 500 ms.
    QTest::newRow("a label answered, a command never")
        << printed << QList{MarkKind::Label, MarkKind::Command, MarkKind::Unanswered}
        << QStringLiteral("set speed 60 unanswered after 500 ms");

    RecordExcerpt frameGivenUp(kStart);
    const qint64 lost
        = frameGivenUp.sent(0, frame, QStringLiteral("kind=frame frame=1 attempt=0 file=a.dwn"));
    frameGivenUp.event(
        9000, QStringLiteral("event=unanswered of=%1 kind=frame frame=1 attempt=0").arg(lost),
        QStringLiteral("frame 1 unanswered"));
    // The frame sent at 0 leaves no mark; only the event at 9000 does, and its text gives the wait
    // in seconds, where the shorter one above is in milliseconds.
    QTest::newRow("a frame given up on: marked where that was known")
        << frameGivenUp << QList{MarkKind::Unanswered}
        << QStringLiteral("frame 1 unanswered after 9.0 s");

    RecordExcerpt gone(kStart);
    gone.event(0, QStringLiteral("event=recording-started file=/tmp/a.log"),
               QStringLiteral("recording to /tmp/a.log started"));
    gone.event(100, QStringLiteral("event=lost device=/dev/ttyUSB0 lookMs=1000"));
    gone.event(3000, QStringLiteral("event=connected device=/dev/ttyUSB1 baud=19200"));
    gone.event(4000, QStringLiteral("event=recording-ended file=/tmp/a.log"),
               QStringLiteral("recording to /tmp/a.log ended"));
    // Unlike a download, a recording gets two separate marks, one where it starts and one where it
    // ends.
    QTest::newRow("a lost port and a recording")
        << gone
        << QList{MarkKind::Recording, MarkKind::Lost, MarkKind::Connected, MarkKind::Recording}
        << QStringLiteral("recording to /tmp/a.log ended");
}

void TestTimeline::marksOfWhatHappened()
{
    QFETCH(RecordExcerpt, log);
    QFETCH(QList<MarkKind>, kinds);
    QFETCH(QString, lastText);
    const Timeline timeline = timelineOf(log);
    QList<MarkKind> seen;
    for (const Timeline::Mark &mark : timeline.marks())
        seen.append(mark.kind);
    // Compared before back() is called, so a timeline without marks fails here and back() is never
    // reached on an empty list.
    QCOMPARE(seen, kinds);
    QCOMPARE(timeline.marks().back().text, lastText);
    if (kinds.front() == MarkKind::Download) {
        const Timeline::Mark &span = timeline.marks().front();
        // The mark drops the leading "download ended:" of the event's text. Its span runs from the
        // start event at 0 to the end event at 6060.
        QCOMPARE(span.text, QStringLiteral("ship.dwn: 1 of 1 frames answered in 6.1 s"));
        QCOMPARE(span.endMs - span.atMs, 6060);
        // The answer to the resend took 36.9 ms, not the 6 s the question was up.
        QCOMPARE(timeline.answers().size(), size_t(1));
        // Answer times are kept in milliseconds; multiplying by 1000 and rounding brings back the
        // record's whole microseconds without comparing fractions.
        QCOMPARE(qRound(timeline.answers().front().ms * 1000), 36875);
    }
}

// The printer's time for each answer is the record's own, whatever else lies between; bytes that
// answered nothing have none.
void TestTimeline::answerTimesAsRecorded()
{
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    const QByteArray frame = "\x02" + QByteArray(48, 'A') + "\x03";
    const qint64 one = log.sent(10, frame, QStringLiteral("kind=frame frame=1 attempt=0 file=s"));
    // The entries lie 60 ms apart, but the recorded wait is 7917 microseconds, and that is the
    // figure the timeline must report.
    log.answer(70, 0x11, one, 7917);
    const qint64 two = log.sent(80, frame, QStringLiteral("kind=frame frame=2 attempt=0 file=s"));
    log.answer(150, 0x11, two, 17917);
    const qint64 request = log.status(500);
    // Two bytes in one read, tied to one request, count as one answer.
    log.received(503, "\x11\xff", QStringLiteral("answers=%1 waitUs=1958").arg(request));
    // With no fields to name a request, this byte gives neither an answer time nor a new run.
    log.received(600, "\x1c", QString());
    const Timeline timeline = timelineOf(log);
    QCOMPARE(timeline.answers().size(), size_t(3));
    QCOMPARE(qRound(timeline.answers().at(0).ms * 1000), 7917);
    QCOMPARE(qRound(timeline.answers().at(1).ms * 1000), 17917);
    QCOMPARE(qRound(timeline.answers().at(2).ms * 1000), 1958);
    // Takes in the answers at 70 and 150 and leaves out the one at 503. The count is checked
    // before maxMs() is dereferenced, since it is the answers that give it a value.
    const AnswerTimes frames = timeline.answerTimesBetween(at(0), at(200));
    QCOMPARE(frames.count(), 2);
    QCOMPARE(qRound(*frames.maxMs() * 1000), 17917);
    // Bytes unasked change no status: the printer said Ok last.
    QCOMPARE(timeline.runs().back().status, 0x11);
}

void TestTimeline::forgetsWhatTheLogDropped()
{
    RecordExcerpt log(kStart);
    log.event(0, kConnected);
    log.polls(100, 2, 0x11);
    log.sent(1200, printer::commandFrame(printer::kSpeed, QByteArray::number(60)),
             QStringLiteral("kind=setting"));
    log.polls(1500, 2, 0x1C);
    Timeline timeline = timelineOf(log);
    // The cut falls inside the 0x11 run, between the command at 1200 and the first 0x1C poll at
    // 1500, so one trim has to drop, shorten and keep.
    timeline.trimBefore(at(1300));
    QCOMPARE(timeline.startMs(), at(1300));
    QVERIFY(timeline.marks().empty()); // connected at 0, the command at 1200
    // A run that spans the cut is shortened, not dropped: its start moves from 110 to 1300 and its
    // status stays, so the printer's state at the new start is still known.
    QCOMPARE(timeline.runs().front().startMs, at(1300));
    QCOMPARE(timeline.runs().front().status, 0x11);
    // The two answers to the 0x11 polls are gone; those to the 0x1C polls remain, the first heard
    // at 1510.
    QCOMPARE(timeline.answers().size(), size_t(2));
    QCOMPARE(timeline.answers().front().atMs, at(1510));
}

// Not the guiless variant used for tests without drawing: Qt's fonts and text painting need a GUI
// application object.
QTEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
