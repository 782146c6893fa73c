/*
 * Drives the main window against a simulated printer and checks what the operator is told
 * afterwards: the result line, the status panel and the line log. The table-driven tests pair each
 * row with a Play or a reply that prepares the simulator, the window and the answers to expected
 * boxes before the step under test. A Rig made inside each test function gives a row its own
 * window and simulator. The last two tests follow one session for longer, comparing the log with
 * the monitor's model and with the recording read back from disk.
 */
#include "clock/SteadyClock.h"
#include "forms/LineLogModel.h"
#include "forms/fLoading.h"
#include "forms/fMonitor.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "session/LineLog.h"
#include "record/Record.h"
#include "session/LogFile.h"
#include "support/Disk.h"
#include "support/Rig.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The result line without its time ("14:02:11  ").
QString result(const Rig &rig)
{
    // The time takes eight characters and the gap two, so the text starts at index 10. A line
    // shorter than that gives an empty string, which lets this be called before there is a result.
    return rig.window->resultText().mid(10);
}

// Runs as a callback while Send Format is still being handled, so it has to find the progress
// window among the application's top-level widgets; with none there it does nothing.
void clickCancelInTheProgressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *progress = qobject_cast<TfrmLoading *>(w))
            progress->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
}

// Position i in the list is the entry with sequence number firstSeq() + i, because endSeq() is one
// past the last entry. The log test relies on this to get from a text back to its entry.
QStringList meanings(const LineLog &log)
{
    QStringList texts;
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        texts.append(log.entry(seq).meaning);
    return texts;
}

} // namespace

// What the main window tells the operator of what just happened: the result line, the status
// panel's class, the log that the monitor shows and records.
class TestOutcomes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the function ending in _data first, then the test of the same name once for
    // each row it made.
    void resultLineAfterEachDownloadEnd_data();
    void resultLineAfterEachDownloadEnd();
    void resultLineAfterEachCommand_data();
    void resultLineAfterEachCommand();
    void statusPanelShowsTheClassOfEachReply_data();
    void statusPanelShowsTheClassOfEachReply();
    void logIsTrueAcrossALostDeviceAndTheMonitor();
    void failedRecordingIsToldWithTheMonitorClosed();
};

using Play = std::function<void(Rig &)>;

void TestOutcomes::resultLineAfterEachDownloadEnd_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no such file
    QTest::addColumn<Play>("play"); // before Send Format
    QTest::addColumn<QString>("expected"); // how the result line starts, after its time

    // Three frames of three bytes each: 0x02, a digit, 0x03. An octal escape ends after three
    // digits, so \0021 is 0x02 followed by the character 1; each \x03 is ended by the backslash or
    // quote behind it.
    const QByteArray three("\0021\x03\0022\x03\0023\x03");
    // The expected text stops at "answered in " because the comparison is by prefix; what follows
    // is not checked.
    QTest::newRow("finished") << three << Play([](Rig &) {})
                              << "label.dwn: 3 of 3 frames answered in ";
    // With frames unanswered the download stays at frame 1, so a cancel clicked as that frame
    // arrives is reported as after frame 1 of 3.
    QTest::newRow("cancelled") << three << Play([](Rig &rig) {
        rig.sim.setAnswerFrames(false);
        whenSimReceives(
            rig.sim, [](const QByteArray &bytes) { return bytes.startsWith(printer::kStx); },
            clickCancelInTheProgressWindow);
    }) << "label.dwn: cancelled after frame 1 of 3";
    // The 300 ms timeout keeps the row short and shows up in the text as 0.3 s. The answer is set
    // beforehand because the box comes up inside the click on Send Format.
    QTest::newRow("unanswered, not retried") << three << Play([](Rig &rig) {
        rig.window->session()->setReplyTimeout(300ms);
        rig.sim.setAnswerFrames(false);
        rig.answerer.press(QMessageBox::Cancel);
    }) << "label.dwn: frame 1 unanswered after 0.3 s";
    QTest::newRow("no frame") << QByteArray("no frame here\r\n") << Play([](Rig &) {})
                              << "no frame in label.dwn";
    // Waits until the silence has been read as the status; sending earlier would still go by the
    // 0x11 heard at connecting.
    QTest::newRow("offline, not downloaded") << three << Play([](Rig &rig) {
        rig.sim.setSilent(true);
        QTRY_COMPARE(rig.status(), printer::kNoReply);
        rig.answerer.press(QMessageBox::Yes);
    }) << "label.dwn not sent: the printer reads as offline";
    // The empty content makes the test name a path it has not written, so an existing file of zero
    // bytes cannot be expressed as a row here.
    QTest::newRow("missing file") << QByteArray()
                                  << Play([](Rig &rig) { rig.answerer.press(QMessageBox::Ok); })
                                  << "missing.dwn not sent: the file cannot be sent";
    // The status must have been read before the click, since it is what brings up the dialog. That
    // dialog is ended through its own btnCancel, so act is used here instead of press.
    QTest::newRow("empty wait given up") << three << Play([](Rig &rig) {
        rig.sim.setStatus(0x1C);
        QTRY_COMPARE(rig.status(), 0x1C);
        rig.answerer.act([](QWidget *dialog) {
            dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
    }) << "label.dwn not sent: the wait for an empty printer was given up";
}

// Order matters: connect, set the file, let the row prepare, remember the old result, then click.
// The result is read straight after the click without waiting, so the whole download, boxes
// included, has to end within it.
void TestOutcomes::resultLineAfterEachDownloadEnd()
{
    QFETCH(QByteArray, file);
    QFETCH(Play, play);
    QFETCH(QString, expected);
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    if (file.isEmpty())
        rig.control<QLineEdit>("txtFormat")
            ->setText(rig.dir.filePath(QStringLiteral("missing.dwn")));
    else
        rig.writeFormatFile(file);
    play(rig);
    const QString before = result(rig);
    rig.button("btnSendFormat")->click();
    QVERIFY2(result(rig).startsWith(expected), qPrintable(result(rig)));
    // The times are cut off on both sides, so this asks for a new text and not merely a newer
    // time.
    QVERIFY(result(rig) != before);
    // The log says the same, at the download's end.
    QVERIFY(meanings(*rig.window->session()->lineLog())
                .contains(QStringLiteral("download ended: ") + result(rig)));
}

void TestOutcomes::resultLineAfterEachCommand_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<Play>("play");
    QTest::addColumn<QString>("expected");
    // The number of frames the simulator must have received before the marker frame; 0 means that
    // the button itself sent nothing.
    QTest::addColumn<int>("framesSent");

    QTest::newRow("Print Single") << QByteArray("btnPrintSingle") << Play([](Rig &) {})
                                  << "label sent" << 1;
    // The simulator stays silent for the marker as well, so this row also needs frames to be noted
    // though unanswered, and a skip distance to be sent while the printer is offline.
    QTest::newRow("Print Single, printer offline")
        << QByteArray("btnPrintSingle") << Play([](Rig &rig) {
               rig.sim.setSilent(true);
               QTRY_COMPARE(rig.status(), printer::kNoReply);
               rig.answerer.press(QMessageBox::Ok);
           })
        << "label not sent: the printer is not responding" << 0;
    QTest::newRow("speed 60") << QByteArray("btnSetSpeed")
                              << Play([](Rig &rig) { rig.list("cboSpeed")->setCurrentIndex(2); })
                              << "speed 60 sent" << 1;
    // Index -1 leaves a combo box with no current item.
    QTest::newRow("no speed chosen")
        << QByteArray("btnSetSpeed")
        << Play([](Rig &rig) { rig.list("cboSpeed")->setCurrentIndex(-1); })
        << "no speed chosen: nothing sent" << 0;
    // The blanks around 250 are deliberate: the result line must show the number without them. The
    // value also differs from the marker's 999, so the two frames cannot be confused.
    QTest::newRow("skip distance") << QByteArray("Button1") << Play([](Rig &rig) {
        rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("  250 "));
    }) << "skip distance 250 sent" << 1;
    // The count is still 0 because the result is read directly after the click, before a poll can
    // lead to a label.
    QTest::newRow("Auto-Print") << QByteArray("btnAutoPrint") << Play([](Rig &) {})
                                << "Auto-Print on: 0 labels sent" << 0;
}

void TestOutcomes::resultLineAfterEachCommand()
{
    QFETCH(QByteArray, button);
    QFETCH(Play, play);
    QFETCH(QString, expected);
    QFETCH(int, framesSent);
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    play(rig);
    rig.button(button.constData())->click();
    QCOMPARE(result(rig), expected);
    // A skip distance right behind the command marks its end on the line: the frames before the
    // marker are the command's, and a label that Auto-Print sends at the next poll comes after.
    rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("999"));
    rig.button("Button1")->click();
    const QByteArray marker = printer::commandFrame(printer::kSkip, "999");
    QTRY_VERIFY(rig.framesSeen().contains(marker));
    // The marker's index equals the number of frames ahead of it. For Print Single the list is
    // label, marker, giving 1; for a refused command the marker comes first, giving 0.
    QCOMPARE(rig.framesSeen().indexOf(marker), framesSent);
}

void TestOutcomes::statusPanelShowsTheClassOfEachReply_data()
{
    QTest::addColumn<int>("reply"); // kNoReply: the printer stays silent
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");

    // The rows come from the shared table, so a status added there is tested here without a change
    // to this function.
    for (const KnownStatus &status : kKnownStatuses)
        QTest::newRow(statusRowName(status).constData())
            << status.code << QString::fromLatin1(status.text) << QString::fromLatin1(status.kind);
    // A code without a known text is shown as its decimal number and classed as a fault.
    QTest::newRow("unknown code") << 99 << "99"
                                  << "fault";
    // The cast gives the value the column's type, which Qt Test requires to match.
    QTest::newRow("silence") << int(printer::kNoReply) << "Printer offline"
                             << "fault";
}

void TestOutcomes::statusPanelShowsTheClassOfEachReply()
{
    QFETCH(int, reply);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    Rig rig;
    // Silence is not a reply byte, so it cannot go through setStatus. Either way the simulator is
    // prepared before connecting, so that the first status heard is the row's.
    if (reply == printer::kNoReply)
        rig.sim.setSilent(true);
    else
        rig.sim.setStatus(quint8(reply));
    QVERIFY(rig.connectAndHear(reply));
    const auto *panel = rig.control<QLabel>("statusPanel");
    QTRY_COMPARE(panel->text(), text); // the status text, word for word
    QCOMPARE(panel->accessibleDescription(), kind);
    QVERIFY(!rig.control<QLabel>("statusIcon")->pixmap().isNull());
    const QString look = panel->styleSheet();
    // Ready and waiting have a colour of their own; any other kind, such as fault, is expected in
    // the third.
    QVERIFY2(look.contains(kind == u"ready"         ? QStringLiteral("#1b5e20")
                               : kind == u"waiting" ? QStringLiteral("#ffd54f")
                                                    : QStringLiteral("#b71c1c")),
             qPrintable(look));
    rig.button("btnDisconnect")->click(); // the tester's own text is plain again
    QCOMPARE(panel->accessibleDescription(), QString());
    QCOMPARE(panel->styleSheet(), QString());
}

// The log is the session's: it keeps going with the monitor closed, a monitor opened later shows
// everything, each entry is stamped when it happened, and a recording runs to the end of the
// program, closing with an entry of its own.
// A recording goes on while the monitor is closed: when its disk fills (a file-size limit stands
// for it), the window's result line says so, and the log.
void TestOutcomes::failedRecordingIsToldWithTheMonitorClosed()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // The limit has to be in place before the recorder starts writing. Were it not set, the
    // recording would go on and the wait below would run out.
    const DiskFullAt full(2000);
    QVERIFY(full.isSet());
    const QString path = rig.dir.filePath(QStringLiteral("line.log"));
    QString error;
    QVERIFY2(rig.window->session()->recorder()->start(path, &error), qPrintable(error));
    // Stricter than a hidden monitor: none has been created, so the message has to reach the
    // result line without one.
    QVERIFY(!rig.window->findChild<TfrmMonitor *>()); // nobody looks at it

    // The poll fills it.
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.window->resultText().contains(
            QStringLiteral("recording to %1 stopped: ").arg(QDir::toNativeSeparators(path))),
        20'000);
    const LineLog *log = rig.window->session()->lineLog();
    bool logged = false;
    // The log is searched separately because its wording differs: it says "failed" where the
    // result line says "stopped".
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        logged |= log->entry(seq).meaning.startsWith(
            QStringLiteral("recording to %1 failed: ").arg(QDir::toNativeSeparators(path)));
    QVERIFY(logged);
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

// Goes through record, connect, loss, return, disconnect and a failed Connect, then checks the
// same history three times: in the log, in the reopened monitor and in the file.
void TestOutcomes::logIsTrueAcrossALostDeviceAndTheMonitor()
{
    Rig rig;
    const QString recordPath = rig.dir.filePath(QStringLiteral("line.log"));
    rig.window->showMonitor(true);
    // Started before connecting, so that the recording's own entry precedes the connection's and
    // the file begins where the log does.
    QVERIFY(rig.window->monitor()->startRecording(recordPath));
    QVERIFY(rig.connectAndHear(0x11));
    rig.window->showMonitor(false); // recording goes on

    LineLog *log = rig.window->session()->lineLog();
    // Together with the time taken once the notice is up, this brackets the loss; the entry's
    // stamp must lie between the two.
    const qint64 beforeLoss = steady::nowNs();
    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    const qint64 noticed = steady::nowNs();
    rig.sim.reopen();
    QTRY_VERIFY(rig.window->session()->isOpen());
    QTRY_COMPARE(rig.status(), 0x11);

    // A failed Connect and its box are in the log too.
    rig.button("btnDisconnect")->click();
    // The port is already closed here, so the hang-up is not another loss; it makes the next
    // Connect fail.
    rig.sim.hangUp();
    rig.answerer.press(QMessageBox::Ok);
    QVERIFY(!rig.connectPort());

    const QStringList all = meanings(*log);
    // Gives the position of the first entry with this beginning, or -1. Both returns must be
    // qsizetype for the lambda's return type to be deduced.
    const auto at = [&](const QString &start) {
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].startsWith(start))
                return i;
        return qsizetype(-1);
    };
    const qsizetype started = at(QStringLiteral("recording to "));
    const qsizetype connected = at(QStringLiteral("connected to "));
    const qsizetype lost = at(QStringLiteral("port lost: "));
    // The search starts at the loss, since the same text also stands at the first connection;
    // finding it shows that the reconnection is logged word for word alike.
    const qsizetype again = all.indexOf(all[connected], lost);
    const qsizetype failed = at(QStringLiteral("Connect to COM1 failed: "));
    const qsizetype box = at(QStringLiteral("box shown, \"%1\": Unable to open selected COM port")
                                 .arg(QApplication::applicationDisplayName()));
    QVERIFY2(started >= 0 && started < connected && connected < lost && lost < again
                 && again < failed && failed < box,
             qPrintable(all.join(u'\n')));
    const LineLog::Entry loss = log->entry(log->firstSeq() + lost);
    QVERIFY(loss.atNs >= beforeLoss && loss.atNs <= noticed);
    // Equal stamps are allowed, as two entries may fall on the same clock reading; going backwards
    // is not.
    for (qint64 seq = log->firstSeq() + 1; seq < log->endSeq(); ++seq)
        QVERIFY(log->entry(seq).atNs >= log->entry(seq - 1).atNs);

    // Reopened, the monitor shows all of it, and the recording still runs.
    rig.window->showMonitor(true);
    const LineLogModel *model = rig.window->monitor()->model();
    QCOMPARE(model->rowCount(), int(log->size()));
    // Model rows follow the log's order, so the position found in the list of meanings serves as
    // the row number too.
    QCOMPARE(model->index(lost, LineLogModel::Meaning).data().toString(), all[lost]);
    QVERIFY(rig.window->monitor()
                ->findChild<QLabel *>(QStringLiteral("lblRecording"))
                ->text()
                .contains(QStringLiteral("line.log")));

    // Copied before the window closes, because closing adds to the recording and the comparison
    // needs the entries afterwards; the log pointer is not used again.
    QList<LineLog::Entry> kept;
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        kept.append(log->entry(seq));
    rig.closeWindow();
    QList<record::Entry> recorded;
    QString error;
    QVERIFY2(record::read(
                 recordPath, [&recorded](const record::Entry &e) { recorded.append(e); }, &error),
             qPrintable(error));
    // Strictly more, because closing the window adds at least the entry that ends the recording.
    QVERIFY(recorded.size() > kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        QCOMPARE(recorded[i].direction, kept[i].direction);
        QCOMPARE(recorded[i].bytes, kept[i].bytes);
        QCOMPARE(recorded[i].time, kept[i].time);
        QCOMPARE(recorded[i].happened, kept[i].happened);
        // For an event the file's meaning holds the entry's text; for bytes on the line it is the
        // meaning itself.
        QCOMPARE(recorded[i].meaning,
                 kept[i].direction == LineLog::Direction::Event ? kept[i].text : kept[i].meaning);
    }
    QCOMPARE(recorded.back().happened, record::Happened::RecordingEnded);
    QCOMPARE(recorded.back().file, QDir::toNativeSeparators(recordPath));
}

QTEST_MAIN(TestOutcomes)
#include "tst_outcomes.moc"
