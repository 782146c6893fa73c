/*
 * Runs the main window against a simulated labeller on a serial link and checks what an operator
 * sees next to what the line carries. A test builds a Rig, in some cases with extra settings text,
 * then works the window through its controls and waits for the poll to bring the replies in. The
 * poll sends an ENQ every half second, and most time limits here are chosen around that tick. A
 * box blocks the click or key that opened it, so its answer is queued beforehand. No state passes
 * from one test to the next except the rows of the _data tables.
 */
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include "session/LineLog.h"
#include "settings/IniFile.h"

#include <QAccessible>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

// The main window against a simulated labeller: connecting, the poll, the replies, the ways back
// to Disconnected, the Ports dialog, the keyboard and what assistive technology finds.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectOpensAtTheListedBaud_data();
    void connectOpensAtTheListedBaud();
    void pollSendsEnqEveryHalfSecond();
    void replyReplacesOfflineAtOnce();
    void silenceMeansOffline();
    void firstByteOfAnArrivalDecides();
    void failedConnectStaysDisconnected_data();
    void failedConnectStaysDisconnected();
    void disconnectStopsPollAndClosesPort();
    void closingWhileConnectedClosesPort();
    void deviceInUseIsShownWhileConnected();
    void portsDialogMapsAComPortToADevice_data();
    void portsDialogMapsAComPortToADevice();
    void keyboardPressesTheFocusedButtonAgain_data();
    void keyboardPressesTheFocusedButtonAgain();
    void controlsWithoutCaptionHaveNames_data();
    void controlsWithoutCaptionHaveNames();
    void aboutSaysVersionAndSettingsFile();
    void noticeAndResultReachAScreenReader();
};

// Baud in the settings is a choice from a list and not a rate: 1 opens the port at 9600. A missing
// entry gives 19200, whereas an explicit -1, nothing chosen, gives 9600, so the two cases must be
// kept apart.
void TestMainWindow::connectOpensAtTheListedBaud_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("baud");
    QTest::newRow("first run: 19200") << QByteArray() << 19200;
    QTest::newRow("9600 chosen") << QByteArray("[Setup]\nBaud=1\n") << 9600;
    QTest::newRow("nothing chosen: 9600") << QByteArray("[Setup]\nBaud=-1\n") << 9600;
}

void TestMainWindow::connectOpensAtTheListedBaud()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, baud);
    Rig rig(setup);
    QVERIFY(rig.connectPort());
    QCOMPARE(rig.sim.baud(), baud);
    QVERIFY(!rig.usable("btnConnect"));
    QVERIFY(rig.usable("btnDisconnect"));
    QVERIFY(rig.usable("pnlMain"));
    QVERIFY(!rig.usable("cboPort"));
    QVERIFY(!rig.usable("cboBaud"));
    QVERIFY(rig.pollRunning());
    QCOMPARE(rig.window->statusPanelText(), QString()); // Connect itself writes no status
}

void TestMainWindow::pollSendsEnqEveryHalfSecond()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    // Four requests give three gaps to measure, about a second and a half of polling; the limit of
    // 4 s leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 4, 4000);
    const auto &messages = rig.sim.messages();
    QCOMPARE(messages.size(), rig.sim.countOf(kEnq)); // nothing but ENQ
    // The times are in nanoseconds, so 500,000,000 becomes 500 ms. The range from 400 to 900 ms
    // allows for a late timer but still catches a doubled poll or a skipped tick.
    for (qsizetype i = 1; i < messages.size(); ++i) {
        const qint64 gapMs = (messages[i].atNs - messages[i - 1].atNs) / 1'000'000;
        QVERIFY2(gapMs > 400 && gapMs < 900, qPrintable(QString::number(gapMs)));
    }
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 0x11);
}

// The simulator stays silent on ENQ and sends 0x1C, which is 28, unasked. The limit of 400 ms is
// shorter than a tick, and the unchanged count of ENQs shows that the arriving byte itself changed
// the panel, without help from the next poll.
void TestMainWindow::replyReplacesOfflineAtOnce()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Printer offline"));
    const qsizetype polls = rig.sim.countOf(kEnq);
    rig.sim.send("\x1C");
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusPanelText(), QStringLiteral("Label Ready"), 400);
    QCOMPARE(rig.sim.countOf(kEnq), polls); // before the next tick
    QCOMPARE(rig.status(), 28);
    QVERIFY(rig.window->session()->replySeen());
}

void TestMainWindow::silenceMeansOffline()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    // By the third ENQ the earlier ones have gone unanswered, so the status can be compared at
    // once, without another wait.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 3, 3000);
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("Printer offline"));
    QCOMPARE(rig.status(), printer::kNoReply);
}

void TestMainWindow::firstByteOfAnArrivalDecides()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    // Both bytes go out in one send so that they arrive together. The first, 0x11 or 17, sets the
    // status; had the last one counted, the panel would say "Label Ready".
    rig.sim.send(QByteArray("\x11\x1C", 2));
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 17);
    QCOMPARE(rig.window->session()->port()->inBuffUsed(), 0); // the 0x1C was consumed and dropped
}

// Port counts from 0, so Port=1 selects COM 2. The text of a row follows the rig's own [Ports]
// section, which is why a COM2 line can stand before [Setup]. Port=9 selects no port and leads to
// the "Select Port" dialog first.
void TestMainWindow::failedConnectStaysDisconnected_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("noAccess");
    // Parts of the box's informative text; {device} stands for the device COM 1 or 2 opens.
    QTest::addColumn<QStringList>("advice");
    QTest::newRow("no such device")
        << QByteArray("COM2=/dev/no-such-labeller\n[Setup]\nPort=1\n") << false << false << false
        << QStringList{"Cannot open /dev/no-such-labeller", "Check the cable",
                       "COM2 in the [Ports]"};
    QTest::newRow("no port chosen, choice cancelled")
        << QByteArray("[Setup]\nPort=9\n") << true << false << false
        << QStringList{"No COM port was chosen"};
    QTest::newRow("held by another program")
        << QByteArray() << false << true << false
        << QStringList{"Cannot open {device}", "Another program has it open"};
    QTest::newRow("no rights to the device")
        << QByteArray("[Setup]\nPort=1\n") << false << false << true
        << QStringList{"Cannot open {device}", "dialout group"};
}

void TestMainWindow::failedConnectStaysDisconnected()
{
    QFETCH(QByteArray, setup);
    QFETCH(bool, prompted);
    QFETCH(bool, held);
    QFETCH(bool, noAccess);
    QFETCH(QStringList, advice);
    Rig rig(setup);
    QString device = rig.linkPath();
    // Declared outside the if so that it holds the device open until the end of the test; inside
    // the block it would be closed again before the click on Connect.
    TApdComPort other;
    if (held) {
        other.setPortPrompt([&] { return std::optional(device); });
        other.setOpen(true);
    }
    if (noAccess) {
        // The rights of a file do not stop root, so this row cannot produce its error there and is
        // skipped.
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        // An ordinary file without any rights plays the device. It has to be created while writing
        // is still allowed, and its rights are removed afterwards. COM2 must point to it before
        // Connect is clicked.
        device = rig.dir.filePath(QStringLiteral("ttyNoAccess"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions({}));
        IniFile(rig.iniPath()).writeString(u"Ports", u"COM2", device);
    }
    // Queued before the OK for the error box, because the port dialog comes up first and the
    // answers are used in order.
    if (prompted)
        rig.answerer.act([](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); });
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnConnect")->click();

    const auto &boxes = rig.answerer.boxes();
    QCOMPARE(boxes.size(), prompted ? 2 : 1);
    if (prompted)
        QCOMPARE(boxes.front().title, QStringLiteral("Select Port"));
    QCOMPARE(boxes.back().text, QStringLiteral("Unable to open selected COM port"));
    // The advice is checked in parts, so the wording between them is free to change. Each part is
    // copied first, as replace() changes the string it is called on.
    for (const QString &part : advice) {
        QVERIFY2(boxes.back().informativeText.contains(
                     QString(part).replace(QStringLiteral("{device}"), device)),
                 qPrintable(boxes.back().informativeText));
    }
    QCOMPARE(boxes.back().icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.back().buttons, QStringList{QStringLiteral("OK")});
    // The helper returns a list of strings and not a bool, so a failure prints what is not as it
    // should be.
    QCOMPARE(rig.notDisconnected(), QStringList());
    QVERIFY(rig.sim.messages().isEmpty());
}

void TestMainWindow::disconnectStopsPollAndClosesPort()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_VERIFY(rig.sim.countOf(kEnq) >= 1);
    rig.button("btnDisconnect")->click();
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("COM Port Disconnected"));
    QCOMPARE(rig.notDisconnected(), QStringList());
    QVERIFY(rig.enabledFlag("btnPrintSingle"));
    QVERIFY(rig.enabledFlag("btnAutoPrint"));
    QVERIFY(!rig.enabledFlag("btnStopAuto"));
    // Every request written before the click has reached the simulator (a loaded machine may
    // deliver the last one late); after that, nothing more comes.
    const LineLog *log = rig.window->session()->lineLog();
    qsizetype polls = 0;
    // Adds 1 for each entry sent to the printer, since a bool counts as 0 or 1: two requests and
    // one reply give 2. endSeq() is one past the last entry.
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        polls += log->facts(seq).direction == LineLog::Direction::ToPrinter;
    QTRY_COMPARE(rig.sim.countOf(kEnq), polls);
    // wait() returns false when no message comes within 700 ms. That is longer than one tick, so a
    // poll still running would be noticed.
    QVERIFY(!QSignalSpy(&rig.sim, &SimLabeller::messageReceived).wait(700));
    QCOMPARE(rig.sim.countOf(kEnq), polls);
}

void TestMainWindow::closingWhileConnectedClosesPort()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    rig.closeWindow();
    // A second TApdComPort cannot open a device that is still held, as the row "held by another
    // program" above shows, so this open succeeds only if closing the window has released the
    // port.
    TApdComPort other; // the device is free for the next program
    other.setPortPrompt([&] { return std::optional(rig.linkPath()); });
    other.setOpen(true);
    QVERIFY(other.isOpen());
}

void TestMainWindow::deviceInUseIsShownWhileConnected()
{
    Rig rig(QByteArray("[Setup]\nPort=0\nBaud=1\n"));
    QCOMPARE(rig.deviceInUse(), QString());
    QVERIFY(rig.connectPort());
    QCOMPARE(rig.deviceInUse(), QStringLiteral("COM 1: %1 at 9600 baud").arg(rig.linkPath()));
    rig.button("btnDisconnect")->click();
    QCOMPARE(rig.deviceInUse(), QString());
}

void TestMainWindow::portsDialogMapsAComPortToADevice_data()
{
    // The settings file after the rig's own first lines, "[Ports]" and COM1's link.
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("shownFirst");
    // The one change the mapping makes to the file: from becomes to, {entry} being COMn's line.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // Each "from" text must occur only once in the file, because replace() changes every match.
    // Here the new line goes in right after the comment, at the end of the [Ports] entries and
    // before the blank line. The CRLF line ends and the odd spaces around 250 are there to show
    // that the rest of the file is kept byte for byte.
    QTest::newRow("COM 3, not in the file yet")
        << QByteArray("; COM 2 is the spare bench\r\n\r\n[Setup]\r\nPort=2\r\nSkip=  250 \r\n") << 3
        << QString() << QByteArray("bench\r\n") << QByteArray("bench\r\n{entry}\n");
    // The old entry is overwritten in place, from its name to the end of the device path. The
    // spaces around its equals sign go, and the line end after it stays.
    QTest::newRow("COM 2, replacing its entry")
        << QByteArray("COM2 = /dev/ttyUSB7\r\n; COM 2 is the spare bench\r\n[Setup]\r\nPort=1\r\n")
        << 2 << QStringLiteral("/dev/ttyUSB7") << QByteArray("COM2 = /dev/ttyUSB7")
        << QByteArray("{entry}");
}

void TestMainWindow::portsDialogMapsAComPortToADevice()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, com);
    QFETCH(QString, shownFirst);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    Rig rig(setup);
    QFile ini(rig.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();

    QString shownAtOpen;
    // The function runs while the dialog is open. It notes the device shown at first, enters the
    // link to the simulator and accepts.
    rig.answerer.act([&](QWidget *dialog) {
        auto *device = dialog->findChild<QLineEdit *>(QStringLiteral("txtDevice"));
        shownAtOpen = device->text();
        device->setText(rig.linkPath());
        qobject_cast<QDialog *>(dialog)->accept();
    });
    rig.control<QToolButton>("btnPorts")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().title, QStringLiteral("Ports"));
    QCOMPARE(shownAtOpen, shownFirst);

    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray entry = "COM" + QByteArray::number(com) + '=' + rig.linkPath().toUtf8();
    // The inner replace() puts the real entry into "to", for example COM3= followed by the link
    // path. The outer one applies that single change to a copy of the old content, and the whole
    // file has to match the result.
    QCOMPARE(ini.readAll(),
             QByteArray(before).replace(from, QByteArray(to).replace("{entry}", entry)));

    // The list counts from 0, so COM 3 is at index 2. The mapping must leave the chosen port as it
    // was, and the next Connect must use the new device without a restart.
    QCOMPARE(rig.list("cboPort")->currentIndex(), com - 1);
    QVERIFY(rig.connectPort());
    QCOMPARE(rig.window->session()->port()->device(), rig.linkPath());
}
// The rows cover the three ways a button can end up after its click: the action succeeds, it ends
// in a box that takes the focus away, or Connect fails and the window stays disconnected. Space,
// Return and the keypad's Enter are separate keys to Qt and are tried separately.
void TestMainWindow::keyboardPressesTheFocusedButtonAgain_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("status"); // heard after Connect; 0 for no Connect
    QTest::addColumn<bool>("boxed"); // each press ends in a box

    // Under the rig's own [Ports] section: a second one would not be read.
    const QByteArray noPort("COM2=/dev/no-such-labeller\n[Setup]\nPort=1\n");
    QTest::newRow("Print Single, Space")
        << QByteArray("btnPrintSingle") << int(Qt::Key_Space) << QByteArray() << 0x11 << false;
    QTest::newRow("Print Single, Return")
        << QByteArray("btnPrintSingle") << int(Qt::Key_Return) << QByteArray() << 0x11 << false;
    QTest::newRow("Print Single, keypad Enter")
        << QByteArray("btnPrintSingle") << int(Qt::Key_Enter) << QByteArray() << 0x11 << false;
    QTest::newRow("Print Single, printer offline")
        << QByteArray("btnPrintSingle") << int(Qt::Key_Space) << QByteArray()
        << int(printer::kNoReply) << true;
    QTest::newRow("Connect that fails, Space")
        << QByteArray("btnConnect") << int(Qt::Key_Space) << noPort << 0 << true;
    QTest::newRow("Connect that fails, Return")
        << QByteArray("btnConnect") << int(Qt::Key_Return) << noPort << 0 << true;
    QTest::newRow("Send Format, Space")
        << QByteArray("btnSendFormat") << int(Qt::Key_Space) << QByteArray() << 0x11 << false;
}

// A button that its own handler disables gets the focus back, so the same key presses it again
// and not whichever control the focus passed to meanwhile.
void TestMainWindow::keyboardPressesTheFocusedButtonAgain()
{
    QFETCH(QByteArray, button);
    QFETCH(int, key);
    QFETCH(QByteArray, setup);
    QFETCH(int, status);
    QFETCH(bool, boxed);
    Rig rig(setup);
    rig.writeFormatFile("\002AB\x03");
    if (status != 0) {
        // Must be set before connecting, so that the status the rig waits for is the first one to
        // come in.
        rig.sim.setSilent(status == printer::kNoReply);
        QVERIFY(rig.connectAndHear(status));
    }
    QPushButton *pressed = rig.button(button.constData());
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    pressed->setFocus();
    // The first key press shows that the key works, and the second that the focus came back to the
    // same button after its handler had disabled it.
    for (int press = 1; press <= 2; ++press) {
        // Queued before the key press, because the box opens inside keyClick() and would otherwise
        // wait there without an answer.
        if (boxed)
            rig.answerer.press(QMessageBox::Ok);
        // A box has taken the activation in the round before, and without an active window there
        // is no focus widget to compare or to send the key to.
        rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        QCOMPARE(QApplication::focusWidget(), pressed);
        // The cast picks the overload for widgets; a bare nullptr would fit the one for windows as
        // well.
        QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key(key)); // to the focused control
        QCOMPARE(clicks.size(), press);
        QCOMPARE(rig.answerer.boxes().size(), boxed ? press : 0);
    }
    // A key that went to a neighbouring button could have started auto-print.
    QVERIFY(!rig.window->session()->autoPrint());
}

void TestMainWindow::controlsWithoutCaptionHaveNames_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown"); // the button's caption, which stays as it is

    QTest::newRow("format path") << QByteArray("txtFormat") << "Format file" << QString();
    QTest::newRow("file button") << QByteArray("btnFiles") << "Choose format file"
                                 << "...";
}

// What a screen reader or a UI automation tool finds.
void TestMainWindow::controlsWithoutCaptionHaveNames()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Rig rig;
    auto *widget = rig.control<QWidget>(control.constData());
    // Qt owns the returned interface, so it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // Only the row for the button has a caption to compare. The accessible name must be set beside
    // it and not replace the "..." on the button.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), shown);
}

void TestMainWindow::aboutSaysVersionAndSettingsFile()
{
    Rig rig;
    rig.answerer.press(QMessageBox::Ok);
    rig.control<QToolButton>("btnAbout")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    const QString text = rig.answerer.boxes().front().text;
    QVERIFY2(text.contains(QStringLiteral(LABELLER_VERSION)) && text.contains(rig.iniPath())
                 && text.contains(QStringLiteral("Copyright")),
             qPrintable(text));
}

namespace {

QAccessibleInterface *accessible(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    // QVERIFY contains a plain return and so cannot be used in a function that returns a pointer;
    // qFail() records the failure directly.
    if (!face)
        QTest::qFail("no accessible interface", __FILE__, __LINE__);
    return face;
}

} // namespace

// A screen-reader user learns what the result line says, and is told that the cable was
// pulled: the notice is an alert whose name is its text. (The offscreen platform has no
// accessibility bridge to hear the events that go with them.)
void TestMainWindow::noticeAndResultReachAScreenReader()
{
    Rig rig;
    auto *result = rig.control<QLabel>("lblResult");
    auto *notice = rig.control<QLabel>("lblNotice");
    QVERIFY(rig.connectPort());
    // Without this check, an empty label with an empty name would pass the comparison below.
    QVERIFY(!result->text().isEmpty());
    QCOMPARE(accessible(result)->text(QAccessible::Name), result->text());

    rig.sim.hangUp();
    // The loss of the port is noticed only when the event loop runs, so the notice has to be
    // waited for. Its role, name and visibility are read after that.
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    QCOMPARE(accessible(notice)->role(), QAccessible::AlertMessage);
    QCOMPARE(accessible(notice)->text(QAccessible::Name), rig.window->noticeText());
    QVERIFY(!accessible(notice)->state().invisible);
}

// Creates the QApplication that the widgets need before the first test builds a Rig, then runs the
// private slots in the order they are declared.
QTEST_MAIN(TestMainWindow)
#include "tst_fmain.moc"
