/*
 * Works the main window through its buttons against a simulated printer and compares what the
 * operator then reads with the values of a table row. Every test builds its own LineRig, connects
 * and waits for the expected reply, so the window knows the printer's state before anything is
 * clicked. In the two result line tests a row also carries a function, run after connecting and
 * before the click, that changes the printer's behaviour, sets a control or queues the answer to a
 * dialog. Queuing must come first, because the click returns only when the dialogs it opened are
 * closed.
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
#include "support/LineRig.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The result line without its time ("14:02:11  ").
QString result(const LineRig &rig)
{
    // The time takes 8 characters and the two spaces after it make 10.
    return rig.window->resultText().mid(10);
}

// The progress window belongs to the running download and the test holds no pointer to it, so it
// is looked for among the application's top-level windows. This is called from within the click on
// Send Format, while that download still waits.
void clickCancelInTheProgressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *progress = qobject_cast<TfrmLoading *>(w))
            progress->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
}

} // namespace

// What the main window tells the operator of what just happened: the result line and the status
// panel's class, through the simulator's port names (LineRig), on Windows as on Linux. The log
// across a lost device and a recording on a full disk are tst_outcomessim's.
class TestOutcomes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultLineAfterEachDownloadEnd_data();
    void resultLineAfterEachDownloadEnd();
    void resultLineAfterEachCommand_data();
    void resultLineAfterEachCommand();
    void statusPanelShowsTheClassOfEachReply_data();
    void statusPanelShowsTheClassOfEachReply();
};

using Play = std::function<void(LineRig &)>;

void TestOutcomes::resultLineAfterEachDownloadEnd_data()
{
    // The row with an empty file makes the test enter a name that does not exist, instead of
    // writing a file without content.
    QTest::addColumn<QByteArray>("file"); // empty: no such file
    QTest::addColumn<Play>("play"); // before Send Format
    QTest::addColumn<QString>("expected"); // how the result line starts, after its time
    QTest::addColumn<QString>("told"); // what else it says, if anything
    QTest::addColumn<bool>("fault"); // in the fault colour

    // Three frames of three bytes each: STX, a digit, ETX. An octal escape ends after three
    // digits, so the digit behind \002 is a character of its own.
    const QByteArray three("\0021\x03\0022\x03\0023\x03");
    QTest::newRow("finished") << three << Play([](LineRig &) {})
                              << "label.dwn: 3 of 3 frames answered in "
                              << "" << false;
    // Any answer lets the next frame go; a fault is not taken all the same.
    QTest::newRow("every frame answered Format Problem")
        << three << Play([](LineRig &rig) { rig.sim.setFrameReply(0x07); })
        << "label.dwn: 3 of 3 frames answered in "
        << "; 3 answered with a fault: Format Problem to frames 1-3" << true;
    // The first three frames fill offsets 0 to 8, which puts the Ctrl+Z at 9. Behind it come 2
    // bytes of line end and 9 bytes of frames, the 11 bytes reported as not sent.
    QTest::newRow("frames after a Ctrl+Z")
        << three + "\x1A\r\n" + three << Play([](LineRig &) {})
        << "label.dwn: 3 of 3 frames answered in "
        << "; the file ends at its Ctrl+Z at offset 9; not sent: 11 bytes after it (3 frames)"
        << false;
    QTest::newRow("cancelled") << three << Play([](LineRig &rig) {
        // Without an answer the download stays at frame 1, which leaves the progress window up to
        // be cancelled. The filter on STX waits for a frame, so that a status request does not set
        // off the click.
        rig.sim.setAnswerFrames(false);
        whenSimReceives(
            rig.sim, [](const QByteArray &bytes) { return bytes.startsWith(printer::kStx); },
            clickCancelInTheProgressWindow);
    }) << "label.dwn: cancelled after frame 1 of 3"
                               << "" << false;
    QTest::newRow("unanswered, not retried") << three << Play([](LineRig &rig) {
        // The short timeout keeps the test quick and also appears in the expected text: 300 ms
        // reads as 0.3 s. Cancel then declines the retry.
        rig.window->session()->setReplyTimeout(300ms);
        rig.sim.setAnswerFrames(false);
        rig.answerer.press(QMessageBox::Cancel);
    }) << "label.dwn: frame 1 unanswered after 0.3 s"
                                             << "" << true;
    QTest::newRow("no frame") << QByteArray("no frame here\r\n") << Play([](LineRig &) {})
                              << "no frame in label.dwn"
                              << "" << true;
    QTest::newRow("offline, not downloaded") << three << Play([](LineRig &rig) {
        rig.sim.setSilent(true);
        // The window must have noticed the silence before the click. Until then it still holds the
        // 0x11 heard on connecting and would send the file.
        QTRY_COMPARE(rig.status(), printer::kNoReply);
        rig.answerer.press(QMessageBox::Yes);
    }) << "label.dwn not sent: the printer reads as offline"
                                             << "" << false;
    QTest::newRow("missing file") << QByteArray()
                                  << Play([](LineRig &rig) { rig.answerer.press(QMessageBox::Ok); })
                                  << "missing.dwn not sent: the file cannot be sent"
                                  << "" << true;
    QTest::newRow("empty wait given up") << three << Play([](LineRig &rig) {
        rig.sim.setStatus(0x1C);
        QTRY_COMPARE(rig.status(), 0x1C);
        // The wait for an empty printer is ended by a button of its own dialog, found by name,
        // where the other rows press a standard message box button.
        rig.answerer.act([](QWidget *dialog) {
            dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
    }) << "label.dwn not sent: the wait for an empty printer was given up"
                                         << "" << false;
}

void TestOutcomes::resultLineAfterEachDownloadEnd()
{
    // Ending a download on the operator's word is not a fault, as the rows for cancelling and for
    // giving up the wait show; a missing file, no frame or no answer is.
    QFETCH(QByteArray, file);
    QFETCH(Play, play);
    QFETCH(QString, expected);
    QFETCH(QString, told);
    QFETCH(bool, fault);
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    if (file.isEmpty())
        rig.control<QLineEdit>("txtFormat")
            ->setText(rig.dir.filePath(QStringLiteral("missing.dwn")));
    else
        rig.writeFormatFile(file);
    play(rig);
    // Kept to prove that the click wrote a new line, and that the text compared is not one left
    // from connecting.
    const QString before = result(rig);
    rig.button("btnSendFormat")->click();
    // Only the start is compared, since a finished download goes on with the time it took, which
    // differs from run to run.
    QVERIFY2(result(rig).startsWith(expected), qPrintable(result(rig)));
    QVERIFY2(result(rig).contains(told), qPrintable(result(rig)));
    QVERIFY(result(rig) != before);
    // A fault is not told by colour alone.
    const auto *line = rig.control<QLabel>("lblResult");
    QCOMPARE(line->accessibleDescription(),
             fault ? QStringLiteral("Result of the last action: a fault")
                   : QStringLiteral("Result of the last action"));
    QCOMPARE(line->styleSheet().contains(QStringLiteral("#b71c1c")), fault);
    // The log says the same, at the download's end.
    QVERIFY(meaningsOf(*rig.window->session()->lineLog())
                .contains(QStringLiteral("download ended: ") + result(rig)));
}

void TestOutcomes::resultLineAfterEachCommand_data()
{
    // The button's object name, by which the test finds the control to click.
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<Play>("play");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("framesSent");

    QTest::newRow("Print Single") << QByteArray("btnPrintSingle") << Play([](LineRig &) {})
                                  << "label sent" << 1;
    QTest::newRow("Print Single, printer offline")
        << QByteArray("btnPrintSingle") << Play([](LineRig &rig) {
               rig.sim.setSilent(true);
               // As with a download, the silence must be known before the click, or the label
               // would go out on the strength of the last good reply.
               QTRY_COMPARE(rig.status(), printer::kNoReply);
               rig.answerer.press(QMessageBox::Ok);
           })
        << "label not sent: the printer is not responding" << 0;
    QTest::newRow("speed 60") << QByteArray("btnSetSpeed") << Play([](LineRig &rig) {
        // Index 2 of the list is speed 60, which the expected text confirms.
        rig.list("cboSpeed")->setCurrentIndex(2);
    }) << "speed 60 sent" << 1;
    QTest::newRow("no speed chosen")
        << QByteArray("btnSetSpeed")
        << Play([](LineRig &rig) { rig.list("cboSpeed")->setCurrentIndex(-1); })
        << "no speed chosen: nothing sent" << 0;
    QTest::newRow("skip distance") << QByteArray("Button1") << Play([](LineRig &rig) {
        // The spaces around the number are there on purpose: they must not show in the result
        // line.
        rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("  250 "));
    }) << "skip distance 250 sent" << 1;
    QTest::newRow("Auto-Print") << QByteArray("btnAutoPrint") << Play([](LineRig &) {})
                                << "Auto-Print on: 0 labels sent" << 0;
}

void TestOutcomes::resultLineAfterEachCommand()
{
    QFETCH(QByteArray, button);
    QFETCH(Play, play);
    QFETCH(QString, expected);
    QFETCH(int, framesSent);
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    play(rig);
    rig.button(button.constData())->click();
    // The result is compared whole and before the marker is sent, because the marker is a command
    // too and writes a result line of its own.
    QCOMPARE(result(rig), expected);
    // A skip distance right behind the command marks its end on the line: the frames before the
    // marker are the command's, and a label that Auto-Print sends at the next poll comes after.
    rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("999"));
    rig.button("Button1")->click();
    const QByteArray marker = printer::commandFrame(printer::kSkip, "999");
    // The frame reaches the simulator through the event loop, some time after the click, so the
    // test has to wait for it.
    QTRY_VERIFY(rig.framesSeen().contains(marker));
    // The marker's index equals the number of frames ahead of it. After Print Single the label is
    // at 0 and the marker at 1; with no speed chosen the marker itself is at 0. The value 999
    // differs from the 250 of the skip distance row, so that row's own frame is not taken for the
    // marker.
    QCOMPARE(rig.framesSeen().indexOf(marker), framesSent);
}

void TestOutcomes::statusPanelShowsTheClassOfEachReply_data()
{
    QTest::addColumn<int>("reply"); // kNoReply: the printer stays silent
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");

    // One row for each entry of the shared table, so a status added there is tested here without a
    // change.
    for (const KnownStatus &status : kKnownStatuses)
        QTest::newRow(statusRowName(status).constData())
            << status.code << QString::fromLatin1(status.text) << QString::fromLatin1(status.kind);
    // A code missing from the table is shown as its plain number and classed as a fault.
    QTest::newRow("unknown code") << 99 << "99"
                                  << "fault";
    QTest::newRow("silence") << int(printer::kNoReply) << "Printer offline"
                             << "fault";
}

void TestOutcomes::statusPanelShowsTheClassOfEachReply()
{
    QFETCH(int, reply);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    LineRig rig;
    // The simulator is set before connecting, so that the very first reply, or its absence, is the
    // one under test.
    if (reply == printer::kNoReply)
        rig.sim.setSilent(true);
    else
        rig.sim.setStatus(quint8(reply));
    QVERIFY(rig.connectAndHear(reply));
    const auto *panel = rig.control<QLabel>("statusPanel");
    QTRY_COMPARE(panel->text(), text); // the status text, word for word
    // The class is given in words, as an icon and as a colour, so it does not depend on seeing the
    // colour.
    QCOMPARE(panel->accessibleDescription(), kind);
    QVERIFY(!rig.control<QLabel>("statusIcon")->pixmap().isNull());
    const QString look = panel->styleSheet();
    // Whatever is neither ready nor waiting must have the same red that marks a fault in the
    // result line.
    QVERIFY2(look.contains(kind == u"ready"         ? QStringLiteral("#1b5e20")
                               : kind == u"waiting" ? QStringLiteral("#ffd54f")
                                                    : QStringLiteral("#b71c1c")),
             qPrintable(look));
    rig.button("btnDisconnect")->click(); // the tester's own text is plain again
    // Both must be emptied on disconnecting, or the panel would keep the class of the last reply
    // though no printer is connected.
    QCOMPARE(panel->accessibleDescription(), QString());
    QCOMPARE(panel->styleSheet(), QString());
}

QTEST_MAIN(TestOutcomes)
#include "tst_outcomes.moc"
