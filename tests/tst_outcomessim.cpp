#include "clock/SteadyClock.h"
#include "forms/LineLogModel.h"
#include "forms/fMonitor.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "record/Record.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "support/Disk.h"
#include "support/Rig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;

// What the main window tells of what happened, where it needs the simulator in this process or a
// Unix system: the log across a device hung up and made anew (under Wine the mapped COM port
// stays on one pseudo-terminal), and a recording whose disk fills (a file-size limit stands for
// it). The rest of the outcomes (tst_outcomes) run on Windows too.
class TestOutcomesSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void logIsTrueAcrossALostDeviceAndTheMonitor();
    void failedRecordingIsToldWithTheMonitorClosed();
    void fileCutShortWhileSentIsToldAsAFault();
};

// The log is the session's: it keeps going with the monitor closed, a monitor opened later shows
// everything, each entry is stamped when it happened, and a recording runs to the end of the
// program, closing with an entry of its own.
// A recording goes on while the monitor is closed: when its disk fills (a file-size limit stands
// for it), the window's result line says so, and the log.
void TestOutcomesSim::failedRecordingIsToldWithTheMonitorClosed()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    const DiskFullAt full(2000);
    QVERIFY(full.isSet());
    const QString path = rig.dir.filePath(QStringLiteral("line.log"));
    QString error;
    QVERIFY2(rig.window->session()->recorder()->start(path, &error), qPrintable(error));
    QVERIFY(!rig.window->findChild<TfrmMonitor *>()); // nobody looks at it

    // The poll fills it.
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.window->resultText().contains(
            QStringLiteral("recording to %1 stopped: ").arg(QDir::toNativeSeparators(path))),
        20'000);
    const LineLog *log = rig.window->session()->lineLog();
    bool logged = false;
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        logged |= log->entry(seq).meaning.startsWith(
            QStringLiteral("recording to %1 failed: ").arg(QDir::toNativeSeparators(path)));
    QVERIFY(logged);
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

void TestOutcomesSim::logIsTrueAcrossALostDeviceAndTheMonitor()
{
    Rig rig;
    const QString recordPath = rig.dir.filePath(QStringLiteral("line.log"));
    rig.window->showMonitor(true);
    QVERIFY(rig.window->monitor()->startRecording(recordPath));
    QVERIFY(rig.connectAndHear(0x11));
    rig.window->showMonitor(false); // recording goes on

    LineLog *log = rig.window->session()->lineLog();
    const qint64 beforeLoss = steady::nowNs();
    rig.sim.hangUp();
    QTRY_VERIFY(!rig.window->noticeText().isEmpty());
    const qint64 noticed = steady::nowNs();
    rig.sim.reopen();
    QTRY_VERIFY(rig.window->session()->isOpen());
    QTRY_COMPARE(rig.status(), 0x11);

    // A failed Connect and its box are in the log too.
    rig.button("btnDisconnect")->click();
    rig.sim.hangUp();
    rig.answerer.press(QMessageBox::Ok);
    QVERIFY(!rig.connectPort());

    const QStringList all = meaningsOf(*log);
    const auto at = [&](const QString &start) {
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].startsWith(start))
                return i;
        return qsizetype(-1);
    };
    const qsizetype started = at(QStringLiteral("recording to "));
    const qsizetype connected = at(QStringLiteral("connected to "));
    const qsizetype lost = at(QStringLiteral("port lost: "));
    const qsizetype again = all.indexOf(all[connected], lost);
    const qsizetype failed = at(QStringLiteral("Connect to COM1 failed: "));
    const qsizetype box = at(QStringLiteral("box shown, \"%1\": Unable to open selected COM port")
                                 .arg(QApplication::applicationDisplayName()));
    QVERIFY2(started >= 0 && started < connected && connected < lost && lost < again
                 && again < failed && failed < box,
             qPrintable(all.join(u'\n')));
    const LineLog::Entry loss = log->entry(log->firstSeq() + lost);
    QVERIFY(loss.atNs >= beforeLoss && loss.atNs <= noticed);
    for (qint64 seq = log->firstSeq() + 1; seq < log->endSeq(); ++seq)
        QVERIFY(log->entry(seq).atNs >= log->entry(seq - 1).atNs);

    // Reopened, the monitor shows all of it, and the recording still runs.
    rig.window->showMonitor(true);
    const LineLogModel *model = rig.window->monitor()->model();
    QCOMPARE(model->rowCount(), int(log->size()));
    QCOMPARE(model->index(lost, LineLogModel::Meaning).data().toString(), all[lost]);
    QVERIFY(rig.window->monitor()
                ->findChild<QLabel *>(QStringLiteral("lblRecording"))
                ->text()
                .contains(QStringLiteral("line.log")));

    QList<LineLog::Entry> kept;
    for (qint64 seq = log->firstSeq(); seq < log->endSeq(); ++seq)
        kept.append(log->entry(seq));
    rig.closeWindow();
    QList<record::Entry> recorded;
    QString error;
    QString cut;
    QVERIFY2(
        record::read(
            recordPath, [&recorded](const record::Entry &e) { recorded.append(e); }, &error, &cut),
        qPrintable(error));
    QCOMPARE(cut, QString());
    QVERIFY(recorded.size() > kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        QCOMPARE(recorded[i].direction, kept[i].direction);
        QCOMPARE(recorded[i].bytes, kept[i].bytes);
        QCOMPARE(recorded[i].time, kept[i].time);
        QCOMPARE(recorded[i].happened, kept[i].happened);
        QCOMPARE(recorded[i].meaning,
                 kept[i].direction == LineLog::Direction::Event ? kept[i].text : kept[i].meaning);
    }
    QCOMPARE(recorded.back().happened, record::Happened::RecordingEnded);
    QCOMPARE(recorded.back().file, QDir::toNativeSeparators(recordPath));
}

// Another program cuts the format file short while the window sends it: the frame cut in two
// never goes, and the result line says the file changed, in the fault colour.
void TestOutcomesSim::fileCutShortWhileSentIsToldAsAFault()
{
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    QByteArray content;
    for (int i = 1; i <= 2000; ++i)
        content += "\002frame " + QByteArray::number(i) + QByteArray(90, 'x') + "\003\r\n";
    const QString path = rig.writeFormatFile(content);
    const qint64 cut = content.indexOf("\002frame 1471") + 20; // past the first block read
    // Before the printer answers frame 5, so that no frame after it can have been read.
    connect(&rig.sim, &SimLabeller::messageReceived, &rig.sim, [&](const QByteArray &bytes) {
        if (bytes.startsWith("\002frame 5x"))
            QVERIFY(QFile::resize(path, cut));
    });
    rig.button("btnSendFormat")->click();
    QVERIFY2(rig.window->resultText().endsWith(
                 QStringLiteral("label.dwn: the file changed during its download; stopped after "
                                "frame 5")),
             qPrintable(rig.window->resultText()));
    QCOMPARE(rig.framesSeen().size(), 5);
    QCOMPARE(rig.control<QLabel>("lblResult")->accessibleDescription(),
             QStringLiteral("Result of the last action: a fault"));
    QCOMPARE(rig.answerer.boxes().size(), 0);
}

QTEST_MAIN(TestOutcomesSim)
#include "tst_outcomessim.moc"
