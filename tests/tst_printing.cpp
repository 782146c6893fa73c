#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include <QTest>

namespace {

const QDateTime kPinned(QDate(2025, 2, 5), QTime(14, 30));
const QByteArray kLabel = printer::printLabelMessage(kPinned);

TfrmMain::Clock pinnedClock()
{
    return [] {
        return kPinned;
    };
}

// Label messages between each pair of consecutive polls.
QList<int> labelsPerPoll(const SimLabeller &sim)
{
    QList<int> perPoll;
    for (const SimLabeller::Message &m : sim.messages()) {
        if (m.bytes == kEnq)
            perPoll.append(0);
        else if (m.bytes == kLabel && !perPoll.isEmpty())
            ++perPoll.back();
    }
    return perPoll;
}

} // namespace

// Test labels and auto-print through the window, as bytes on the wire; the rule auto-print
// follows is the session's (tst_session), the Set buttons are the setting rows'
// (tst_settingrows).
class TestPrinting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printSingleSendsOneMessage();
    void printSingleWhileOfflineWarnsAndSendsNothing();
    void autoPrintAnswersEachOkOncePerPoll();
    void twoOkRepliesInOneIntervalPrintOnce();
    void disconnectRestoresButtonsAndConnectClearsAutoPrint();
    void writeThatDoesNotFitGoesToTheErrorReport();
};

void TestPrinting::printSingleSendsOneMessage()
{
    Rig rig({}, pinnedClock());
    QVERIFY(rig.connectPort());
    rig.sim.setSilent(true);
    rig.button("btnPrintSingle")->click(); // before the first poll: the status is still 0
    QTRY_COMPARE(rig.sim.countOf(kEnq), 1); // what was written before the tick has arrived
    QCOMPARE(rig.sim.messages().size(), 2);
    QCOMPARE(rig.sim.messages().front().bytes, kLabel);
    QVERIFY(rig.usable("btnPrintSingle"));
}

void TestPrinting::printSingleWhileOfflineWarnsAndSendsNothing()
{
    Rig rig({}, pinnedClock());
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.status(), printer::kNoReply);
    bool buttonUsableDuringWarning = true;
    rig.answerer.act([&](QWidget *box) {
        buttonUsableDuringWarning = rig.enabledFlag("btnPrintSingle");
        qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    rig.button("btnPrintSingle")->click();

    QCOMPARE(rig.answerer.boxes().size(), 1);
    const ModalAnswerer::Box box = rig.answerer.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("Printer NOT Responding\nCheck Cable"));
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(!buttonUsableDuringWarning);
    QVERIFY(rig.usable("btnPrintSingle"));
    QCOMPARE(rig.sim.messages().size(), rig.sim.countOf(kEnq));
}

void TestPrinting::autoPrintAnswersEachOkOncePerPoll()
{
    Rig rig({}, pinnedClock());
    rig.sim.setStatus(0x04);
    QVERIFY(rig.connectPort());
    rig.button("btnAutoPrint")->click();
    QVERIFY(rig.window->session()->autoPrint());
    QVERIFY(!rig.enabledFlag("btnAutoPrint"));
    QVERIFY(!rig.enabledFlag("btnPrintSingle"));
    QVERIFY(rig.enabledFlag("btnStopAuto"));
    QCOMPARE(rig.sim.countOf(kLabel), 0); // nothing at the click itself

    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 4, 4000);
    QTRY_COMPARE(rig.sim.countOf(kLabel), rig.sim.countOf(kEnq));
    const QList<int> perPoll = labelsPerPoll(rig.sim);
    QCOMPARE(perPoll.count(1), perPoll.size());

    rig.button("btnStopAuto")->click();
    QVERIFY(!rig.window->session()->autoPrint());
    const qsizetype labels = rig.sim.countOf(kLabel);
    const qsizetype polls = rig.sim.countOf(kEnq);
    QTRY_VERIFY(rig.sim.countOf(kEnq) >= polls + 2);
    QCOMPARE(rig.sim.countOf(kLabel), labels);
}

void TestPrinting::twoOkRepliesInOneIntervalPrintOnce()
{
    Rig rig({}, pinnedClock());
    rig.sim.setSilent(true);
    QVERIFY(rig.connectPort());
    rig.button("btnAutoPrint")->click();
    QTRY_COMPARE(rig.sim.countOf(kEnq), 1);
    const qsizetype polls = rig.sim.countOf(kEnq);

    rig.sim.send("\x11");
    QTRY_COMPARE(rig.sim.countOf(kLabel), 1);
    rig.sim.send("\x12");
    QTRY_COMPARE(rig.status(), 0x12);
    QCOMPARE(rig.sim.countOf(kEnq), polls); // both replies came within one interval
    QTRY_COMPARE(rig.sim.countOf(kEnq), polls + 1);
    QCOMPARE(labelsPerPoll(rig.sim).front(), 1); // everything written before that tick

    rig.sim.send("\x04");
    QTRY_COMPARE(rig.sim.countOf(kLabel), 2);
}

void TestPrinting::disconnectRestoresButtonsAndConnectClearsAutoPrint()
{
    Rig rig({}, pinnedClock());
    rig.sim.setStatus(0x1C);
    QVERIFY(rig.connectPort());
    rig.button("btnAutoPrint")->click();
    rig.button("btnDisconnect")->click();
    QVERIFY(rig.enabledFlag("btnAutoPrint"));
    QVERIFY(rig.enabledFlag("btnPrintSingle"));
    QVERIFY(!rig.enabledFlag("btnStopAuto"));
    QVERIFY(rig.window->session()->autoPrint()); // left as it was until the next Connect

    QVERIFY(rig.connectPort());
    QVERIFY(!rig.window->session()->autoPrint());
    rig.sim.setStatus(0x11);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= 3, 3000);
    QCOMPARE(rig.sim.countOf(kLabel), 0);
}

// The serial error reaches the general error report, the button comes back, and the poll and
// the replies go on afterwards.
void TestPrinting::writeThatDoesNotFitGoesToTheErrorReport()
{
    Rig rig({}, pinnedClock());
    QVERIFY(rig.connectPort());
    rig.answerer.press(QMessageBox::Ok);
    rig.answerer.press(QMessageBox::Ok);
    // A printer that stops reading: once the line's buffers are full, skip frames (STX SI "D"
    // text ETX) stay in the queue and fill it to the last byte, and then a label cannot go.
    TApdComPort *port = rig.window->session()->port();
    auto *skip = rig.control<QLineEdit>("txtSkip");
    stallAndFillQueue(rig.sim, *port, [&](int bytes) {
        skip->setText(QString(bytes - 4, u'9'));
        rig.button("Button1")->click();
    });
    QCOMPARE(port->outBuffFree(), 0);
    QVERIFY(rig.answerer.boxes().isEmpty());
    rig.button("btnPrintSingle")->click();
    skip->setText(QString(5000, u'9')); // longer than the whole queue
    rig.button("Button1")->click();
    rig.sim.setReading(true);

    QCOMPARE(rig.answerer.boxes().size(), 2);
    for (const ModalAnswerer::Box &box : rig.answerer.boxes()) {
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QStringLiteral("Output buffer overflow")), qPrintable(box.text));
    }
    QVERIFY(rig.usable("btnPrintSingle"));
    QCOMPARE(rig.sim.countOf(kLabel), 0);
    rig.sim.setStatus(0x1C);
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Label Ready"));
}

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
