#include "serial/DeviceIdentity.h"
#include "serial/TApdComPort.h"
#include "support/Rig.h"
#include "support/StrangerPty.h"
#include "support/Wire.h"

#include "session/ReconnectWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// What the operator does while the tester waits for a lost device to come back.
enum class OperatorAction { Connect, OtherPort, OtherBaud };
Q_DECLARE_METATYPE(OperatorAction)

// The main window when its device goes away: one notice instead of boxes, the watch that
// connects again by itself, and what it leaves to the operator.
class TestLostDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lostPortIsOneNoticeAcrossThreePulls();
    void operatorEndsTheWatchForALostPort_data();
    void operatorEndsTheWatchForALostPort();
    void windowKeepsItsShapeAcrossANotice_data();
    void windowKeepsItsShapeAcrossANotice();
    void busyDeviceIsTriedAgain_data();
    void busyDeviceIsTriedAgain();
    void differentAdapterAtTheOldNodeIsLeftToTheOperator();
    void linkMadeAnewIsConnectedAgain();
    void downloadEndedByTheLossIsToldAfterTheReturn();
    void strangersPseudoTerminalAtTheOldNodeIsNotThePrinter();

private:
    // Connected, then the device goes away: the notice is up.
    static void loseThePort(Rig &rig);
};

void TestLostDevice::loseThePort(Rig &rig)
{
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
}

// However often the cable is pulled: one notice, no box, gone once the tester has connected
// again by itself; Auto-Print stays off after a return and the tester says so.
void TestLostDevice::lostPortIsOneNoticeAcrossThreePulls()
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
        QCOMPARE(rig.notDisconnected(), QStringList());
        QCOMPARE(rig.window->statusPanelText(), QStringLiteral("COM Port Disconnected"));
        QCOMPARE(rig.deviceInUse(), QString());

        rig.sim.reopen(); // the cable is back, at the same path
        QTRY_VERIFY(rig.window->session()->isOpen());
        QCOMPARE(rig.window->noticeText(), QString());
        QVERIFY(rig.usable("btnDisconnect"));
        QVERIFY(rig.usable("pnlMain"));
        QVERIFY(!rig.usable("cboPort"));
        QVERIFY(rig.deviceInUse().contains(rig.linkPath()));
        QVERIFY(!rig.window->session()->autoPrint());
        QVERIFY(rig.usable("btnAutoPrint"));
        QCOMPARE(rig.window->resultText().contains(QStringLiteral("Auto-Print was on")), autoPrint);
    }
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

void TestLostDevice::operatorEndsTheWatchForALostPort_data()
{
    QTest::addColumn<OperatorAction>("action");
    QTest::newRow("Connect clicked") << OperatorAction::Connect;
    QTest::newRow("another port chosen") << OperatorAction::OtherPort;
    QTest::newRow("another baud rate chosen") << OperatorAction::OtherBaud;
}

void TestLostDevice::operatorEndsTheWatchForALostPort()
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

void TestLostDevice::windowKeepsItsShapeAcrossANotice_data()
{
    QTest::addColumn<bool>("autoPrint"); // on at the loss: the result after the return is long
    QTest::newRow("a short result after") << false;
    QTest::newRow("a long result after") << true;
}

// The notice takes room while it is up and gives it back; a long result wraps and is read whole.
void TestLostDevice::windowKeepsItsShapeAcrossANotice()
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

void TestLostDevice::busyDeviceIsTriedAgain_data()
{
    QTest::addColumn<bool>("letsGo"); // the other program lets go of the device after a second
    QTest::newRow("busy for a second") << true;
    QTest::newRow("busy for good") << false;
}

// A freshly plugged adapter is often busy a moment while the system probes it (here another
// program holds the device's lock): the watch tries it again at every look, and gives up only
// after a while, with the system's reason.
void TestLostDevice::busyDeviceIsTriedAgain()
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
void TestLostDevice::differentAdapterAtTheOldNodeIsLeftToTheOperator()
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
void TestLostDevice::linkMadeAnewIsConnectedAgain()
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

// Nobody need be at the window when the cable is pulled and put back: what the loss did to the
// download is still there, and still a fault, once the tester has connected again by itself.
void TestLostDevice::downloadEndedByTheLossIsToldAfterTheReturn()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    // Only the loss ends the wait for frame 11's answer.
    rig.window->session()->setReplyTimeout(std::chrono::hours(1));
    QByteArray frames;
    for (int i = 1; i <= 40; ++i)
        frames += "\002F" + QByteArray::number(i) + "\003\r\n";
    rig.writeFormatFile(frames);
    connect(&rig.sim, &SimLabeller::messageReceived, &rig.sim, [&rig](const QByteArray &bytes) {
        if (bytes == "\002F11\003") {
            rig.sim.setSilent(true);
            QTimer::singleShot(0, &rig.sim, [&rig] { rig.sim.hangUp(); });
        }
    });
    rig.button("btnSendFormat")->click();
    const QString lost = QStringLiteral("label.dwn: the port was lost after frame 11 of 40");
    QVERIFY2(rig.window->resultText().contains(lost), qPrintable(rig.window->resultText()));
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());

    rig.sim.setSilent(false);
    rig.sim.reopen();
    QTRY_VERIFY(rig.window->resultText().contains(QStringLiteral("connected again")));
    QVERIFY2(rig.window->resultText().contains(lost), qPrintable(rig.window->resultText()));
    QCOMPARE(rig.control<QLabel>("lblResult")->accessibleDescription(),
             QStringLiteral("Result of the last action: a fault"));
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

// The printer's pseudo-terminal went for good and another program's got its number while COM 1's
// link still leads there: that one is never opened. The link made anew to the printer's new
// pseudo-terminal is the printer back.
void TestLostDevice::strangersPseudoTerminalAtTheOldNodeIsNotThePrinter()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    const QString node = rig.sim.devicePath();
    rig.sim.hangUp();
    // Announced once the port is closed: then only the simulator holds the number, and lets it go
    // only now, for no other program to take it first.
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    rig.sim.vanish();
    StrangerPty stranger(node);
    QVERIFY2(stranger.isThere(), "a program beside the test took the number first");
    QCOMPARE(QFileInfo(rig.linkPath()).canonicalFilePath(), node);
    const QString notice
        = QStringLiteral("a different device is now at %1; press Connect to use it")
              .arg(rig.linkPath());
    QTRY_COMPARE(rig.window->noticeText(), notice);
    // Not a look later either.
    QSignalSpy looked(rig.window->findChild<QTimer *>(QStringLiteral("deviceWatch")),
                      &QTimer::timeout);
    QVERIFY(looked.wait(3000));
    QVERIFY(!rig.window->session()->isOpen());
    QCOMPARE(stranger.received(), QByteArray());
    QCOMPARE(rig.window->noticeText(), notice);

    rig.sim.clearMessages();
    rig.sim.reopen();
    QTRY_VERIFY(rig.window->session()->isOpen());
    QTRY_VERIFY(rig.sim.countOf(kEnq) > 0);
    QCOMPARE(rig.window->noticeText(), QString());
    QCOMPARE(stranger.received(), QByteArray());
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

QTEST_MAIN(TestLostDevice)
#include "tst_lostdevice.moc"
