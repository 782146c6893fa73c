#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "session/Timeline.h"
#include "draw/TimelinePainter.h"
#include "support/Disk.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using Sent = PrinterSession::Sent;
using MarkKind = Timeline::MarkKind;

namespace {

const QDateTime kStart(QDate(2026, 12, 16), QTime(10, 0));

// A log as a file holds it, line by line: at is ms after kStart.
struct Excerpt
{
    QStringList lines;
    int lastMs = -1;

    Excerpt &add(int at, const QString &way, const QByteArray &bytes, const QString &meaning)
    {
        lines.append(
            QStringList{kStart.addMSecs(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                        lastMs < 0 ? QString() : QStringLiteral("+%1.0 ms").arg(at - lastMs), way,
                        printer::hexBytes(bytes), printer::readableBytes(bytes), meaning}
                .join(u'\t'));
        lastMs = at;
        return *this;
    }
    Excerpt &sent(int at, const QByteArray &bytes, const QString &meaning)
    {
        return add(at, QStringLiteral("→ printer"), bytes, meaning);
    }
    Excerpt &answer(int at, const QByteArray &bytes, const QString &meaning)
    {
        return add(at, QStringLiteral("← printer"), bytes, meaning);
    }
    Excerpt &event(int at, const QString &text)
    {
        return add(at, QStringLiteral("tester"), {}, text);
    }
    // Connected at 9600 baud, then polled every 500 ms from at on, answered after 10 ms.
    Excerpt &polls(int at, int count, quint8 status)
    {
        for (int i = 0; i < count; ++i) {
            sent(at + 500 * i, "\x05", QStringLiteral("status request"));
            answer(at + 500 * i + 10, QByteArray(1, char(status)),
                   QStringLiteral("answer 0x%1 x")
                       .arg(printer::hexBytes(QByteArray(1, char(status)))));
        }
        return *this;
    }
};

Timeline timelineOf(const Excerpt &excerpt)
{
    Timeline timeline;
    logformat::Reader reader;
    for (const QString &line : excerpt.lines) {
        QString error;
        const auto entry = reader.read(line, &error);
        if (!error.isEmpty())
            qFatal("%s: %s", qPrintable(line), qPrintable(error));
        timeline.add(*entry);
    }
    return timeline;
}

qint64 at(int ms)
{
    return kStart.addMSecs(ms).toMSecsSinceEpoch();
}

} // namespace

Q_DECLARE_METATYPE(Excerpt)

class TestTimeline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusRunsOverTime();
    void marksOfWhatHappened_data();
    void marksOfWhatHappened();
    void answerTimesFromTheLastBitOnTheLine();
    void forgetsWhatTheLogDropped();
    void readerTakesBackWhatTheLogWrote();
    void readerRefusesWhatIsNotTheFormat_data();
    void readerRefusesWhatIsNotTheFormat();
    void drawnBandShowsEachClassAtItsTime();
    void ticksSuitTheSpan_data();
    void ticksSuitTheSpan();
    void exportOnAFullDiskLeavesTheEarlierFile_data();
    void exportOnAFullDiskLeavesTheEarlierFile();
};

// Runs of equal status, not an item an entry; offline is a run of its own; nothing while
// disconnected.
void TestTimeline::statusRunsOverTime()
{
    Excerpt log;
    log.event(0, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud"))
        .polls(100, 4, 0x11)
        .polls(2100, 2, 0x1C)
        .event(3200, QStringLiteral("no answer: printer offline"))
        .polls(4100, 1, 0x11)
        .event(4700, QStringLiteral("disconnected"))
        .event(9000, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud"))
        .polls(9100, 1, 0x07);
    const Timeline timeline = timelineOf(log);
    const std::deque<Timeline::Run> &runs = timeline.runs();
    QCOMPARE(runs.size(), size_t(5));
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
    QVERIFY(!timeline.runAt(at(6000))); // disconnected
    QCOMPARE(timeline.runAt(at(2500))->status, 0x1C);
}

void TestTimeline::marksOfWhatHappened_data()
{
    QTest::addColumn<Excerpt>("log");
    QTest::addColumn<QList<MarkKind>>("kinds");
    QTest::addColumn<QString>("lastText");
    const QByteArray label = printer::printLabelMessage(kStart);
    const QString labelWords = printer::describeMessage(label);

    Excerpt download;
    download.event(0, QStringLiteral("download of ship.dwn started (10 bytes)"))
        .sent(10,
              "\x02"
              "1\x03",
              QStringLiteral("frame 1 of ship.dwn (3 bytes)"))
        .event(5100, QStringLiteral("no answer to frame 1 in time"))
        .event(6000, QStringLiteral("Retry: frame 1 goes again"))
        .sent(6010,
              "\x02"
              "1\x03",
              QStringLiteral("frame 1 of ship.dwn (3 bytes), again"))
        .answer(6050, "\x11", QStringLiteral("answer to frame 1, sent again: 0x11 Ok"))
        .event(6060, QStringLiteral("download ended: ship.dwn: 1 of 1 frames answered in 6.1 s"));
    QTest::newRow("a download with a Retry")
        << download << QList{MarkKind::Download, MarkKind::Retry}
        << QStringLiteral("no answer to frame 1 in time");

    Excerpt printed;
    printed.sent(0, label, labelWords + QStringLiteral(" (Print Single)"))
        .answer(20, "\x11", QStringLiteral("answer to %1 (Print Single): 0x11 Ok").arg(labelWords))
        .sent(500, printer::commandFrame(printer::kSpeed, QByteArray::number(60)),
              QStringLiteral("set speed 60"))
        .sent(1000, "\x05", QStringLiteral("status request"))
        .answer(1010, "\x11", QStringLiteral("answer 0x11 Ok"));
    QTest::newRow("a label answered, a command never")
        << printed << QList{MarkKind::Label, MarkKind::Command, MarkKind::Unanswered}
        << QStringLiteral("set speed 60");

    Excerpt lost;
    lost.event(0, QStringLiteral("recording to /tmp/a.log started"))
        .event(100, QStringLiteral("port lost: /dev/ttyUSB0 is no longer there"))
        .event(3000, QStringLiteral("connected to /dev/ttyUSB1 at 19200 baud"))
        .event(4000, QStringLiteral("recording to /tmp/a.log ended"));
    QTest::newRow("a lost port and a recording")
        << lost
        << QList{MarkKind::Recording, MarkKind::Lost, MarkKind::Connected, MarkKind::Recording}
        << QStringLiteral("recording to /tmp/a.log ended");
}

void TestTimeline::marksOfWhatHappened()
{
    QFETCH(Excerpt, log);
    QFETCH(QList<MarkKind>, kinds);
    QFETCH(QString, lastText);
    const Timeline timeline = timelineOf(log);
    QList<MarkKind> seen;
    for (const Timeline::Mark &mark : timeline.marks())
        seen.append(mark.kind);
    QCOMPARE(seen, kinds);
    QCOMPARE(timeline.marks().back().text, lastText);
    if (kinds.front() == MarkKind::Download) {
        const Timeline::Mark &span = timeline.marks().front();
        QCOMPARE(span.text, QStringLiteral("ship.dwn: 1 of 1 frames answered in 6.1 s"));
        QCOMPARE(span.endMs - span.atMs, 6060);
    }
}

// From the message's last bit leaving the line at its rate (10 bits a byte) to its answer.
void TestTimeline::answerTimesFromTheLastBitOnTheLine()
{
    Excerpt log;
    const QByteArray frame = "\x02" + QByteArray(48, 'A') + "\x03"; // 50 bytes: 52.083 ms at 9600
    log.event(0, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud"))
        .event(5, QStringLiteral("download of ship.dwn started (100 bytes)"))
        .sent(10, frame, QStringLiteral("frame 1 of ship.dwn (50 bytes)"))
        .answer(70, "\x11", QStringLiteral("answer to frame 1: 0x11 Ok"))
        .sent(80, frame, QStringLiteral("frame 2 of ship.dwn (50 bytes)"))
        .answer(150, "\x11", QStringLiteral("answer to frame 2: 0x11 Ok"))
        .sent(500, "\x05", QStringLiteral("status request"))
        .answer(503, "\x11\xff", QStringLiteral("answer 0x11 Ok; 1 more byte answers nothing"));
    const Timeline timeline = timelineOf(log);
    QCOMPARE(timeline.answers().size(), size_t(3));
    QCOMPARE(qRound(timeline.answers().at(0).ms * 1000), 7917);
    QCOMPARE(qRound(timeline.answers().at(1).ms * 1000), 17917);
    QCOMPARE(qRound(timeline.answers().at(2).ms * 1000), 1958);
    const AnswerTimes frames = timeline.answerTimesBetween(at(0), at(200));
    QCOMPARE(frames.count(), 2);
    QCOMPARE(qRound(*frames.maxMs() * 1000), 17917);
}

void TestTimeline::forgetsWhatTheLogDropped()
{
    Excerpt log;
    log.event(0, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud")).polls(100, 2, 0x11);
    log.sent(1200, printer::commandFrame(printer::kSpeed, QByteArray::number(60)),
             QStringLiteral("set speed 60"))
        .polls(1500, 2, 0x1C);
    Timeline timeline = timelineOf(log);
    timeline.trimBefore(at(1300));
    QCOMPARE(timeline.startMs(), at(1300));
    QVERIFY(timeline.marks().empty()); // connected at 0, the command unanswered at 1200
    QCOMPARE(timeline.runs().front().startMs, at(1300));
    QCOMPARE(timeline.runs().front().status, 0x11);
    QCOMPARE(timeline.answers().size(), size_t(2));
    QCOMPARE(timeline.answers().front().atMs, at(1510));
}

// What the session's log saves, read back: the same facts, entry for entry.
void TestTimeline::readerTakesBackWhatTheLogWrote()
{
    PrinterSession session;
    session.setLogging(true);
    LineLog &log = *session.lineLog();
    qint64 atNs = 1'000'000'000;
    const auto sent = [&](Sent kind, const QByteArray &bytes, int frame = 0, int attempt = 0) {
        atNs += 3'000'000;
        Q_EMIT session.messageSent(
            kind, bytes, atNs,
            session.ledger().written(kind, bytes.size(), atNs, std::nullopt, frame, attempt));
    };
    const auto received = [&](const QByteArray &bytes) {
        atNs += 1'500'000;
        Q_EMIT session.bytesReceived(bytes, atNs, session.ledger().arrived(bytes, atNs));
    };
    Q_EMIT session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    sent(Sent::StatusRequest, "\x05");
    received("\x11");
    sent(Sent::PrintSingle, printer::printLabelMessage(kStart));
    received("\x11");
    Q_EMIT session.downloadStarted(QStringLiteral("/labels/ship.dwn"), 6);
    sent(Sent::FormatFrame,
         "\x02"
         "1\x03",
         1);
    sent(Sent::StatusRequest, "\x05");
    received("\x11\x0b\xff");
    sent(Sent::FormatFrame,
         "\x02"
         "2\x03",
         2);
    Q_EMIT session.frameTimedOut(2);
    sent(Sent::FormatFrame,
         "\x02"
         "2\x03",
         2, 1);
    received("\x11");
    received("AB");
    Q_EMIT session.portLost(QStringLiteral("/dev/ttyUSB0"));

    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    QVERIFY(logformat::save(log, saved));
    const QStringList lines = QString::fromUtf8(saved.data()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), log.size());
    logformat::Reader reader;
    const qint64 first = log.firstSeq();
    qint64 previousNs = 0;
    for (qint64 seq = first; seq < log.endSeq(); ++seq) {
        const LineLog::Entry written = log.entry(seq);
        QString error;
        const auto read = reader.read(lines.at(seq - first), &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->direction, written.direction);
        QCOMPARE(read->bytes, written.bytes);
        QCOMPARE(read->meaning, written.meaning);
        QCOMPARE(read->time, written.time);
        // From the time-since column, to its tenth of a millisecond.
        if (written.deltaNs >= 0)
            QVERIFY(qAbs(read->atNs - previousNs - written.deltaNs) <= 50'000);
        previousNs = read->atNs;
        QCOMPARE(read->happened, written.happened);
        if (written.direction == LineLog::Direction::ToPrinter) {
            QCOMPARE(read->said.kind, written.said.kind);
            QCOMPARE(read->said.frame, written.said.frame);
            QCOMPARE(read->said.attempt, written.said.attempt);
            QCOMPARE(read->file, written.file);
        }
        QCOMPARE(read->answered.size(), written.answered.size());
        for (qsizetype i = 0; i < written.answered.size(); ++i) {
            QCOMPARE(read->answered.at(i).kind, written.answered.at(i).kind);
            QCOMPARE(read->answered.at(i).seq, written.answered.at(i).seq - first);
        }
    }
}

void TestTimeline::readerRefusesWhatIsNotTheFormat_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // after "FILE:"
    const QByteArray good
        = "2026-12-16 10:00:00.000\t\ttester\t\t\tconnected to /dev/ttyUSB0 at 9600 baud\n";
    QTest::newRow("a saved log") << good
            + "2026-12-16 10:00:00.100\t+100.0 ms\t→ printer\t05\t<ENQ>\tstatus request\n"
                                 << QString();
    QTest::newRow("too few columns")
        << good + "2026-12-16 10:00:00.100\t+100.0 ms\t→ printer\n"
        << "2: expected 6 columns separated by tabs (time, since, way, "
           "hex, text, meaning), found 3";
    QTest::newRow("not a time") << QByteArray("yesterday\t\ttester\t\t\thello\n")
                                << "1: expected a date and time (yyyy-MM-dd HH:mm:ss.zzz) in the "
                                   "first column, found \"yesterday\"";
    QTest::newRow("not a time since")
        << good + "2026-12-16 10:00:00.100\tsoon\t→ printer\t05\t<ENQ>\tstatus request\n"
        << "2: expected the time since the entry before (\"+1.5 ms\") "
           "in the second column, found \"soon\"";
    QTest::newRow("not hex") << good
            + "2026-12-16 10:00:00.100\t+1.0 ms\t→ printer\tENQ\t<ENQ>\tstatus request\n"
                             << "2: expected bytes in hex (\"05 1C\") in the fourth column, found "
                                "\"ENQ\"";
    QTest::newRow("a message the tester never sends")
        << good + "2026-12-16 10:00:00.100\t+1.0 ms\t→ printer\t41\tA\tA\n"
        << "2: expected a message the tester sends, found \"A\"";
}

void TestTimeline::readerRefusesWhatIsNotTheFormat()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    int entries = 0;
    QString why;
    const bool read = logformat::read(
        path, [&entries](const LineLog::Entry &) { ++entries; }, &why);
    QCOMPARE(read, error.isEmpty());
    QCOMPARE(why, error.isEmpty() ? QString() : path + u':' + error);
    if (read)
        QCOMPARE(entries, content.count('\n'));
}

// The band drawn at known times: the class's colour where its run is, nothing while
// disconnected; hatched classes still mostly their colour.
void TestTimeline::drawnBandShowsEachClassAtItsTime()
{
    Excerpt log;
    log.event(0, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud"))
        .polls(0, 4, 0x11)
        .polls(2000, 4, 0x1C)
        .event(4000, QStringLiteral("no answer: printer offline"))
        .event(6000, QStringLiteral("disconnected"))
        .event(8000, QStringLiteral("recording to /tmp/a.log ended"));
    const Timeline timeline = timelineOf(log);
    QImage image(1000, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    const TimelinePainter drawing(timeline, at(0), at(8000));
    const QRectF area(0, 0, image.width(), image.height());
    {
        QPainter painter(&image);
        drawing.paint(painter, area, palette);
    }
    const QRectF band = TimelinePainter::rowsOf(area).band;
    // The share of a small box around ms in the band that is exactly colour.
    const auto share = [&](int ms, QColor colour) {
        const int x = int(drawing.xOf(at(ms), band));
        const int y = int(band.center().y());
        int hits = 0;
        for (int dx = -5; dx < 5; ++dx)
            for (int dy = -5; dy < 5; ++dy)
                hits += image.pixelColor(x + dx, y + dy) == colour ? 1 : 0;
        return hits / 100.0;
    };
    QCOMPARE(share(1000, QColor(0x1b, 0x5e, 0x20)), 1.0);
    QVERIFY(share(3000, QColor(0xff, 0xd5, 0x4f)) > 0.6);
    QVERIFY(share(3000, Qt::black) > 0.1); // hatched
    QVERIFY(share(5000, QColor(0x61, 0x61, 0x61)) > 0.3);
    QCOMPARE(share(7000, Qt::white), 1.0);
    QCOMPARE(drawing.msAt(drawing.xOf(at(3000), band), band), at(3000));
}

void TestTimeline::ticksSuitTheSpan_data()
{
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<QString>("label"); // of 10:00 plus one step
    QTest::newRow("50 ms") << qint64(50) << qint64(5) << "10:00:00.005";
    QTest::newRow("a minute") << qint64(60'000) << qint64(10'000) << "10:00:10";
    QTest::newRow("an hour") << qint64(3'600'000) << qint64(600'000) << "10:10";
    QTest::newRow("a day") << qint64(86'400'000) << qint64(10'800'000) << "13:00";
}

// At 1000 pixels, ticks at least 90 pixels apart, at round steps, labelled for the step.
void TestTimeline::ticksSuitTheSpan()
{
    QFETCH(qint64, spanMs);
    QFETCH(qint64, stepMs);
    QFETCH(QString, label);
    QCOMPARE(TimelinePainter::tickStepMs(spanMs, 1000), stepMs);
    QCOMPARE(TimelinePainter::tickLabel(at(0) + stepMs, stepMs), label);
}

void TestTimeline::exportOnAFullDiskLeavesTheEarlierFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("SVG") << "timeline.svg";
    QTest::newRow("PNG") << "timeline.png";
}

// The disk fills while the picture is written (a file-size limit stands for it): the export
// fails with the file and the system's reason, the picture exported there before stays as it
// was, and nothing half-written is left beside it.
void TestTimeline::exportOnAFullDiskLeavesTheEarlierFile()
{
    QFETCH(QString, name);
    Excerpt log;
    log.event(0, QStringLiteral("connected to /dev/ttyUSB0 at 9600 baud")).polls(0, 8, 0x11);
    const Timeline timeline = timelineOf(log);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray earlier("an earlier picture, whole\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(earlier), earlier.size());
    file.close();
    QString error;
    {
        const DiskFullAt full(512);
        QVERIFY(full.isSet());
        QVERIFY(!exportTimeline(timeline, at(0), at(4000), path, &error));
    }
    QCOMPARE(error,
             QStringLiteral("cannot write %1: %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
}

QTEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
