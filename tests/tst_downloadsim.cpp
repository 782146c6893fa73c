#include "forms/fLoading.h"
#include "printer/Protocol.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

// The format download against a simulator of this process, for what cannot be asked of one on
// the far side of a port: a frame's answer held back by a script while the download waits, and
// the port lost under the download (under Wine the mapped COM port stays on one pseudo-terminal).
// The rest of the download's tests (tst_download) run on Windows too.
class TestDownloadSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void progressSaysWhatItWaitsFor();
    void progressPaintsWhatItWasLastTold();
    void progressSaysHowManyOfHowManyAndTimeLeft();
    void progressAsksForRoomOnlyWhenItsWordsReshape_data();
    void progressAsksForRoomOnlyWhenItsWordsReshape();
    void autoPrintKeepsTheDownloadsResult();
    void waitCountsFromTheFramesLastBit();
    void lostPortDuringDownloadEndsInDisconnected();
};

// While a frame's answer is slow the progress window says which frame it waits for and how
// long; the bar and the count of frames both count what was answered.
void TestDownloadSim::progressSaysWhatItWaitsFor()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        return {{QByteArray(1, char(0x11)), message.startsWith(printer::kStx) ? 1600 : 0}};
    });
    rig.writeFormatFile("\0021\x03\0022\x03");
    QStringList seen; // the text and the bar as the answer was awaited
    connect(rig.window->session(), &PrinterSession::awaitingAnswer, this, [&](int, qint64 ms) {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() != u"frmLoading")
                continue;
            if (ms >= 1000)
                seen.append(QStringLiteral("%1 | %2")
                                .arg(top->findChild<QLabel *>(QStringLiteral("lblFrames"))->text())
                                .arg(top->findChild<QProgressBar *>(QStringLiteral("barProgress"))
                                         ->value()));
        }
    });
    rig.button("btnSendFormat")->click();
    QVERIFY2(
        seen.contains(QStringLiteral("0 of 2 frames answered; waiting for the answer to frame 1 "
                                     "(1 s) | 0")),
        qPrintable(seen.join(u'\n')));
    QVERIFY2(
        std::any_of(
            seen.cbegin(), seen.cend(),
            [](const QString &text) {
                return text.startsWith(QStringLiteral(
                           "1 of 2 frames answered; waiting for the answer to frame 2 (1 s) | "))
                    && !text.endsWith(QStringLiteral("| 0"));
            }),
        qPrintable(seen.join(u'\n')));
}

namespace {

// The texts a label had each time it was painted.
class PaintedTexts : public QObject
{
public:
    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto *label = qobject_cast<QLabel *>(watched))
                texts.append(label->text());
        return false;
    }
};

} // namespace

// The progress is painted less often than it is told, but what it was told last reaches the
// screen: while a slow answer is awaited, the frame it waits for is painted, and so is the
// frame answered before it.
void TestDownloadSim::progressPaintsWhatItWasLastTold()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        return {{QByteArray(1, char(0x11)), message.startsWith(printer::kStx) ? 1600 : 0}};
    });
    rig.writeFormatFile("\0021\x03\0022\x03");
    PaintedTexts painted;
    connect(rig.window->session(), &PrinterSession::downloadStarted, this, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == u"frmLoading")
                top->findChild<QLabel *>(QStringLiteral("lblFrames"))->installEventFilter(&painted);
    });
    rig.button("btnSendFormat")->click();
    for (const char *text : {"0 of 2 frames answered; waiting for the answer to frame 1 (1 s)",
                             "1 of 2 frames answered; waiting for the answer to frame 2 (1 s)"})
        QVERIFY2(painted.texts.contains(QLatin1String(text)),
                 qPrintable(painted.texts.join(u'\n')));
}

namespace {

class LayoutRequests : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::LayoutRequest;
        return false;
    }
};

// What each has posted delivered, and what that posted in turn.
void deliverPosted()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents();
}

} // namespace

void TestDownloadSim::progressAsksForRoomOnlyWhenItsWordsReshape_data()
{
    QTest::addColumn<int>("answeredBefore");
    QTest::addColumn<int>("answeredAfter");
    QTest::addColumn<qint64>("waitedMs"); // a wait said after, if not 0
    QTest::addColumn<bool>("asked");
    QTest::newRow("a digit moved") << 1 << 2 << qint64(0) << false;
    QTest::newRow("the same count") << 7 << 7 << qint64(0) << false;
    QTest::newRow("a digit more") << 9 << 10 << qint64(0) << true;
    QTest::newRow("a wait said") << 3 << 3 << qint64(5000) << true;
}

// The frames' words ask the window's layout again only when they may take another shape: a
// count that moved by its digits alone breaks into the same lines and needs the same room.
void TestDownloadSim::progressAsksForRoomOnlyWhenItsWordsReshape()
{
    QFETCH(int, answeredBefore);
    QFETCH(int, answeredAfter);
    QFETCH(qint64, waitedMs);
    QFETCH(bool, asked);
    TfrmLoading window;
    window.show();
    auto *words = window.findChild<QLabel *>(QStringLiteral("lblFrames"));
    PrinterSession::DownloadProgress progress;
    progress.framesInFile = 500;
    progress.framesAnswered = answeredBefore;
    window.setProgress(progress);
    deliverPosted();
    LayoutRequests requests;
    window.installEventFilter(&requests);
    progress.framesAnswered = answeredAfter;
    window.setProgress(progress);
    if (waitedMs > 0)
        window.setWaiting(answeredAfter + 1, waitedMs);
    deliverPosted();
    QCOMPARE(requests.count > 0, asked);
    QVERIFY2(
        words->text().startsWith(QStringLiteral("%1 of 500 frames answered").arg(answeredAfter)),
        qPrintable(words->text()));
}

// The count of frames has its total, read from the file before the first frame goes, and the
// time left once a share of the file is answered; at the end the whole file is answered.
void TestDownloadSim::progressSaysHowManyOfHowManyAndTimeLeft()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.writeFormatFile("\0021\x03\r\n\0022\x03\r\n\0023\x03\r\n\0024\x03\r\n");
    QStringList seen;
    connect(rig.window->session(), &PrinterSession::downloadProgress, this, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == u"frmLoading")
                seen.append(QStringLiteral("%1 | %2")
                                .arg(top->findChild<QLabel *>(QStringLiteral("lblFrames"))->text())
                                .arg(top->findChild<QProgressBar *>(QStringLiteral("barProgress"))
                                         ->value()));
    });
    rig.button("btnSendFormat")->click();
    QVERIFY2(!seen.isEmpty(), "the progress window showed nothing");
    QCOMPARE(seen.front(), QStringLiteral("0 of 4 frames answered | 0"));
    const QRegularExpression quarter(
        QStringLiteral(R"(^1 of 4 frames answered, \d+ s left \| 250$)"));
    QVERIFY2(std::any_of(seen.cbegin(), seen.cend(),
                         [&](const QString &text) { return quarter.match(text).hasMatch(); }),
             qPrintable(seen.join(u'\n')));
    QCOMPARE(seen.back(), QStringLiteral("4 of 4 frames answered | 1000"));
}

// A printer that says Ok to every message gets a label at each poll after the download: the
// count of labels joins the download's result instead of taking its place.
void TestDownloadSim::autoPrintKeepsTheDownloadsResult()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.button("btnAutoPrint")->click();
    rig.writeFormatFile("\0021\x03\0022\x03");
    rig.button("btnSendFormat")->click();
    QVERIFY2(rig.window->resultText().contains(QStringLiteral("label.dwn: 2 of 2 frames answered")),
             qPrintable(rig.window->resultText()));
    bool labelled = false;
    whenSimReceives(
        rig.sim,
        [](const QByteArray &bytes) {
            return bytes.startsWith("\x02\x1b"
                                    "E2");
        },
        [&] { labelled = true; });
    QTRY_VERIFY(labelled);
    QVERIFY2(rig.window->resultText().contains(QStringLiteral("label.dwn: 2 of 2 frames answered")),
             qPrintable(rig.window->resultText()));
    QVERIFY2(rig.window->resultText().contains(QStringLiteral("Auto-Print on: ")),
             qPrintable(rig.window->resultText()));
}

// At 9600 baud a frame of 1440 bytes is 1.5 s on the wire, long after the driver took it; the
// printer answers it at once once it is through. The window never says it waits for an answer
// meanwhile, and the frame is answered.
void TestDownloadSim::waitCountsFromTheFramesLastBit()
{
    Rig rig(QByteArray("[Setup]\nBaud=1\n"));
    rig.sim.setPacing(true);
    QVERIFY(rig.connectAndHear(0x11));
    QCOMPARE(rig.sim.baud(), 9600);
    rig.writeFormatFile("\002" + QByteArray(1438, 'x') + "\003");
    QStringList waiting;
    connect(rig.window->session(), &PrinterSession::awaitingAnswer, this, [&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == u"frmLoading") {
                const QString text = top->findChild<QLabel *>(QStringLiteral("lblFrames"))->text();
                if (text.contains(QStringLiteral("waiting")))
                    waiting.append(text);
            }
    });
    rig.button("btnSendFormat")->click();
    QCOMPARE(rig.framesSeen().size(), 1);
    QVERIFY2(waiting.isEmpty(), qPrintable(waiting.join(u'\n')));
    QVERIFY2(rig.window->resultText().contains(QStringLiteral("1 of 1")),
             qPrintable(rig.window->resultText()));
}

void TestDownloadSim::lostPortDuringDownloadEndsInDisconnected()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.sim.setAnswerFrames(false);
    rig.writeFormatFile("\0021\x03\0022\x03");
    whenSimReceives(
        rig.sim, [](const QByteArray &bytes) { return bytes.startsWith(printer::kStx); },
        [&] { rig.sim.hangUp(); });
    rig.button("btnSendFormat")->click();
    QVERIFY2(rig.window->noticeText().contains(QStringLiteral("COM 1")),
             qPrintable(rig.window->noticeText()));
    QVERIFY2(rig.window->resultText().endsWith(
                 QStringLiteral("label.dwn: the port was lost after frame 1 of 2")),
             qPrintable(rig.window->resultText()));
    QVERIFY(!rig.progressShown());
    QVERIFY(!rig.pollRunning());
    QVERIFY(rig.usable("btnConnect"));
}

QTEST_MAIN(TestDownloadSim)
#include "tst_downloadsim.moc"
