#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/Rig.h"

#include "forms/fMonitor.h"
#include "session/LineLog.h"
#include "settings/IniFile.h"

#include <QDialog>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
const QByteArray kEnq(1, printer::kEnq);
}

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
    void lostPortReturnsToDisconnectedOnce();
    void lineMonitorShowsTheLineAndIsRemembered();

private:
    static void verifyDisconnected(const Rig &rig);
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
    QCOMPARE(rig.window->statusText(), QString()); // Connect itself writes no status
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
    QTRY_COMPARE(rig.window->statusText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 0x11);
}

void TestMainWindow::replyReplacesOfflineAtOnce()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusText(), QStringLiteral("Printer offline"));
    const qsizetype polls = rig.sim.countOf(kEnq);
    rig.sim.send("\x1C");
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusText(), QStringLiteral("Label Ready"), 400);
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
    QCOMPARE(rig.window->statusText(), QStringLiteral("Printer offline"));
    QCOMPARE(rig.status(), printer::kNoReply);
}

void TestMainWindow::firstByteOfAnArrivalDecides()
{
    Rig rig;
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    rig.sim.send(QByteArray("\x11\x1C", 2));
    QTRY_COMPARE(rig.window->statusText(), QStringLiteral("Ok"));
    QCOMPARE(rig.status(), 17);
    QCOMPARE(rig.window->session()->port()->inBuffUsed(), 0); // the 0x1C was consumed and dropped
}

void TestMainWindow::failedConnectStaysDisconnected_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<bool>("held");
    QTest::newRow("no such device") << QByteArray("[Ports]\nCOM2=/dev/no-such-labeller\n"
                                                  "[Setup]\nPort=1\n")
                                    << false << false;
    QTest::newRow("no port chosen, choice cancelled")
        << QByteArray("[Setup]\nPort=9\n") << true << false;
    QTest::newRow("held by another program") << QByteArray() << false << true;
}

void TestMainWindow::failedConnectStaysDisconnected()
{
    QFETCH(QByteArray, setup);
    QFETCH(bool, prompted);
    QFETCH(bool, held);
    Rig rig(setup);
    TApdComPort other;
    if (held) {
        other.setPortPrompt([&] { return std::optional(rig.linkPath()); });
        other.setOpen(true);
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
    QCOMPARE(rig.window->statusText(), QStringLiteral("COM Port Disconnected"));
    verifyDisconnected(rig);
    QVERIFY(rig.enabledFlag("btnPrintSingle"));
    QVERIFY(rig.enabledFlag("btnAutoPrint"));
    QVERIFY(!rig.enabledFlag("btnStopAuto"));
    const qsizetype polls = rig.sim.countOf(kEnq);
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

void TestMainWindow::lostPortReturnsToDisconnectedOnce()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusText(), QStringLiteral("Ok"));
    rig.answerer.press(QMessageBox::Ok);
    rig.sim.hangUp();
    QTRY_COMPARE(rig.answerer.boxes().size(), 1);
    const ModalAnswerer::Box box = rig.answerer.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QStringLiteral("COM 1")) && box.text.contains(rig.linkPath()),
             qPrintable(box.text));
    QTRY_COMPARE(rig.answerer.pending(), 0);
    verifyDisconnected(rig);
    QCOMPARE(rig.window->statusText(), QStringLiteral("COM Port Disconnected"));

    QTest::qWait(600); // a tick's worth: no second box, no error report
    QCOMPARE(rig.answerer.boxes().size(), 1);

    rig.sim.reopen(); // the cable is back
    QVERIFY(rig.connectPort());
    QTRY_VERIFY(rig.sim.countOf(kEnq) >= 1);
    QTRY_COMPARE(rig.window->statusText(), QStringLiteral("Ok"));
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
        for (int row = 0; row < monitor->log()->rowCount(); ++row)
            texts.append(monitor->log()->entry(row).meaning);
        return texts;
    };
    QTRY_VERIFY(meanings().contains(QStringLiteral("answer 0x11 Ok")));
    QVERIFY(meanings().front().startsWith(QStringLiteral("connected to ")));
    monitor->move(40, 50);

    rig.closeWindow();
    QCOMPARE(IniFile(rig.iniPath()).readInteger(u"Monitor", u"Open", 0), 1);
    QCOMPARE(IniFile(rig.iniPath()).readString(u"Setup", u"Port", {}), QStringLiteral("0"));
    rig.openWindow();
    QVERIFY(rig.window->monitor() && rig.window->monitor()->isVisible());
    QCOMPARE(rig.window->monitor()->pos(), QPoint(40, 50));

    rig.window->monitor()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.window->monitor()));
    QTest::keyClick(rig.window->monitor(), Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(!rig.window->monitor());
    rig.closeWindow();
    QCOMPARE(IniFile(rig.iniPath()).readInteger(u"Monitor", u"Open", 1), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_fmain.moc"
