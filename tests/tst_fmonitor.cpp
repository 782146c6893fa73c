#include "support/LineLogPlay.h"
#include "support/RecordExcerpt.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include "forms/LineLogModel.h"
#include "forms/TimelineView.h"
#include "forms/fMonitor.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "settings/IniFile.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QTableView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolButton>

// The line monitor as the main window opens it: beside the window and remembered, a record
// opened in a monitor of its own, and bytes of one's own sent from it.
class TestMonitorWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineMonitorShowsTheLineAndIsRemembered();
    void monitorOpensOnTheScreen_data();
    void monitorOpensOnTheScreen();
    void monitorLeavesTheWindowsControlsClear_data();
    void monitorLeavesTheWindowsControlsClear();
    void recordOpensInAMonitorOfItsOwn();
    void recordCutShortOpensUpToItsLastWholeLine();
    void recordNotInTheFormatIsRefused_data();
    void recordNotInTheFormatIsRefused();
    void namesTypedWithoutExtensionGetOne_data();
    void namesTypedWithoutExtensionGetOne();
    void bytesOfOnesOwnGoFromTheMonitor_data();
    void bytesOfOnesOwnGoFromTheMonitor();
    void hidingPollTrafficKeepsTheCurrentEntry();
    void pauseStopsTheRowsAndTheTimeline();
};

void TestMonitorWindow::bytesOfOnesOwnGoFromTheMonitor_data()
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
void TestMonitorWindow::bytesOfOnesOwnGoFromTheMonitor()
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

void TestMonitorWindow::lineMonitorShowsTheLineAndIsRemembered()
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

void TestMonitorWindow::monitorOpensOnTheScreen_data()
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
void TestMonitorWindow::monitorOpensOnTheScreen()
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

void TestMonitorWindow::monitorLeavesTheWindowsControlsClear_data()
{
    QTest::addColumn<bool>("record"); // a record shown, as --open shows it; else the live monitor
    QTest::addColumn<bool>("restored"); // open when the tester last closed, and opened again

    QTest::newRow("opened by Monitor") << false << false;
    QTest::newRow("restored at the start") << false << true;
    QTest::newRow("a record at the start") << true << false;
}

// Wherever it opens, the monitor takes no click meant for the main window: beside it wherever the
// screen holds both (the main window moving over for it), and the main window in front at the
// start; and it shows enough of its rows and timeline to read.
void TestMonitorWindow::monitorLeavesTheWindowsControlsClear()
{
    QFETCH(bool, record);
    QFETCH(bool, restored);
    Rig rig;
    // In the middle of its screen, as it first opens.
    const QRect screen = rig.window->screen()->availableGeometry();
    rig.window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                         rig.window->frameGeometry().size(), screen)
                         .topLeft());
    TfrmMonitor *monitor = nullptr;
    if (record) {
        RecordExcerpt excerpt(QDateTime(QDate(2026, 12, 16), QTime(21, 54)));
        excerpt.status(0x11);
        const QString path = rig.dir.filePath(QStringLiteral("line.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(excerpt.text());
        file.close();
        auto log = std::make_unique<LineLog>();
        QString error;
        QVERIFY2(log->readRecord(path, &error), qPrintable(error));
        monitor = rig.window->showRecord(std::move(log), path);
    } else {
        rig.control<QToolButton>("btnMonitor")->click();
        if (restored) {
            rig.closeWindow();
            rig.openWindow();
        }
        monitor = rig.window->monitor();
    }
    QVERIFY(monitor && monitor->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    const QRect main = rig.window->frameGeometry();
    const QRect beside = monitor->frameGeometry();
    const QSize least = monitor->minimumSizeHint();
    QVERIFY(screen.contains(beside));
    QVERIFY(screen.contains(main));
    if (screen.width() >= main.width() + least.width()
        || screen.height() >= main.height() + least.height())
        QVERIFY2(!beside.intersects(main),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 over %5,%6 %7x%8")
                                .arg(beside.x())
                                .arg(beside.y())
                                .arg(beside.width())
                                .arg(beside.height())
                                .arg(main.x())
                                .arg(main.y())
                                .arg(main.width())
                                .arg(main.height())));
    if (restored)
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
    // Rows to read, however little room the screen has.
    const QTableView *table = monitor->table();
    QVERIFY2(table->viewport()->height() >= 8 * table->verticalHeader()->defaultSectionSize(),
             qPrintable(QString::number(table->viewport()->height())));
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
void TestMonitorWindow::recordOpensInAMonitorOfItsOwn()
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
    // The poll goes on while the record is opened: the record ends here.
    const qint64 end = log->endSeq();
    qint64 first = end - 1;
    while (log->facts(first).happened != LineLog::Happened::RecordingStarted)
        --first;
    const LineLogModel liveRows(rig.window->session()->lineLog());
    const QStringList livePicture = pictureOf(live->timeline()->timeline());

    choose(rig.answerer, path);
    live->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QList<TfrmMonitor *> windows = rig.window->findChildren<TfrmMonitor *>();
    windows.removeOne(live);
    QCOMPARE(windows.size(), 1);
    TfrmMonitor *shown = windows.front();
    QVERIFY(shown->isVisible());
    QVERIFY(shown->windowTitle().contains(QStringLiteral("line.log")));
    shown->findChild<QCheckBox *>(QStringLiteral("chkHidePoll"))->click(); // every row, as liveRows
    QCOMPARE(rowsOf(*shown->model(), 0, shown->model()->rowCount() - 1),
             rowsOf(liveRows, first, end - 1));
    QVERIFY(labelled(shown->timeline()->timeline()));
    QCOMPARE(pictureOf(shown->timeline()->timeline()), livePicture);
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

// A recording copied while it went on ends in half a line: the monitor shows every whole line
// before it and says where the record stops.
void TestMonitorWindow::recordCutShortOpensUpToItsLastWholeLine()
{
    RecordExcerpt excerpt(QDateTime(QDate(2026, 12, 16), QTime(21, 54)));
    excerpt.event(0, QStringLiteral("event=connected device=/dev/ttyUSB0 baud=9600"));
    excerpt.polls(100, 3, 0x11);
    const QByteArray text = excerpt.text();
    Rig rig;
    const QString path = rig.dir.filePath(QStringLiteral("copied.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.first(text.size() - 12));
    file.close();
    rig.control<QToolButton>("btnMonitor")->click();
    choose(rig.answerer, path);
    rig.window->monitor()->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
    QList<TfrmMonitor *> windows = rig.window->findChildren<TfrmMonitor *>();
    windows.removeOne(rig.window->monitor());
    QCOMPARE(windows.size(), 1);
    const TfrmMonitor *shown = windows.front();
    QCOMPARE(shown->model()->rowCount(), 6); // the connection, two polls, the third request
    const qsizetype lines = text.count('\n');
    QCOMPARE(shown->findChild<QLabel *>(QStringLiteral("lblDropped"))->text(),
             QStringLiteral("%1:%2: the last line is cut short: read up to line %3")
                 .arg(path)
                 .arg(lines)
                 .arg(lines - 1));
    QCOMPARE(rig.answerer.boxes().size(), 1); // the file dialog alone
}

void TestMonitorWindow::recordNotInTheFormatIsRefused_data()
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
void TestMonitorWindow::recordNotInTheFormatIsRefused()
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

void TestMonitorWindow::namesTypedWithoutExtensionGetOne_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("written"); // the file there once the name "line" is chosen
    QTest::newRow("Save") << "btnSave"
                          << "line.log";
    QTest::newRow("Export") << "btnExport"
                            << "line.png";
    QTest::newRow("Record to file") << "btnRecord"
                                    << "line.log";
}

// The name typed is the file's, with the extension Open looks for; Record's button says that
// pressing it again stops, and the monitor says when it has.
void TestMonitorWindow::namesTypedWithoutExtensionGetOne()
{
    QFETCH(QString, button);
    QFETCH(QString, written);
    Rig rig;
    QVERIFY(rig.connectAndHear(0x11));
    rig.control<QToolButton>("btnMonitor")->click();
    TfrmMonitor *monitor = rig.window->monitor();
    auto *pressed = monitor->findChild<QPushButton *>(button);
    choose(rig.answerer, rig.dir.filePath(QStringLiteral("line")));
    pressed->click();
    QCOMPARE(rig.answerer.boxes().size(), 1); // the file dialog, and no warning
    QTRY_VERIFY(QFileInfo(rig.dir.filePath(written)).size() > 0);
    QVERIFY(!QFileInfo::exists(rig.dir.filePath(QStringLiteral("line"))));
    if (button != u"btnRecord")
        return;
    const auto *said = monitor->findChild<QLabel *>(QStringLiteral("lblRecording"));
    QCOMPARE(pressed->text(), QStringLiteral("Stop recording"));
    QCOMPARE(said->text(), QStringLiteral("recording to line.log"));
    pressed->click();
    QVERIFY(!rig.window->session()->recorder()->isRecording());
    QCOMPARE(pressed->text(), QStringLiteral("Record to file..."));
    QCOMPARE(said->text(), QStringLiteral("recording to line.log stopped"));
}

// The rows are made again when poll traffic is shown or hidden: the entry one was reading stays
// the current one, in view.
void TestMonitorWindow::hidingPollTrafficKeepsTheCurrentEntry()
{
    using Sent = PrinterSession::Sent;
    LineLogPlay f;
    const auto polls = [&f](int count) {
        for (int i = 0; i < count; ++i) {
            f.sent(Sent::StatusRequest, "\x05", 500);
            f.received("\x11", 10);
        }
    };
    polls(40);
    f.sent(Sent::PrintSingle, kLabel, 100);
    const qint64 label = f.log.endSeq() - 1;
    f.received("\x11", 10);
    polls(40);
    TfrmMonitor monitor(&f.session);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    const LineLogModel *model = monitor.model();
    QTableView *table = monitor.table();
    QVERIFY(model->rowCount() < 10);
    table->selectRow(model->rowOf(label));
    const auto current = [&] {
        const QModelIndex index = table->currentIndex();
        return index.isValid() ? model->seq(index.row()) : -1;
    };
    auto *hide = monitor.findChild<QCheckBox *>(QStringLiteral("chkHidePoll"));
    for (const bool hidden : {false, true}) {
        hide->click();
        QCOMPARE(hide->isChecked(), hidden);
        QCOMPARE(model->rowCount() == int(f.log.size()), !hidden);
        QCOMPARE(current(), label);
        const QRect row = table->visualRect(table->currentIndex());
        QVERIFY(table->viewport()->rect().contains(row));
    }
}

// Paused, neither the rows nor the timeline move as the line goes on; going on, both catch up
// and the timeline follows again.
void TestMonitorWindow::pauseStopsTheRowsAndTheTimeline()
{
    using Sent = PrinterSession::Sent;
    LineLogPlay f;
    const auto polls = [&f](int count) {
        for (int i = 0; i < count; ++i) {
            f.sent(Sent::StatusRequest, "\x05", 500);
            f.received("\x04", 10);
            f.sent(Sent::StatusRequest, "\x05", 500);
            f.received("\x11", 10);
        }
    };
    polls(20);
    TfrmMonitor monitor(&f.session);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    TimelineView *timeline = monitor.timeline();
    timeline->showSpan(timeline->timeline().endMs(), 5000);
    timeline->setFollowing(true);
    const LineLogModel *model = monitor.model();
    auto *pause = monitor.findChild<QPushButton *>(QStringLiteral("btnPause"));
    pause->click();
    const int rows = model->rowCount();
    const qint64 shownTo = timeline->toMs();
    polls(20);
    timeline->catchUp();
    QCOMPARE(model->rowCount(), rows);
    QCOMPARE(timeline->toMs(), shownTo);
    QVERIFY(!timeline->isFollowing());
    pause->click();
    timeline->catchUp();
    QVERIFY(model->rowCount() > rows);
    QVERIFY(timeline->isFollowing());
    QVERIFY2(timeline->toMs() > shownTo, qPrintable(QString::number(timeline->toMs())));
}

QTEST_MAIN(TestMonitorWindow)
#include "tst_fmonitor.moc"
