/*
 * Drives the main window's format download end to end against a simulated labeller: a test writes
 * a format file, clicks the send button, then checks the bytes that reached the simulator and what
 * the window shows. The click returns once the download is over, so whatever must happen in
 * between is set up before it, either as a queued answer to the next dialog or as a hook on the
 * bytes the simulator receives. Queued answers are used up in order, and a test's dialog count
 * shows that no extra question came up. The last tests cover the file dialog that fills in the
 * format's path.
 */
#include "forms/fLoading.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/LineRig.h"
#include "support/Wire.h"

#include "settings/IniFile.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
#include <QProgressBar>
#include <QApplication>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// The format download through the simulated labeller on the far side of a port (LineRig), on
// Windows as on Linux. What needs the simulator in this process is tst_downloadsim's.
class TestDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framesArriveExactlyAsInTheFile();
    void anyReplyLetsTheNextFrameGo();
    void noReplyAsksRetryOrCancel();
    void answerDuringTheQuestionWithdrawsIt();
    void offlinePrinterAsksFirst();
    void emptyPrinterWaitEndsOnlyOn17Or18();
    void emptyPrinterWaitCanBeAbandoned();
    // QtTest runs the slot of the same name with _data first, then the test once for each row it
    // made.
    void missingOrUnsendableFileWarns_data();
    void missingOrUnsendableFileWarns();
    void progressCancelEndsTheReplyWaitAtOnce();
    void controlsAreLockedDuringTheDownload();
    void disconnectDuringDownloadEndsItCleanly();
    void closingDuringDownloadEndsItAndSaves();
    void frameTooLargeIsReportedOnce();
    void fileDialogPicksAPath();
    void fileDialogWatchesNoFolderWhileClosed();

private:
    // Runs what once the download has reached its first frame on the wire.
    static void atFirstFrame(LineRig &rig, std::function<void()> what);
};

void TestDownload::atFirstFrame(LineRig &rig, std::function<void()> what)
{
    // The hook must be in place before the send button is clicked, since that click does not
    // return until the download has ended. It matches on the leading STX, so status polls sent
    // earlier do not set it off.
    whenSimReceives(
        rig.sim, [](const QByteArray &bytes) { return bytes.startsWith(printer::kStx); },
        std::move(what));
}

void TestDownload::framesArriveExactlyAsInTheFile()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // Text outside a frame is skipped: the comment line and the line breaks between frames do not
    // reach the wire. An STX inside an open frame is plain data, and so is a line break, so the
    // second frame is C, STX, D, CR, LF. The last frame has no ETX and is still sent, as far as
    // the file goes. The octal \002 is deliberate before a letter such as C: an \x escape would
    // take it as a further hex digit.
    rig.writeFormatFile("; format\r\n\002AB\x03\r\n\002C\002D\r\n\x03\r\n\002tail");
    rig.button("btnSendFormat")->click();

    QCOMPARE(rig.framesSeen(), (QByteArrayList{"\002AB\x03", "\002C\002D\r\n\x03", "\002tail"}));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
    // The count is taken after the download, so a higher one shows that status polling has started
    // again.
    const qsizetype polls = rig.sim.countOf(kEnq);
    QTRY_VERIFY(rig.sim.countOf(kEnq) > polls);
}

void TestDownload::anyReplyLetsTheNextFrameGo()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // The reply reports a problem rather than Ok, yet it still counts as the answer to a frame:
    // all three go out, and the status panel shows the trouble.
    rig.sim.setFrameReply(0x07);
    rig.writeFormatFile("\0021\x03\0022\x03\0023\x03");
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.framesSeen().size(), 3);
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("Format Problem"));
}

void TestDownload::noReplyAsksRetryOrCancel()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // Frames go unanswered from here on, so the first one runs into the reply time-out.
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03");
    QElapsedTimer clock;
    qint64 firstAskedAfterMs = 0;
    // The first question gets Retry and the second, queued below, gets Cancel. Frame 1 is thus
    // sent twice and frame 2 not at all.
    rig.answerer.act([&](QWidget *box) {
        firstAskedAfterMs = clock.elapsed();
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Retry)->click();
    });
    rig.answerer.press(QMessageBox::Cancel);
    clock.start();
    rig.button("btnSendFormat")->click();

    QCOMPARE(rig.answerer.boxes().size(), 2);
    QCOMPARE(rig.answerer.boxes().front().text, QStringLiteral("Timeout Error, No Response"));
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Warning);
    QCOMPARE(rig.answerer.boxes().front().buttons,
             (QStringList{QStringLiteral("Retry"), QStringLiteral("Cancel")}));
    // The clock starts just before the click, so it covers sending as well as waiting. It gives a
    // lower bound alone, and a slow machine cannot fail the test by asking late.
    QVERIFY2(firstAskedAfterMs >= 5000, qPrintable(QString::number(firstAskedAfterMs)));
    // Retry sent the same frame again; Cancel sent nothing more.
    QCOMPARE(rig.framesSeen(), (QByteArrayList{"\0021\x03", "\0021\x03"}));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
    // The click may return before the panel has changed back, hence the retrying compare.
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
}

// The printer answers once the question is up: Retry would store the frame twice in it.
void TestDownload::answerDuringTheQuestionWithdrawsIt()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03");
    // The box may already be destroyed when the click returns. The QPointer is then null, which
    // counts as withdrawn just as a hidden box does.
    QPointer<QWidget> question;
    rig.answerer.act([&](QWidget *box) {
        question = box;
        // Answers are switched on before the late reply is sent, because that reply releases frame
        // 2 at once. Were frame 2 left unanswered, it would time out and bring up a second
        // question. The handler presses no button, so the box has to go away by itself.
        rig.sim.setAnswerFrames(true);
        rig.sim.send("\x11");
    });
    rig.button("btnSendFormat")->click();

    QCOMPARE(rig.answerer.boxes().size(), 1);
    QVERIFY(!question || !question->isVisible());
    // Frame 1 appears once: the late reply was taken as its answer, and the download went on to
    // frame 2.
    QCOMPARE(rig.framesSeen(), (QByteArrayList{"\0021\x03", "\0022\x03"}));
    QVERIFY2(rig.control<QLabel>("lblResult")->text().contains(u"2 of 2 frames answered"),
             qPrintable(rig.control<QLabel>("lblResult")->text()));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

void TestDownload::offlinePrinterAsksFirst()
{
    LineRig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    // The question depends on the printer being known as silent, so the test waits for that status
    // before it sends.
    QTRY_COMPARE(rig.status(), printer::kNoReply);
    rig.writeFormatFile("\0021\x03");
    // Yes agrees to ignore the download, so nothing may be sent. No is the answer that goes on, as
    // the next test shows.
    rig.answerer.press(QMessageBox::Yes);
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().text,
             QStringLiteral("Printer appears offline.  Ignore format download?"));
    QCOMPARE(rig.answerer.boxes().front().buttons,
             (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    QVERIFY(rig.framesSeen().isEmpty());
}

void TestDownload::emptyPrinterWaitEndsOnlyOn17Or18()
{
    LineRig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.status(), printer::kNoReply);
    rig.writeFormatFile("\0021\x03");
    // No to the offline question leads on to the dialog that waits for an empty printer.
    rig.answerer.press(QMessageBox::No);
    bool sawOkKeepWaiting = false;
    QString comment;
    rig.answerer.act([&](QWidget *dialog) {
        comment = dialog->findChild<QLabel *>(QStringLiteral("lblComment"))->text();
        // The printer talks again, first "Ok" but not empty, then empty.
        rig.sim.setStatus(0x04);
        // The status is set before the silence ends, so the first thing heard is 0x04 and not the
        // simulator's earlier status.
        rig.sim.setSilent(false);
        // The delay leaves time for a poll to bring in 0x04 while the dialog is up. The dialog is
        // the timer's context: had it closed and been destroyed on 0x04, this would not run and
        // sawOkKeepWaiting would stay false. The locals captured by reference outlive the timer,
        // because the click below is still running.
        QTimer::singleShot(1200, dialog, [&, dialog] {
            sawOkKeepWaiting = rig.status() == 0x04 && dialog->isVisible();
            // 0x12 is 18, which ends the wait and lets the frame go.
            rig.sim.setStatus(0x12);
        });
    });
    rig.button("btnSendFormat")->click();

    QCOMPARE(rig.answerer.boxes().size(), 2);
    QCOMPARE(rig.answerer.boxes().back().className, QStringLiteral("TfrmEmptyPtr"));
    QCOMPARE(rig.answerer.boxes().back().title, QStringLiteral("Label Format Download ..."));
    QCOMPARE(comment, QStringLiteral("Empty Labeller Please..."));
    QVERIFY(sawOkKeepWaiting);
    QCOMPARE(rig.framesSeen(), QByteArrayList{"\0021\x03"});
}

void TestDownload::emptyPrinterWaitCanBeAbandoned()
{
    LineRig rig;
    // The printer answers, so the offline question is skipped, but 0x1C (28) does not count as
    // empty. The waiting dialog is therefore the one box to appear.
    rig.sim.setStatus(0x1C);
    QVERIFY(rig.connectAndHear(0x1C));
    rig.writeFormatFile("\0021\x03");
    rig.answerer.act([](QWidget *dialog) {
        // Cancel is clicked from a timer, so the dialog has been waiting for a while when it is
        // abandoned.
        QTimer::singleShot(700, dialog, [dialog] {
            dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
        });
    });
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QVERIFY(rig.framesSeen().isEmpty());
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

void TestDownload::missingOrUnsendableFileWarns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // With an empty path nothing stands between the two spaces. This text has no %1, so arg() in
    // the test leaves it as it is.
    QTest::newRow("empty path") << "empty"
                                << "Format File:  does NOT exist";
    QTest::newRow("missing file") << "missing"
                                  << "Format File: %1 does NOT exist";
    QTest::newRow("directory") << "directory"
                               << "Format File: %1 is not a regular file, so it cannot be sent.";
#ifdef Q_OS_UNIX
    // Opening a FIFO for reading normally blocks until a writer comes, which would freeze the
    // window. The file's type has to be found out without such an open.
    QTest::newRow("FIFO") << "fifo"
                          << "Format File: %1 is not a regular file, so it cannot be sent.";
    QTest::newRow("device") << "device"
                            << "Format File: %1 is not a regular file, so it cannot be sent.";
#endif
}

void TestDownload::missingOrUnsendableFileWarns()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // For the "missing" row the path is used as it stands, and nothing is created there.
    QString path = rig.dir.filePath(QStringLiteral("x.dwn"));
    if (kind == u"empty")
        path.clear();
    else if (kind == u"directory")
        QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("x.dwn")));
#ifdef Q_OS_UNIX
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"device")
        path = QStringLiteral("/dev/null");
#endif
    rig.control<QLineEdit>("txtFormat")->setText(path);
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().text, text.arg(path));
    QCOMPARE(rig.answerer.boxes().front().title, QStringLiteral("Warning"));
    QVERIFY(rig.framesSeen().isEmpty());
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

void TestDownload::progressCancelEndsTheReplyWaitAtOnce()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // Without answers the download is sure to be still waiting on frame 1 when Cancel is clicked.
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03\0023\x03");
    atFirstFrame(rig, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *progress = qobject_cast<TfrmLoading *>(w))
                progress->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    });
    rig.button("btnSendFormat")->click();
    // No time-out question (the answerer fails the test on any box), nothing resent.
    QCOMPARE(rig.framesSeen(), QByteArrayList{"\0021\x03"});
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

void TestDownload::controlsAreLockedDuringTheDownload()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // The late reply keeps the download running while the hook looks at the controls.
    rig.sim.setReplyDelayMs(200);
    rig.writeFormatFile("\0021\x03");
    // Every button of the main panel sends or starts something, but Stop Auto-Print, which
    // only stops; and the format's name is the download's.
    QStringList locked{QStringLiteral("txtFormat")};
    for (const QAbstractButton *button :
         rig.control<QWidget>("pnlMain")->findChildren<QAbstractButton *>())
        if (button->objectName() != u"btnStopAuto")
            locked.append(button->objectName());
    // Guards against an empty check: the list holds txtFormat and must have at least six buttons
    // besides, or the loops below would prove little.
    QVERIFY(locked.size() >= 7);
    QStringList usableDuring;
    // Starts as true so that the test fails if the hook never runs. The empty usableDuring would
    // not show that.
    bool pollDuring = true;
    atFirstFrame(rig, [&] {
        for (const QString &name : std::as_const(locked))
            if (rig.usable(qPrintable(name)))
                usableDuring.append(name);
        pollDuring = rig.pollRunning();
    });
    rig.button("btnSendFormat")->click();
    QCOMPARE(usableDuring, QStringList());
    QVERIFY(!pollDuring);
    // Once the download is over, every locked control must be usable again.
    for (const QString &name : std::as_const(locked))
        QVERIFY2(rig.usable(qPrintable(name)), qPrintable(name));
}

void TestDownload::disconnectDuringDownloadEndsItCleanly()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03");
    // A click() on a disabled button does nothing, so this also relies on Disconnect staying
    // usable during the download. The disconnect happens while the send button's own click is
    // still running.
    atFirstFrame(rig, [&] { rig.button("btnDisconnect")->click(); });
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.framesSeen(), QByteArrayList{"\0021\x03"});
    QVERIFY(rig.answerer.boxes().isEmpty()); // no time-out question
    QVERIFY(!rig.progressShown());
    QVERIFY(!rig.window->session()->port()->isOpen());
    QVERIFY(!rig.pollRunning());
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("COM Port Disconnected"));
    QVERIFY(rig.usable("btnConnect"));
}

void TestDownload::closingDuringDownloadEndsItAndSaves()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03");
    // A value typed but not yet saved, to be looked for in the settings file after the close.
    rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("321"));
    // The window is closed from inside its own download, which must then end without a question
    // and return through the send button's click.
    atFirstFrame(rig, [&] { rig.window->close(); });
    rig.button("btnSendFormat")->click();
    QVERIFY(!rig.window->isVisible());
    QVERIFY(!rig.progressShown());
    QCOMPARE(rig.framesSeen().size(), 1);
    // Read through a new IniFile with an empty default, so a setting that was not written fails
    // the compare.
    QCOMPARE(IniFile(rig.iniPath()).readString(u"Setup", u"Skip", QString()),
             QStringLiteral("321"));
}

void TestDownload::frameTooLargeIsReportedOnce()
{
    LineRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // The middle frame is 5002 bytes with its STX and ETX. Frame 1 has gone by the time it is
    // reached, and frame 3 is not sent after it: the error ends the download.
    rig.writeFormatFile("\0021\x03\x02" + QByteArray(5000, 'x') + "\x03\0023\x03");
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Critical);
    QCOMPARE(rig.framesSeen(), QByteArrayList{"\0021\x03"});
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

void TestDownload::fileDialogPicksAPath()
{
    LineRig rig;
    QVERIFY(rig.connectPort());
    const QString previous = rig.writeFormatFile("\0021\x03");
    const QString chosen = rig.dir.filePath(QStringLiteral("other.dwn"));
    QStringList filters;
    QStringList preselected;
    // The first opening is cancelled, after noting what the dialog offered; the second one, below,
    // picks a file.
    rig.answerer.act([&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        filters = dialog->nameFilters();
        preselected = dialog->selectedFiles();
        dialog->reject();
    });
    rig.answerer.act([&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        // Typed by the operator, and need not exist yet: into the name box, which has the focus,
        // so that what the dialog had selected gives way.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // This is the name box of Qt's own file dialog, so the test needs that dialog and not the
        // platform's native one.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name->setFocus();
        name->setText(chosen);
        // QFileDialog makes accept() protected, while in QDialog it is public. The call is
        // virtual, so the file dialog's own version still runs and takes the typed name.
        static_cast<QDialog *>(dialog)->accept();
    });
    rig.button("btnFiles")->click();
    QCOMPARE(rig.answerer.boxes().front().title, QStringLiteral("Select Printer Format File"));
    QCOMPARE(filters, QStringList{QStringLiteral("Format Files (*.dwn)")});
    // The dialog opens with the path in txtFormat already selected.
    QCOMPARE(preselected, QStringList{previous});
    QCOMPARE(rig.control<QLineEdit>("txtFormat")->text(), previous); // Cancel changed nothing

    rig.button("btnFiles")->click();
    QCOMPARE(rig.control<QLineEdit>("txtFormat")->text(), chosen);
}

// A file dialog lists its folder and follows every change there on the window's thread: a busy
// working folder cost the idle tester many times its polling. None is kept between uses, and the
// next one opens where the last was left.
void TestDownload::fileDialogWatchesNoFolderWhileClosed()
{
    LineRig rig;
    QVERIFY(rig.connectPort());
    // Counts the folder models anywhere below the window, since findChildren searches the whole
    // tree. An open file dialog owns one, so the count tells whether a dialog is still being kept.
    const auto watching = [&rig] {
        return rig.window->findChildren<QFileSystemModel *>().size();
    };
    QCOMPARE(watching(), 0);
    const QString folder = rig.dir.filePath(QStringLiteral("labels"));
    QVERIFY(QDir().mkpath(folder));
    qsizetype whileOpen = 0;
    rig.answerer.act([&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        whileOpen = watching();
        // The folder is changed and the dialog then cancelled: the place must be remembered even
        // when no file was picked.
        dialog->setDirectory(folder);
        dialog->reject();
    });
    QString openedIn;
    rig.answerer.act([&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        openedIn = dialog->directory().absolutePath();
        dialog->reject();
    });
    rig.button("btnFiles")->click();
    QCOMPARE(whileOpen, 1);
    // The model has to be gone by the time the click returns, with no further wait.
    QCOMPARE(watching(), 0);
    rig.button("btnFiles")->click();
    QCOMPARE(openedIn, QDir(folder).absolutePath());
    QCOMPARE(watching(), 0);
}

// Supplies main() with the application object the widgets need, and runs the private slots as
// tests.
QTEST_MAIN(TestDownload)
#include "tst_download.moc"
