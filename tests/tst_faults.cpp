#include "forms/fEmpPtr.h"
#include "forms/fLoading.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include <QFile>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

// Faults of the line, the printer and the files, each ending with a clear message or status,
// and the tester usable afterwards.
class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hangUpInTheMiddleOfAPoll();
    void hangUpWhileTheEmptyPrinterDialogWaits();
    void printerGoesSilentAndComesBack();
    void garbageFloodLeavesThePollRunning();
    void formatFileOpenForWritingIsRefused();
    void hugeFormatFileSendsTheFramesAtItsEnds();
    void hugeGapShowsProgressAndCanBeCancelled();
    void formatFileThatCannotBeReadIsReported();

private:
    static void verifyLostAndBack(Rig &rig);
    // A frame, a gigabyte gap (sparse), a frame: the format file of the rig.
    static bool writeHugeFormatFile(Rig &rig)
    {
        QFile file(rig.writeFormatFile("\002first\x03"));
        return file.open(QIODevice::ReadWrite) && file.resize(qint64(1) << 30)
            && file.seek(file.size()) && file.write("\002last\x03") == 6;
    }
};

// One notice naming the port and no box, Disconnected, and Connect works once the device is
// back.
void TestFaults::verifyLostAndBack(Rig &rig)
{
    QCOMPARE(rig.answerer.boxes().size(), 0);
    QVERIFY(rig.window->noticeText().contains(QStringLiteral("COM 1")));
    QVERIFY(!rig.window->session()->port()->isOpen());
    QVERIFY(!rig.pollRunning());
    QVERIFY(rig.usable("btnConnect"));
    rig.sim.reopen();
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
}

void TestFaults::hangUpInTheMiddleOfAPoll()
{
    Rig rig;
    rig.sim.setReplyDelayMs(200);
    QVERIFY(rig.connectPort());
    // The line drops between the ENQ and its answer.
    const auto dropAtEnq
        = connect(&rig.sim, &SimLabeller::messageReceived, &rig.sim, [&](const QByteArray &bytes) {
              if (bytes == kEnq && !rig.sim.isHungUp())
                  QTimer::singleShot(0, &rig.sim, [&] { rig.sim.hangUp(); });
          });
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    QTRY_VERIFY(!rig.window->session()->port()->isOpen());
    disconnect(dropAtEnq);
    QTest::qWait(600); // a tick's worth: nothing more comes
    verifyLostAndBack(rig);
}

void TestFaults::hangUpWhileTheEmptyPrinterDialogWaits()
{
    Rig rig;
    rig.sim.setStatus(0x1C);
    QVERIFY(rig.connectAndHear(0x1C));
    rig.writeFormatFile("\0021\x03");
    rig.answerer.act(
        [&](QWidget *dialog) { QTimer::singleShot(300, dialog, [&] { rig.sim.hangUp(); }); });
    rig.button("btnSendFormat")->click();

    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().className, QStringLiteral("TfrmEmptyPtr"));
    QVERIFY(rig.window->noticeText().contains(QStringLiteral("COM 1")));
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!(qobject_cast<TfrmEmptyPtr *>(w) || qobject_cast<TfrmLoading *>(w))
                || !w->isVisible());
    QVERIFY(!rig.window->session()->isDownloading());
    QVERIFY(!rig.pollRunning());
    QVERIFY(rig.usable("btnConnect"));
}

void TestFaults::printerGoesSilentAndComesBack()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    rig.sim.setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusPanelText(), QStringLiteral("Printer offline"),
                              2000);
    QCOMPARE(rig.status(), printer::kNoReply);
    rig.sim.setSilent(false);
    rig.sim.setStatus(0x19);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusPanelText(), QStringLiteral("Out of Labels"), 2000);
    QVERIFY(rig.answerer.boxes().isEmpty());
}

void TestFaults::garbageFloodLeavesThePollRunning()
{
    Rig rig;
    QVERIFY(rig.connectPort());
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    const qsizetype pollsBefore = rig.sim.countOf(kEnq);
    rig.sim.sendGarbage(1024 * 1024);
    // The poll keeps its rhythm through the flood: three more ticks within two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.countOf(kEnq) >= pollsBefore + 3, 2000);
    rig.sim.setStatus(0x1C);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->statusPanelText(), QStringLiteral("Label Ready"), 3000);
    QVERIFY(rig.answerer.boxes().isEmpty());
    QVERIFY(rig.window->session()->port()->isOpen());
}

void TestFaults::formatFileOpenForWritingIsRefused()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    QFile writer(rig.writeFormatFile("\0021\x03"));
    QVERIFY(writer.open(QIODevice::Append)); // another program is still writing it
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Critical);
    QVERIFY2(rig.answerer.boxes().front().text.contains(QStringLiteral("open for writing")),
             qPrintable(rig.answerer.boxes().front().text));
    QCOMPARE(rig.sim.messages().size(), rig.sim.countOf(kEnq));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

// A gigabyte (sparse: mostly the bytes between frames) goes through, and the frames at its two
// ends arrive.
void TestFaults::hugeFormatFileSendsTheFramesAtItsEnds()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    QVERIFY(writeHugeFormatFile(rig));
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.framesSeen(), (QByteArrayList{"\002first\x03", "\002last\x03"}));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

// A gigabyte between two frames: the progress bar moves while it is skipped, and Cancel stops
// the download there, before the last frame.
void TestFaults::hugeGapShowsProgressAndCanBeCancelled()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    QVERIFY(writeHugeFormatFile(rig));
    QList<int> shown;
    // Once the first frame is on the wire the progress window exists: watch its bar.
    const auto atFirst = connect(&rig.sim, &SimLabeller::messageReceived, &rig.sim, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *progress = qobject_cast<TfrmLoading *>(w);
            if (!progress || !shown.isEmpty())
                continue;
            auto *bar = progress->findChild<QProgressBar *>(QStringLiteral("barProgress"));
            auto *cancel = progress->findChild<QPushButton *>(QStringLiteral("btnCancel"));
            shown.append(bar->value());
            connect(bar, &QProgressBar::valueChanged, progress, [&shown, cancel](int value) {
                shown.append(value);
                if (value > 0 && cancel->isEnabled())
                    cancel->click();
            });
        }
    });
    rig.button("btnSendFormat")->click();
    disconnect(atFirst);

    QCOMPARE(rig.framesSeen(), QByteArrayList{"\002first\x03"});
    QVERIFY(shown.size() > 1);
    QVERIFY2(shown.back() > 0 && shown.back() < 1000, qPrintable(QString::number(shown.back())));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

// Our own memory as a file: a regular file whose first read fails (nothing is mapped at 0).
void TestFaults::formatFileThatCannotBeReadIsReported()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.control<QLineEdit>("txtFormat")->setText(QStringLiteral("/proc/self/mem"));
    rig.answerer.press(QMessageBox::Ok);
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Critical);
    QVERIFY2(
        rig.answerer.boxes().front().text.startsWith(QStringLiteral("Cannot read the format file")),
        qPrintable(rig.answerer.boxes().front().text));
    QVERIFY(rig.framesSeen().isEmpty());
    QCOMPARE(rig.downloadLeftovers(), QStringList());
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
