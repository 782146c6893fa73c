#include "printer/Protocol.h"
#include "serial/DeviceIdentity.h"
#include "serial/TApdComPort.h"
#include "support/RecordExcerpt.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include "forms/LineLogModel.h"
#include "forms/TimelineView.h"
#include "forms/fMonitor.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/ReconnectWatch.h"
#include "settings/IniFile.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// What the operator does while the tester waits for a lost device to come back.
enum class OperatorAction { Connect, OtherPort, OtherBaud };
Q_DECLARE_METATYPE(OperatorAction)

// The main window against a simulated labeller: connecting, the poll, the replies, and the
// ways back to Disconnected.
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
    void lostPortIsOneNoticeAcrossThreePulls();
    void operatorEndsTheWatchForALostPort_data();
    void operatorEndsTheWatchForALostPort();
    void windowKeepsItsShapeAcrossANotice_data();
    void windowKeepsItsShapeAcrossANotice();
    void busyDeviceIsTriedAgain_data();
    void busyDeviceIsTriedAgain();
    void differentAdapterAtTheOldNodeIsLeftToTheOperator();
    void linkMadeAnewIsConnectedAgain();
    void deviceInUseIsShownWhileConnected();
    void portsDialogMapsAComPortToADevice_data();
    void portsDialogMapsAComPortToADevice();
    void lineMonitorShowsTheLineAndIsRemembered();
    void monitorOpensOnTheScreen_data();
    void monitorOpensOnTheScreen();
    void recordOpensInAMonitorOfItsOwn();
    void recordNotInTheFormatIsRefused_data();
    void recordNotInTheFormatIsRefused();
    void bytesOfOnesOwnGoFromTheMonitor_data();
    void bytesOfOnesOwnGoFromTheMonitor();
    void keyboardPressesTheFocusedButtonAgain_data();
    void keyboardPressesTheFocusedButtonAgain();
    void controlsWithoutCaptionHaveNames_data();
    void controlsWithoutCaptionHaveNames();
    void aboutSaysVersionAndSettingsFile();
    void noticeAndResultReachAScreenReader();

private:
    static void verifyDisconnected(const Rig &rig);
    static QString deviceInUse(const Rig &rig);
    // Connected, then the device goes away: the notice is up.
    static void loseThePort(Rig &rig);
};

void TestMainWindow::verifyDisconnected(const Rig &rig)
{
    QVERIFY(rig.usable("btnConnect"));
    QVERIFY(!rig.usable("btnDisconnect"));
    QVERIFY(!rig.usable("pnlMain"));
    QVERIFY(rig.usable("cboPort"));
    QVERIFY(rig.usable("cboBaud"));
    QVERIFY(!rig.pollRunning());
    QVERIFY(!rig.window->session()->port()->isOpen());
}

QString TestMainWindow::deviceInUse(const Rig &rig)
{
    QString shown = rig.control<QLabel>("statusPanel")->toolTip();
    if (rig.list("cboPort")->toolTip() != shown)
        QTest::qFail("the status panel and the COM list show different devices", __FILE__,
                     __LINE__);
    return shown;
}

void TestMainWindow::loseThePort(Rig &rig)
{
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
}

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
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 4, 4000);
    const auto &messages = rig.sim.messages();
    QCOMPARE(messages.size(), rig.sim.countOf(kEnq)); // nothing but ENQ
    for (qsizetype i = 1; i < messages.size(); ++i) {
        const qint64 gapMs = (messages[i].atNs - messages[i - 1].atNs) / 1'000'000;
        QVERIFY2(gapMs > 400 && gapMs < 900, qPrintable(QString::number(gapMs)));
    }
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 0x11);
}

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
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 3, 3000);
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("Printer offline"));
    QCOMPARE(rig.status(), printer::kNoReply);
}

void TestMainWindow::firstByteOfAnArrivalDecides()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    rig.sim.send(QByteArray("\x11\x1C", 2));
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 17);
    QCOMPARE(rig.window->session()->port()->inBuffUsed(), 0); // the 0x1C was consumed and dropped
}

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
    TApdComPort other;
    if (held) {
        other.setPortPrompt([&] { return std::optional(device); });
        other.setOpen(true);
    }
    if (noAccess) {
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        device = rig.dir.filePath(QStringLiteral("ttyNoAccess"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions({}));
        IniFile(rig.iniPath()).writeString(u"Ports", u"COM2", device);
    }
    if (prompted)
        rig.answerer.act([](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); });
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnConnect")->click();

    const auto &boxes = rig.answerer.boxes();
    QCOMPARE(boxes.size(), prompted ? 2 : 1);
    if (prompted)
        QCOMPARE(boxes.front().title, QStringLiteral("Select Port"));
    QCOMPARE(boxes.back().text, QStringLiteral("Unable to open selected COM port"));
    for (const QString &part : advice) {
        QVERIFY2(boxes.back().informativeText.contains(
                     QString(part).replace(QStringLiteral("{device}"), device)),
                 qPrintable(boxes.back().informativeText));
    }
    QCOMPARE(boxes.back().icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.back().buttons, QStringList{QStringLiteral("OK")});
    verifyDisconnected(rig);
    QVERIFY(rig.sim.messages().isEmpty());
}

void TestMainWindow::disconnectStopsPollAndClosesPort()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_VERIFY(rig.sim.countOf(kEnq) >= 1);
    rig.button("btnDisconnect")->click();
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("COM Port Disconnected"));
    verifyDisconnected(rig);
    QVERIFY(rig.enabledFlag("btnPrintSingle"));
    QVERIFY(rig.enabledFlag("btnAutoPrint"));
    QVERIFY(!rig.enabledFlag("btnStopAuto"));
    // Every request written before the click has reached the simulator (a loaded machine may
    // deliver the last one late); after that, nothing more comes.
    const LineLog *log = rig.window->session()->lineLog();
    qsizetype polls = 0;
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        polls += log->facts(seq).direction == LineLog::Direction::ToPrinter;
    QTRY_COMPARE(rig.sim.countOf(kEnq), polls);
    QVERIFY(!QSignalSpy(&rig.sim, &SimLabeller::messageReceived).wait(700));
    QCOMPARE(rig.sim.countOf(kEnq), polls);
}

void TestMainWindow::closingWhileConnectedClosesPort()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    rig.closeWindow();
    TApdComPort other; // the device is free for the next program
    other.setPortPrompt([&] { return std::optional(rig.linkPath()); });
    other.setOpen(true);
    QVERIFY(other.isOpen());
}

// However often the cable is pulled: one notice, no box, gone once the tester has connected
// again by itself; Auto-Print stays off after a return and the tester says so.
void TestMainWindow::lostPortIsOneNoticeAcrossThreePulls()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    for (int pull = 1; pull <= 3; ++pull) {
        QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
        const bool autoPrint = pull == 2;
        if (autoPrint)
            rig.button("btnAutoPrint")->click();
        rig.sim.hangUp();
        QTRY_VERIFY(!rig.window->noticeText().isEmpty());
        const QString notice = rig.window->noticeText();
        QVERIFY2(notice.contains(QStringLiteral("COM 1")) && notice.contains(rig.linkPath()),
                 qPrintable(notice));
        QCOMPARE(notice.contains(QStringLiteral("Auto-Print was on")), autoPrint);
        verifyDisconnected(rig);
        QCOMPARE(rig.window->statusPanelText(), QStringLiteral("COM Port Disconnected"));
        QCOMPARE(deviceInUse(rig), QString());

        rig.sim.reopen(); // the cable is back, at the same path
        QTRY_VERIFY(rig.window->session()->isOpen());
        QCOMPARE(rig.window->noticeText(), QString());
        QVERIFY(rig.usable("btnDisconnect"));
        QVERIFY(rig.usable("pnlMain"));
        QVERIFY(!rig.usable("cboPort"));
        QVERIFY(deviceInUse(rig).contains(rig.linkPath()));
        QVERIFY(!rig.window->session()->autoPrint());
        QVERIFY(rig.usable("btnAutoPrint"));
        QCOMPARE(rig.window->resultText().contains(QStringLiteral("Auto-Print was on")), autoPrint);
    }
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

void TestMainWindow::operatorEndsTheWatchForALostPort_data()
{
    QTest::addColumn<OperatorAction>("action");
    QTest::newRow("Connect clicked") << OperatorAction::Connect;
    QTest::newRow("another port chosen") << OperatorAction::OtherPort;
    QTest::newRow("another baud rate chosen") << OperatorAction::OtherBaud;
}

void TestMainWindow::operatorEndsTheWatchForALostPort()
{
    QFETCH(OperatorAction, action);
    Rig rig;
    loseThePort(rig);
    const ReconnectWatch *watch = rig.window->reconnectWatch();
    QVERIFY(watch->isWatching());
    switch (action) {
    case OperatorAction::Connect:
        rig.answerer.press(QMessageBox::Ok); // the device is not back yet
        QVERIFY(!rig.connectPort());
        QCOMPARE(rig.answerer.boxes().size(), 1);
        break;
    case OperatorAction::OtherPort:
        rig.list("cboPort")->setCurrentIndex(1);
        break;
    case OperatorAction::OtherBaud:
        rig.list("cboBaud")->setCurrentIndex(1);
        break;
    }
    QVERIFY(!watch->isWatching());
    QCOMPARE(rig.window->noticeText(), QString()); // no longer says it connects by itself
}

void TestMainWindow::windowKeepsItsShapeAcrossANotice_data()
{
    QTest::addColumn<bool>("autoPrint"); // on at the loss: the result after the return is long
    QTest::newRow("a short result after") << false;
    QTest::newRow("a long result after") << true;
}

// The notice takes room while it is up and gives it back; a long result wraps and is read whole.
void TestMainWindow::windowKeepsItsShapeAcrossANotice()
{
    QFETCH(bool, autoPrint);
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    if (autoPrint)
        rig.button("btnAutoPrint")->click();
    auto *result = rig.control<QLabel>("lblResult");
    const int before = rig.window->height();
    const int oneLine = result->height();
    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    auto *notice = rig.control<QLabel>("lblNotice");
    QVERIFY(rig.window->height() > before);
    QVERIFY(notice->height() >= notice->heightForWidth(notice->width()));

    rig.sim.reopen();
    QTRY_VERIFY(rig.window->session()->isOpen());
    QCOMPARE(rig.window->noticeText(), QString());
    QVERIFY2(result->height() >= result->heightForWidth(result->width()),
             qPrintable(result->text()));
    QCOMPARE(result->height() > oneLine, autoPrint); // wrapped
    // The notice's room is given back; a result of more lines keeps what it needs.
    QCOMPARE(rig.window->height(), before + result->height() - oneLine);
}

void TestMainWindow::busyDeviceIsTriedAgain_data()
{
    QTest::addColumn<bool>("letsGo"); // the other program lets go of the device after a second
    QTest::newRow("busy for a second") << true;
    QTest::newRow("busy for good") << false;
}

// A freshly plugged adapter is often busy a moment while the system probes it (here another
// program holds the device's lock): the watch tries it again at every look, and gives up only
// after a while, with the system's reason.
void TestMainWindow::busyDeviceIsTriedAgain()
{
    QFETCH(bool, letsGo);
    Rig rig;
    loseThePort(rig);
    rig.window->reconnectWatch()->setRetryFor(std::chrono::milliseconds(2500));
    rig.sim.reopen();
    // Taken before the watch's next look.
    const int held = ::open(QFile::encodeName(rig.linkPath()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([held] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    QTRY_VERIFY(
        rig.window->noticeText().contains(QStringLiteral("is back, but busy: trying again")));
    QVERIFY(!rig.window->session()->isOpen());
    if (letsGo) {
        ::flock(held, LOCK_UN);
        QTRY_VERIFY(rig.window->session()->isOpen());
        QCOMPARE(rig.window->noticeText(), QString());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.window->noticeText().contains(
                                     QStringLiteral("is back but could not be opened again")),
                                 10'000);
        QVERIFY(!rig.window->reconnectWatch()->isWatching());
        QVERIFY(!rig.window->session()->isOpen());
    }
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

// Each pseudo-terminal stands for an adapter of its own here. Another adapter on the lost one's
// node is not opened by the watch; the operator hears of it and may choose it.
void TestMainWindow::differentAdapterAtTheOldNodeIsLeftToTheOperator()
{
    Rig rig;
    const auto asAdapter = [](const QString &path) {
        DeviceDescription found = DeviceSurvey::system().describe(path);
        if (found.exists())
            found.usb = UsbIdentity{0x0403, 0x6001, found.node, {}};
        return found;
    };
    rig.window->session()->port()->setSurvey({asAdapter, [] {
                                                  return QList<DeviceDescription>{};
                                              }});
    QVERIFY(rig.connectPort());
    SimLabeller other;
    other.setLink(rig.linkPath());
    rig.sim.hangUp();
    const QString notice
        = QStringLiteral("a different device is now at %1; press Connect to use it")
              .arg(rig.linkPath());
    QTRY_COMPARE(rig.window->noticeText(), notice);
    // Not a look later either.
    QSignalSpy looked(rig.window->findChild<QTimer *>(QStringLiteral("deviceWatch")),
                      &QTimer::timeout);
    QVERIFY(looked.wait(3000));
    QVERIFY(!rig.window->session()->isOpen());
    QCOMPARE(other.countOf(kEnq), 0);
    QCOMPARE(rig.window->noticeText(), notice);

    QVERIFY(rig.connectPort());
    QCOMPARE(rig.window->noticeText(), QString());
    QTRY_VERIFY(other.countOf(kEnq) > 0);
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

// COM 1's link was made anew to another printer before the old one went: the device is back at
// once, and the window ends connected to it, not with a loss handled after the return.
void TestMainWindow::linkMadeAnewIsConnectedAgain()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    SimLabeller other;
    other.setLink(rig.linkPath());
    rig.sim.hangUp();
    QTRY_VERIFY(rig.window->resultText().contains(QStringLiteral("connected again")));
    QVERIFY(rig.window->session()->isOpen());
    QVERIFY(!rig.usable("btnConnect"));
    QVERIFY(rig.usable("pnlMain"));
    QTRY_VERIFY(other.countOf(kEnq) > 0);
    QCOMPARE(rig.window->noticeText(), QString());
}

void TestMainWindow::deviceInUseIsShownWhileConnected()
{
    Rig rig(QByteArray("[Setup]\nPort=0\nBaud=1\n"));
    QCOMPARE(deviceInUse(rig), QString());
    QVERIFY(rig.connectPort());
    QCOMPARE(deviceInUse(rig), QStringLiteral("COM 1: %1 at 9600 baud").arg(rig.linkPath()));
    rig.button("btnDisconnect")->click();
    QCOMPARE(deviceInUse(rig), QString());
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
    QTest::newRow("COM 3, not in the file yet")
        << QByteArray("; COM 2 is the spare bench\r\n\r\n[Setup]\r\nPort=2\r\nSkip=  250 \r\n") << 3
        << QString() << QByteArray("bench\r\n") << QByteArray("bench\r\n{entry}\n");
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
    QCOMPARE(ini.readAll(),
             QByteArray(before).replace(from, QByteArray(to).replace("{entry}", entry)));

    QCOMPARE(rig.list("cboPort")->currentIndex(), com - 1);
    QVERIFY(rig.connectPort());
    QCOMPARE(rig.window->session()->port()->device(), rig.linkPath());
}

void TestMainWindow::bytesOfOnesOwnGoFromTheMonitor_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // beside the line, before Send
    QTest::addColumn<QByteArray>("sent"); // empty: nothing

    const QByteArray speed("\x02\x0FS60\x03");
    QTest::newRow("hex") << "02 0F 53 36 30 03"
                         << "sends 02 0F 53 36 30 03" << speed;
    QTest::newRow("text") << R"(text:\x02\x0FS60\x03)"
                          << "sends 02 0F 53 36 30 03" << speed;
    QTest::newRow("a digit missing")
        << "02 0F 53 36 30 0"
        << R"(cannot be sent: column 16 of the bytes: "0" is half a byte: a byte is two hex digits)"
        << QByteArray();
    QTest::newRow("no hex digit")
        << "0G"
        << R"(cannot be sent: column 2 of the bytes: "G" is no hex digit (text goes after text:))"
        << QByteArray();
    QTest::newRow("an escape with a minus")
        << R"(text:\x-1)"
        << R"(cannot be sent: column 6 of the bytes: \x takes two hex digits)" << QByteArray();
}

// Typed in the monitor: the bytes that will go out are shown before Send, and go as they are,
// shown with their answer; a typing mistake is shown with its column instead, and Send (the
// button or Enter) sends nothing.
void TestMainWindow::bytesOfOnesOwnGoFromTheMonitor()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, sent);
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.control<QToolButton>("btnMonitor")->click();
    TfrmMonitor *monitor = rig.window->monitor();
    auto *line = monitor->findChild<QLineEdit *>(QStringLiteral("edtRaw"));
    auto *send = monitor->findChild<QPushButton *>(QStringLiteral("btnSendRaw"));
    auto *preview = monitor->findChild<QLabel *>(QStringLiteral("lblRawBytes"));
    QVERIFY(!send->isEnabled());
    QTest::keyClicks(line, typed);
    QCOMPARE(preview->text(), shown);
    QCOMPARE(send->isEnabled(), !sent.isEmpty());
    const auto ownMessages = [&rig] {
        return rig.sim.messages().size() - rig.sim.countOf(kEnq);
    };
    const qsizetype before = ownMessages();
    const qsizetype polls = rig.sim.countOf(kEnq);
    QTest::keyClick(line, Qt::Key_Return);
    if (sent.isEmpty()) {
        // Whatever Enter wrote would reach the printer before the next poll's request.
        QTRY_VERIFY(rig.sim.countOf(kEnq) > polls);
        QCOMPARE(ownMessages(), before);
        QCOMPARE(line->text(), typed);
        QVERIFY(rig.answerer.boxes().isEmpty());
        return;
    }
    QTRY_COMPARE(rig.sim.countOf(sent), 1);
    QCOMPARE(line->text(), QString());
    QCOMPARE(preview->text(), QString());
    const LineLog *log = rig.window->session()->lineLog();
    const auto logged = [log](const QString &meaning) {
        for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
            if (log->entry(seq).meaning == meaning)
                return true;
        return false;
    };
    QVERIFY(logged(QStringLiteral("bytes of your own: set speed 60")));
    QTRY_VERIFY(logged(QStringLiteral("answer to bytes of your own: set speed 60: 0x11 Ok")));
}

void TestMainWindow::lineMonitorShowsTheLineAndIsRemembered()
{
    Rig rig;
    QVERIFY(!rig.window->monitor());
    rig.control<QToolButton>("btnMonitor")->click();
    TfrmMonitor *monitor = rig.window->monitor();
    QVERIFY(monitor && monitor->isVisible());
    QVERIFY(rig.connectAndHear(0x11));
    const auto meanings = [monitor] {
        QStringList texts;
        const LineLogModel *model = monitor->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts.append(model->index(row, LineLogModel::Meaning).data().toString());
        return texts;
    };
    QTRY_VERIFY(meanings().contains(QStringLiteral("answer 0x11 Ok")));
    QVERIFY(meanings().front().startsWith(QStringLiteral("connected to ")));
    monitor->resize(640, 400); // whole on the test's screen, so that it is kept as it is
    monitor->move(40, 50);
    rig.window->setGeometry(QRect(QPoint(300, 200), rig.window->size() + QSize(200, 100)));
    const QRect mainPlace = rig.window->geometry();
    // The panels widen with the window; the status bar stays at its foot.
    QTRY_COMPARE(rig.control<QWidget>("pnlMain")->width(), 445 + 200);
    QCOMPARE(rig.control<QWidget>("StatusBar")->geometry().bottom(), rig.window->height() - 1);

    rig.closeWindow();
    QCOMPARE(IniFile(rig.iniPath()).readInteger(u"Monitor", u"Open", 0), 1);
    QCOMPARE(IniFile(rig.iniPath()).readString(u"Setup", u"Port", {}), QStringLiteral("0"));
    rig.openWindow();
    QVERIFY(rig.window->monitor() && rig.window->monitor()->isVisible());
    QCOMPARE(rig.window->monitor()->pos(), QPoint(40, 50));
    QCOMPARE(rig.window->geometry(), mainPlace);

    rig.window->monitor()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.window->monitor()));
    QTest::keyClick(rig.window->monitor(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(!rig.window->monitor());
    rig.closeWindow();
    QCOMPARE(IniFile(rig.iniPath()).readInteger(u"Monitor", u"Open", 1), 0);
}

void TestMainWindow::monitorOpensOnTheScreen_data()
{
    QTest::addColumn<int>("mainAt"); // where the main window stands on its screen
    QTest::addColumn<QRect>("saved"); // the monitor's place in the settings file; null: none

    QTest::newRow("main at the top") << int(Qt::AlignTop | Qt::AlignHCenter) << QRect();
    QTest::newRow("main at the bottom") << int(Qt::AlignBottom | Qt::AlignHCenter) << QRect();
    QTest::newRow("main in the top left corner") << int(Qt::AlignTop | Qt::AlignLeft) << QRect();
    QTest::newRow("main at the right edge") << int(Qt::AlignRight | Qt::AlignVCenter) << QRect();
    QTest::newRow("saved where a bigger screen had room")
        << int(Qt::AlignCenter) << QRect(1200, 700, 900, 500);
    QTest::newRow("saved taller than the screen") << int(Qt::AlignCenter) << QRect(0, 0, 700, 2000);
}

// Wherever the main window stands, and whatever screen the monitor was last on, it opens whole
// on the main window's screen: its Send row within reach.
void TestMainWindow::monitorOpensOnTheScreen()
{
    QFETCH(int, mainAt);
    QFETCH(QRect, saved);
    Rig rig;
    if (!saved.isNull()) {
        rig.control<QToolButton>("btnMonitor")->click();
        rig.window->monitor()->setGeometry(saved);
        rig.closeWindow();
        rig.openWindow();
    } else {
        const QRect screen = rig.window->screen()->availableGeometry();
        rig.window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::Alignment(mainAt),
                                             rig.window->frameGeometry().size(), screen)
                             .topLeft());
        QTRY_VERIFY(screen.contains(rig.window->frameGeometry()));
        rig.control<QToolButton>("btnMonitor")->click();
    }
    const TfrmMonitor *monitor = rig.window->monitor();
    QVERIFY(monitor && monitor->isVisible());
    const QRect screen = rig.window->screen()->availableGeometry();
    QTRY_VERIFY(screen.contains(monitor->frameGeometry()));
}

namespace {

// The file dialog of Open, answered with path.
void choose(ModalAnswerer &answerer, const QString &path)
{
    answerer.act([path](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    });
}

// The rows from first to last as the monitor shows them; the time since the row before only
// where that row is shown too.
QStringList rowsOf(const LineLogModel &model, qint64 first, qint64 last)
{
    QStringList rows;
    for (int row = int(first - model.seq(0)); row <= int(last - model.seq(0)); ++row) {
        QStringList cells;
        for (int column = 0; column < LineLogModel::ColumnCount; ++column)
            if (column != LineLogModel::Delta || model.seq(row) > first)
                cells.append(model.index(row, column).data().toString());
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// What a timeline draws: its runs of status and its marks.
QStringList pictureOf(const Timeline &timeline)
{
    QStringList picture;
    for (const Timeline::Run &run : timeline.runs())
        picture.append(QStringLiteral("run %1-%2 0x%3")
                           .arg(run.startMs)
                           .arg(run.endMs)
                           .arg(run.status, 2, 16, QLatin1Char('0')));
    for (const Timeline::Mark &mark : timeline.marks())
        picture.append(QStringLiteral("mark %1 at %2-%3: %4")
                           .arg(int(mark.kind))
                           .arg(mark.atMs)
                           .arg(mark.endMs)
                           .arg(mark.text));
    return picture;
}

} // namespace

// A recording of the line, opened from the monitor: a window of its own with the rows and the
// picture the live monitor had, and nothing of what only a live line has.
void TestMainWindow::recordOpensInAMonitorOfItsOwn()
{
    Rig rig;
    rig.control<QToolButton>("btnMonitor")->click();
    TfrmMonitor *live = rig.window->monitor();
    const QString path = rig.dir.filePath(QStringLiteral("line.log"));
    QVERIFY(live->startRecording(path));
    QVERIFY(rig.connectAndHear(0x11));
    rig.button("btnPrintSingle")->click();
    const auto labelled = [](const Timeline &timeline) {
        return std::any_of(
            timeline.marks().begin(), timeline.marks().end(),
            [](const Timeline::Mark &mark) { return mark.kind == Timeline::MarkKind::Label; });
    };
    QTRY_VERIFY((live->timeline()->catchUp(), labelled(live->timeline()->timeline())));
    // No event between: the live log ends where the record does.
    rig.window->session()->recorder()->stop();
    live->timeline()->catchUp();
    const LineLog *log = rig.window->session()->lineLog();
    qint64 first = log->endSeq() - 1;
    while (log->facts(first).happened != LineLog::Happened::RecordingStarted)
        --first;
    const LineLogModel liveRows(rig.window->session()->lineLog());

    choose(rig.answerer, path);
    live->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QList<TfrmMonitor *> windows = rig.window->findChildren<TfrmMonitor *>();
    windows.removeOne(live);
    QCOMPARE(windows.size(), 1);
    TfrmMonitor *shown = windows.front();
    QVERIFY(shown->isVisible());
    QVERIFY(shown->windowTitle().contains(QStringLiteral("line.log")));
    QCOMPARE(rowsOf(*shown->model(), 0, shown->model()->rowCount() - 1),
             rowsOf(liveRows, first, log->endSeq() - 1));
    QVERIFY(labelled(shown->timeline()->timeline()));
    QCOMPARE(pictureOf(shown->timeline()->timeline()), pictureOf(live->timeline()->timeline()));
    QVERIFY(!shown->timeline()->isFollowing());
    for (const char *name :
         {"btnPause", "btnClear", "btnRecord", "chkFollow", "edtRaw", "btnSendRaw"}) {
        QVERIFY2(!shown->findChild<QWidget *>(QString::fromLatin1(name))->isVisible(), name);
        QVERIFY2(live->findChild<QWidget *>(QString::fromLatin1(name))->isVisible(), name);
    }
    for (const char *name : {"chkHidePoll", "btnCopy", "btnOpen", "btnSave", "btnExport"})
        QVERIFY2(shown->findChild<QWidget *>(QString::fromLatin1(name))->isVisible(), name);
    QVERIFY(rig.window->screen()->availableGeometry().contains(shown->frameGeometry()));
}

void TestMainWindow::recordNotInTheFormatIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said"); // after the file's name

    QTest::newRow("not a record") << QByteArray("hello\n")
                                  << QStringLiteral(":1: expected a labeller record");
    RecordExcerpt damaged(QDateTime(QDate(2026, 12, 16), QTime(21, 54)));
    damaged.status(0);
    damaged.line(
        QStringLiteral("2026-12-16T21:54:46.123+01:00\tsoon\t1\tsend\tkind=status\t05\t-\t-"));
    QTest::newRow("a damaged line")
        << damaged.text() << QStringLiteral(":3: expected seconds since the start");
}

// A file Open cannot show is refused with the line that is wrong, and no window opens.
void TestMainWindow::recordNotInTheFormatIsRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    Rig rig;
    const QString path = rig.dir.filePath(QStringLiteral("damaged.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    rig.control<QToolButton>("btnMonitor")->click();
    choose(rig.answerer, path);
    rig.answerer.press(QMessageBox::Ok);
    rig.window->monitor()->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QCOMPARE(rig.answerer.boxes().size(), 2);
    const ModalAnswerer::Box &box = rig.answerer.boxes().at(1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(path + said), qPrintable(box.text));
    QCOMPARE(rig.window->findChildren<TfrmMonitor *>().size(), 1);
}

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
        rig.sim.setSilent(status == printer::kNoReply);
        QVERIFY(rig.connectAndHear(status));
    }
    QPushButton *pressed = rig.button(button.constData());
    QSignalSpy clicks(pressed, &QPushButton::clicked);
    pressed->setFocus();
    for (int press = 1; press <= 2; ++press) {
        if (boxed)
            rig.answerer.press(QMessageBox::Ok);
        rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        QCOMPARE(QApplication::focusWidget(), pressed);
        QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key(key)); // to the focused control
        QCOMPARE(clicks.size(), press);
        QCOMPARE(rig.answerer.boxes().size(), boxed ? press : 0);
    }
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
    QTest::newRow("skip distance") << QByteArray("txtSkip") << "Skip distance" << QString();
    QTest::newRow("speed Set") << QByteArray("btnSetSpeed") << "Set print speed"
                               << "Set";
    QTest::newRow("skip Set") << QByteArray("Button1") << "Set skip distance"
                              << "Set";
}

// What a screen reader or a UI automation tool finds.
void TestMainWindow::controlsWithoutCaptionHaveNames()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Rig rig;
    auto *widget = rig.control<QWidget>(control.constData());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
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
    QVERIFY(!result->text().isEmpty());
    QCOMPARE(accessible(result)->text(QAccessible::Name), result->text());

    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    QCOMPARE(accessible(notice)->role(), QAccessible::AlertMessage);
    QCOMPARE(accessible(notice)->text(QAccessible::Name), rig.window->noticeText());
    QVERIFY(!accessible(notice)->state().invisible);
}

QTEST_MAIN(TestMainWindow)
#include "tst_fmain.moc"
