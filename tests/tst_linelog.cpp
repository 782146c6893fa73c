#include "forms/LineLogModel.h"
#include "forms/fMonitor.h"
#include "printer/Commands.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "support/Disk.h"
#include "support/LineLogPlay.h"
#include "support/ModalAnswerer.h"
#include "support/RecordExcerpt.h"

#include <QDir>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Sent = PrinterSession::Sent;

class TestLineLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesTheStatusPoll_data();
    void decodesTheStatusPoll();
    void decodesLabelsAndSettings_data();
    void decodesLabelsAndSettings();
    void decodesTheDownload_data();
    void decodesTheDownload();
    void decodesThePort_data();
    void decodesThePort();
    void answersKeepWhatTheyAnswered();
    void unrequestedBytesAreOneEntryWhileTheyKeepComing();
    void pollTrafficIsNoiseUnlessTheStatusChanges();
    void offlineIsOneEntryUntilThePrinterAnswers();
    void keepsTheLastEntriesAndSaysHowManyWentAway();
    void tableRowsStayAtTheirCap_data();
    void tableRowsStayAtTheirCap();
    void requestBehindAChangeShowsWithItsLateAnswer();
};

namespace {

// The columns of an entry's table: what the test plays, and the entry it must end with.
void entryColumns()
{
    QTest::addColumn<std::function<void(LineLogPlay &)>>("play");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("text"); // the bytes as text, control bytes named
}

// The row played, the last entry has the row's words and text.
void decodesAsItsRow()
{
    QFETCH(std::function<void(LineLogPlay &)>, play);
    QFETCH(QString, meaning);
    QFETCH(QString, text);
    LineLogPlay f;
    play(f);
    QCOMPARE(f.lastMeaning(), meaning);
    QCOMPARE(f.lines().constLast().section(u'\t', 6, 6),
             text.isEmpty() ? QStringLiteral("-") : text);
}

} // namespace

// The poll: its requests, their answers, and a request that none answered.
void TestLineLog::decodesTheStatusPoll_data()
{
    entryColumns();

    QTest::newRow("status answer") << std::function([](LineLogPlay &f) {
        f.sent(Sent::StatusRequest, "\x05");
        f.received("\x1c");
    }) << "answer 0x1C Label Ready"
                                   << "<1C>";
    QTest::newRow("status request")
        << std::function([](LineLogPlay &f) { f.sent(Sent::StatusRequest, "\x05"); })
        << "status request"
        << "<ENQ>";
    QTest::newRow("no answer") << std::function([](LineLogPlay &f) {
        f.sent(Sent::StatusRequest, "\x05");
        f.sent(Sent::StatusRequest, "\x05", 500); // the tick that finds the first unanswered
        Q_EMIT f.session.pollUnanswered();
    }) << "no answer: printer offline"
                               << "";
    QTest::newRow("first tick after Connect: nothing went unanswered")
        << std::function([](LineLogPlay &f) {
               Q_EMIT f.session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
               f.sent(Sent::StatusRequest, "\x05", 500);
               Q_EMIT f.session.pollUnanswered();
           })
        << "status request"
        << "<ENQ>";
}

void TestLineLog::decodesTheStatusPoll()
{
    decodesAsItsRow();
}

// A label and the printer's settings, each with what asked for it, and a setting's answer.
void TestLineLog::decodesLabelsAndSettings_data()
{
    entryColumns();

    QTest::newRow("Print Single") << std::function([](LineLogPlay &f) {
        f.sent(Sent::PrintSingle, kLabel);
    }) << "print label: year digit 5, day 036, hour 14 (Print Single)"
                                  << "<STX><ESC>E2<CAN>5036  0114<CR><US>1<ETB><FF><ETX>";
    QTest::newRow("auto-print") << std::function([](LineLogPlay &f) {
        f.sent(Sent::AutoPrint, kLabel);
    }) << "print label: year digit 5, day 036, hour 14 (auto-print)"
                                << "<STX><ESC>E2<CAN>5036  0114<CR><US>1<ETB><FF><ETX>";
    QTest::newRow("speed") << std::function([](LineLogPlay &f) {
        f.sent(Sent::Command, printer::commandFrame(printer::kSpeed, QByteArray::number(60)));
    }) << "set speed 60"
                           << "<STX><SI>S60<ETX>";
    QTest::newRow("skip") << std::function([](LineLogPlay &f) {
        f.sent(Sent::Command, printer::commandFrame(printer::kSkip, "250"));
    }) << "set skip distance \"250\""
                          << "<STX><SI>D250<ETX>";
    QTest::newRow("speed answer") << std::function([](LineLogPlay &f) {
        f.sent(Sent::Command, printer::commandFrame(printer::kSpeed, QByteArray::number(60)));
        f.received("\x11");
    }) << "answer to set speed 60: 0x11 Ok"
                                  << "<11>";
}

void TestLineLog::decodesLabelsAndSettings()
{
    decodesAsItsRow();
}

// The download: its frames, their answers, a frame sent again, and how it ended.
void TestLineLog::decodesTheDownload_data()
{
    entryColumns();

    QTest::newRow("frame answer, a status answer and a stray byte in one read")
        << std::function([](LineLogPlay &f) {
               Q_EMIT f.session.downloadStarted(QStringLiteral("ship.dwn"), 100);
               f.sent(Sent::FormatFrame, "\0021\003", 1, 1);
               f.sent(Sent::StatusRequest, "\x05");
               f.received("\x11\x0b\xff");
           })
        << "answer to frame 1: 0x11 Ok; 0x0B answers status request; 1 more byte answers nothing"
        << "<11><0B><FF>";
    QTest::newRow("frame") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.downloadStarted(QStringLiteral("/labels/ship.dwn"), 100);
        f.sent(Sent::FormatFrame, "\002AB\r\n\003", 1, 1);
    }) << "frame 1 of ship.dwn (6 bytes)"
                           << "<STX>AB<CR><LF><ETX>";
    QTest::newRow("frame answer") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.downloadStarted(QStringLiteral("ship.dwn"), 100);
        f.sent(Sent::FormatFrame, "\0021\003", 1, 1);
        f.received("\x11");
        f.sent(Sent::FormatFrame, "\0022\003", 1, 2);
        f.received("\x07");
    }) << "answer to frame 2: 0x07 Format Problem"
                                  << "<07>";
    QTest::newRow("frame again after Retry") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.downloadStarted(QStringLiteral("ship.dwn"), 100);
        f.sent(Sent::FormatFrame, "\0021\003", 1, 1);
        Q_EMIT f.session.frameTimedOut(1);
        Q_EMIT f.session.retryAnswered(1, true);
        f.sent(Sent::FormatFrame, "\0021\003", 1, 1, 1);
    }) << "frame 1 of ship.dwn (3 bytes), again"
                                             << "<STX>1<ETX>";
    QTest::newRow("finished") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.downloadFinished(
            {PrinterSession::DownloadEnd::Finished, "/labels/ship.dwn", 300, 300, 0, 41'200});
    }) << "download ended: ship.dwn: 300 of 300 frames answered in 41.2 s"
                              << "";
    QTest::newRow("cancelled") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.downloadFinished(
            {PrinterSession::DownloadEnd::Cancelled, "ship.dwn", 134, 133, 0, 900, 300});
    }) << "download ended: ship.dwn: cancelled after frame 134 of 300"
                               << "";
    // Runs of frames, each fault by itself, the first eight runs of each.
    QTest::newRow("finished, frames answered with a fault")
        << std::function([](LineLogPlay &f) {
               PrinterSession::DownloadReport report{
                   PrinterSession::DownloadEnd::Finished, "ship.dwn", 40, 40, 0, 2'000};
               for (const int frame : {2, 3, 4, 6, 9, 11, 13, 15, 17, 19, 21})
                   report.faults.append({frame, 0x07});
               report.faults.append({30, 0x19});
               Q_EMIT f.session.downloadFinished(report);
           })
        << "download ended: ship.dwn: 40 of 40 frames answered in 2.0 s; 12 answered with a "
           "fault: Format Problem to frames 2-4, 6, 9, 11, 13, 15, 17, 19, ...; Out of Labels to "
           "frame 30"
        << "";
    QTest::newRow("the port lost after a fault")
        << std::function([](LineLogPlay &f) {
               PrinterSession::DownloadReport report{
                   PrinterSession::DownloadEnd::PortLost, "ship.dwn", 12, 11, 0, 900, 40};
               report.faults.append({5, 0x63});
               Q_EMIT f.session.downloadFinished(report);
           })
        << "download ended: ship.dwn: the port was lost after frame 12 of 40; 1 answered with a "
           "fault: 99 to frame 5"
        << "";
}

void TestLineLog::decodesTheDownload()
{
    decodesAsItsRow();
}

// The port: opened or not, and bytes nobody asked for.
void TestLineLog::decodesThePort_data()
{
    entryColumns();

    QTest::newRow("failed Connect") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.openFailed(3, QStringLiteral("/dev/ttyUSB3: No such file or directory"));
    }) << "Connect to COM3 failed: /dev/ttyUSB3: No such file or directory"
                                    << "";
    QTest::newRow("connected") << std::function([](LineLogPlay &f) {
        Q_EMIT f.session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    }) << "connected to /dev/ttyUSB0 at 19200 baud"
                               << "";
    QTest::newRow("unrequested") << std::function([](LineLogPlay &f) {
        f.received("\xff"
                   "A");
    }) << "received data"
                                 << "<FF>A";
}

void TestLineLog::decodesThePort()
{
    decodesAsItsRow();
}

void TestLineLog::unrequestedBytesAreOneEntryWhileTheyKeepComing()
{
    LineLogPlay f;
    f.received("ab");
    f.received("cd", 20);
    f.received("ef", 20);
    f.received("gh", 500); // after a pause: new data
    const QStringList lines = f.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].section(u'\t', 5, 5), QStringLiteral("61 62 63 64 65 66"));
    QCOMPARE(lines[1].section(u'\t', 6, 6), QStringLiteral("gh"));
    // A stream that never pauses is cut into entries of a few kilobytes, not one that grows
    // without end.
    const qint64 before = f.log.endSeq();
    for (int i = 0; i < 100; ++i)
        f.received(QByteArray(1000, 'x'), i == 0 ? 500 : 10);
    QCOMPARE(f.log.endSeq() - before, 20);
    QCOMPARE(f.log.last().bytes.size(), 5000);
    // A reply to a request is never taken into the group.
    f.sent(Sent::StatusRequest, "\x05", 1);
    f.received("\x11", 1);
    QCOMPARE(f.lines().size(), 2 + 20 + 2);
}

void TestLineLog::pollTrafficIsNoiseUnlessTheStatusChanges()
{
    LineLogPlay f;
    const auto poll = [&f](const char *answer) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received(answer);
    };
    poll("\x11");
    LineLogModel model(&f.log); // a view opened late shows what came before it too
    poll("\x11");
    poll("\x1c");
    QTRY_COMPARE(model.rowCount(), 6);
    QList<bool> noise;
    for (int row = 0; row < model.rowCount(); ++row)
        noise.append(model.index(row, 0).data(LineLogModel::kPollNoiseRole).toBool());
    QCOMPARE(noise, (QList<bool>{false, false, true, true, false, false}));
}

// With poll traffic hidden, a printer that stays silent is one entry, and its return another.
void TestLineLog::offlineIsOneEntryUntilThePrinterAnswers()
{
    LineLogPlay f;
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x11");
    const qint64 before = f.log.endSeq();
    // As the session does it: each tick asks again, then says whether the last went unanswered.
    for (int i = 0; i < 6; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        Q_EMIT f.session.pollUnanswered();
    }
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x11");
    QStringList shown;
    for (qint64 seq = before; seq < f.log.endSeq(); ++seq)
        if (!f.log.entry(seq).pollNoise)
            shown.append(f.log.entry(seq).meaning);
    QCOMPARE(shown, (QStringList{"no answer: printer offline", "answer 0x11 Ok"}));
}

// The facts behind the words, for whoever draws the log: each answer leads to its message's entry.
void TestLineLog::answersKeepWhatTheyAnswered()
{
    LineLogPlay f;
    Q_EMIT f.session.downloadStarted(QStringLiteral("ship.dwn"), 100);
    f.sent(Sent::FormatFrame, "\0027\003", 1, 7, 2);
    const qint64 frame = f.log.endSeq() - 1;
    f.sent(Sent::StatusRequest, "\x05");
    const qint64 poll = f.log.endSeq() - 1;
    f.received("\x11\x07\x05");
    const LineLog::Entry sent = f.log.entry(frame);
    QCOMPARE(sent.said.kind, Sent::FormatFrame);
    QCOMPARE(sent.said.frame, 7);
    QCOMPARE(sent.said.attempt, 2);
    QCOMPARE(sent.said.seq, frame);
    QCOMPARE(sent.file, QStringLiteral("ship.dwn"));
    const LineLog::Entry arrival = f.log.last();
    QCOMPARE(arrival.answered.size(), 2);
    QCOMPARE(arrival.answered.at(0).seq, frame);
    QCOMPARE(arrival.answered.at(0).frame, 7);
    QCOMPARE(arrival.answered.at(1).seq, poll);
    QCOMPARE(arrival.answered.at(1).kind, Sent::StatusRequest);
    Q_EMIT f.session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    QCOMPARE(f.log.last().happened, LineLog::Happened::Connected);
    QCOMPARE(f.log.last().text, QStringLiteral("connected to /dev/ttyUSB0 at 19200 baud"));
}

void TestLineLog::keepsTheLastEntriesAndSaysHowManyWentAway()
{
    LineLogPlay f;
    LineLogModel model(&f.log);
    QSignalSpy dropped(&f.log, &LineLog::droppedChanged);
    // Each command answered, as a printer does: none is left for an entry of its own.
    for (qsizetype i = 0; i < LineLog::kMaxEntries + 10; ++i) {
        if (i % 2 == 0)
            f.sent(Sent::Command,
                   printer::commandFrame(printer::kSpeed, QByteArray::number(40 + 10 * int(i % 5))),
                   int(i % 7));
        else
            f.received("\x11", int(i % 7));
    }
    QTRY_COMPARE(model.rowCount(), LineLogModel::kMaxRows);
    QCOMPARE(f.log.size(), LineLog::kMaxEntries);
    QCOMPARE(f.log.dropped(), 10);
    QCOMPARE(dropped.last().at(0).toLongLong(), 10);
    const LineLog::Entry oldest = f.log.entry(f.log.firstSeq());
    QCOMPARE(oldest.bytes,
             printer::commandFrame(printer::kSpeed, QByteArray::number(40 + 10 * (10 % 5))));
    QCOMPARE(oldest.meaning, QStringLiteral("set speed 40"));
    QCOMPARE(oldest.deltaNs, 10 % 7 * 1'000'000); // from the entry dropped before it
    // The table holds the newest of them.
    QCOMPARE(model.seq(0), f.log.endSeq() - LineLogModel::kMaxRows);
    QCOMPARE(model.index(0, LineLogModel::Meaning).data().toString(),
             f.log.entry(model.seq(0)).meaning);
    QCOMPARE(model.index(model.rowCount() - 1, LineLogModel::Hex).data().toString(),
             QStringLiteral("11"));

    // Big frames: fewer entries, so that their bytes stay within the bound too.
    const QByteArray frame = '\002' + QByteArray(100'000, 'F') + '\003';
    Q_EMIT f.session.downloadStarted(QStringLiteral("big.dwn"), 0);
    for (int i = 1; i <= 100; ++i)
        f.sent(Sent::FormatFrame, frame, 1, i);
    qsizetype kept = 0;
    for (qint64 seq = f.log.firstSeq(); seq < f.log.endSeq(); ++seq)
        kept += f.log.entry(seq).bytes.size();
    QVERIFY2(kept <= LineLog::kMaxBytes, qPrintable(QString::number(kept)));
    QVERIFY(kept > LineLog::kMaxBytes - 2 * frame.size());
    QCOMPARE(f.log.last().bytes, frame);
    QCOMPARE(f.log.last().meaning, QStringLiteral("frame 100 of big.dwn (100002 bytes)"));
}

// Recording again to a file a crash left in half a line: the line is ended, the new header says
// so, and the reader takes both recordings, the cut line left out.
void TestLineLog::tableRowsStayAtTheirCap_data()
{
    QTest::addColumn<bool>("hidePollNoise");
    QTest::newRow("poll traffic shown") << false;
    QTest::newRow("poll traffic hidden") << true;
}

// A table's view keeps something of its own for every row and moves it all as rows come and go:
// however long the log, the rows stop at their cap, the newest in order, batch after batch.
void TestLineLog::tableRowsStayAtTheirCap()
{
    QFETCH(bool, hidePollNoise);
    LineLogPlay f;
    LineLogModel model(&f.log);
    model.setHidePollNoise(hidePollNoise);
    // Every fourth answer changes the status: its request and it are news, the rest noise.
    int polls = 0;
    const auto poll = [&f, &polls] {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received(polls++ / 4 % 2 == 0 ? "\x11" : "\x1c", 2);
    };
    const auto newest = [&] {
        QList<qint64> rows;
        for (qint64 seq = f.log.endSeq() - 1;
             seq >= f.log.firstSeq() && rows.size() < LineLogModel::kMaxRows; --seq)
            if (!hidePollNoise || !f.log.isPollNoise(seq))
                rows.prepend(seq);
        return rows;
    };
    const auto shown = [&model] {
        QList<qint64> rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows.append(model.seq(row));
        return rows;
    };
    for (int batch = 0; batch < 6; ++batch) {
        for (int i = 0; i < LineLogModel::kMaxRows / 2; ++i)
            poll();
        QTRY_COMPARE(shown(), newest());
    }
    QCOMPARE(model.rowCount(), LineLogModel::kMaxRows);
    QVERIFY(f.log.size() > qsizetype(2) * LineLogModel::kMaxRows);
}

// The request behind a change of status is known to be news only when its answer comes: one
// answered after the table took the request in as noise still shows, in its place.
void TestLineLog::requestBehindAChangeShowsWithItsLateAnswer()
{
    LineLogPlay f;
    LineLogModel model(&f.log);
    model.setHidePollNoise(true);
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x11", 2);
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x11", 2);
    f.sent(Sent::StatusRequest, "\x05", 500);
    const qint64 request = f.log.endSeq() - 1;
    f.log.addEvent(QStringLiteral("a note between"));
    QTRY_COMPARE(model.rowCount(), 3); // the first poll, and the note: the requests are noise
    QCOMPARE(model.rowOf(request), -1);
    f.received("\x1c", 30);
    QTRY_COMPARE(model.rowCount(), 5);
    QStringList meanings;
    for (int row = 0; row < model.rowCount(); ++row)
        meanings.append(model.index(row, LineLogModel::Meaning).data().toString());
    QCOMPARE(meanings,
             (QStringList{QStringLiteral("status request"), QStringLiteral("answer 0x11 Ok"),
                          QStringLiteral("status request"), QStringLiteral("a note between"),
                          QStringLiteral("answer 0x1C Label Ready")}));
    QCOMPARE(model.rowOf(request), 2);
}

// A disk that is full from the start, and one that fills in the middle of a line (a file-size
// limit stands for it): the recording stops once, says why in the log, and leaves only whole
// lines behind.
// The disk fills while Save writes (a file-size limit stands for it): the operator is told
// which file and why, the log saved there before stays as it was, and nothing half-written is
// left beside it.
// Save to a FIFO gives its reader the log and leaves the FIFO a FIFO; one that nobody reads is
// said at once, instead of a window held in an open() until someone does.
QTEST_MAIN(TestLineLog)
#include "tst_linelog.moc"
