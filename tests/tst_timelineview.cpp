#include "clock/SteadyClock.h"
#include "draw/TimelinePainter.h"
#include "forms/LineLogModel.h"
#include "forms/TimelineView.h"
#include "forms/fMonitor.h"
#include "session/LogFile.h"
#include "support/LineLogPlay.h"
#include "support/Rig.h"

#include <QApplication>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

using Sent = PrinterSession::Sent;

// The monitor's timeline of the line log: what it holds and follows, Clear, its scrolling,
// zoom and pan, and its marks and the table's rows selecting each other.
class TestTimelineView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timelineHoldsTheLogSinceItStartedAndFollowsIt();
    void clearStartsANewSpan_data();
    void clearStartsANewSpan();
    void titleSaysWhatItShows_data();
    void titleSaysWhatItShows();
    void followingScrollsWhatAWholeDrawingShows();
    void repaintMeasuresNoTextAgain();
    void timelineZoomsAndPans();
    void timelineMarkAndRowSelectEachOther();
    void stillTimelinePaintsOnlyWhatChangesInView_data();
    void stillTimelinePaintsOnlyWhatChangesInView();
};

// Opened late, the timeline still shows what came before; following, it keeps the newest at
// its right edge as entries come.
void TestTimelineView::timelineHoldsTheLogSinceItStartedAndFollowsIt()
{
    LineLogPlay f;
    f.atNs = steady::nowNs(); // the event of opening is stamped now
    Q_EMIT f.session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    for (int i = 0; i < 4; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received("\x1c", 10);
    }
    TimelineView view(&f.log);
    QCOMPARE(view.timeline().runs().size(), size_t(1));
    QCOMPARE(view.timeline().runs().front().status, 0x1C);
    QVERIFY(view.isFollowing());
    f.sent(Sent::StatusRequest, "\x05", 2000);
    f.received("\x11", 10);
    QTRY_COMPARE(view.timeline().runs().size(), size_t(2));
    QCOMPARE(view.toMs(), view.timeline().endMs());

    f.log.clear();
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x07", 10);
    QTRY_COMPARE(view.timeline().runs().size(), size_t(1));
    QCOMPARE(view.timeline().runs().front().status, 0x07);
}

void TestTimelineView::clearStartsANewSpan_data()
{
    QTest::addColumn<bool>("following");
    QTest::newRow("following") << true;
    QTest::newRow("not following") << false;
}

// After Clear the view, its answer figures and the first row's "since" begin at the first entry
// after it, whatever Follow says: nothing cleared is drawn or measured from.
void TestTimelineView::clearStartsANewSpan()
{
    QFETCH(bool, following);
    LineLogPlay f;
    for (int i = 0; i < 4; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received("\x11", 10);
    }
    TimelineView view(&f.log);
    view.setFollowing(following);
    f.log.clear();
    f.sent(Sent::StatusRequest, "\x05", 23'456);
    const qint64 first = f.log.firstSeq();
    f.received("\x1c", 10);
    const qint64 answer = f.log.endSeq() - 1;
    QTRY_COMPARE(view.timeline().runs().back().status, 0x1C);
    QCOMPARE(view.timeline().runs().size(), size_t(1));
    QCOMPARE(f.log.entry(first).deltaNs, qint64(-1));
    QCOMPARE(logformat::delta(f.log.entry(first).deltaNs), QString());
    const qint64 firstMs = f.log.entry(first).time.toMSecsSinceEpoch();
    // The view's span is in the timeline's places, on the steady clock from the first entry's
    // wall time: the answer stands 10 ms after it. Its own wall time may stand a millisecond
    // further, the wall and the steady clock each read to the millisecond when it was logged.
    QCOMPARE(f.log.entry(answer).bytes, QByteArray("\x1c"));
    const qint64 answerMs = view.timeline().msOf(f.log.facts(answer));
    QCOMPARE(answerMs, firstMs + 10);
    QVERIFY(view.fromMs() <= firstMs && view.toMs() >= answerMs);
    QCOMPARE(view.isFollowing(), following);
    if (!following)
        QCOMPARE(view.fromMs(), firstMs);
    QCOMPARE(view.timeline().answerTimesBetween(view.fromMs(), view.toMs()).count(), 1);
}

void TestTimelineView::titleSaysWhatItShows_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<bool>("heardSince"); // the printer, after the clear or from the start
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QString>("ends"); // null: a span of today

    const QString port = QStringLiteral("/dev/ttyUSB0 at 19200 baud · ");
    const QString nothing = QStringLiteral("nothing on the line yet");
    QTest::newRow("a tester just started") << false << false << false << nothing << nothing;
    QTest::newRow("connected, then Clear") << true << true << true << port << QString();
    QTest::newRow("connected, then Clear, nothing since")
        << true << true << false << port << nothing;
}

// The title names what the picture shows: the port and its rate, kept across Clear, and a span
// of time only where there is one, never the day the clock counts from.
void TestTimelineView::titleSaysWhatItShows()
{
    QFETCH(bool, connected);
    QFETCH(bool, cleared);
    QFETCH(bool, heardSince);
    QFETCH(QString, begins);
    QFETCH(QString, ends);
    LineLogPlay f;
    f.atNs = steady::nowNs();
    if (connected)
        Q_EMIT f.session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    TimelineView view(&f.log);
    if (cleared) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received("\x11", 10);
        view.catchUp();
        f.log.clear();
        view.catchUp();
    }
    if (heardSince) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received("\x1c", 10);
    }
    view.catchUp();
    const QString title = view.title();
    QVERIFY2(title.startsWith(begins), qPrintable(title));
    QVERIFY2(!title.contains(QStringLiteral("1970")), qPrintable(title));
    if (ends.isNull())
        QVERIFY2(title.contains(QDate::currentDate().toString(QStringLiteral("d MMM yyyy"))),
                 qPrintable(title));
    else
        QVERIFY2(title.endsWith(ends), qPrintable(title));
}

// Following moves what is drawn and paints only what moved in: what the screen shows after a
// while must be what drawing it all anew shows, a status change, a label and new ticks included.
void TestTimelineView::followingScrollsWhatAWholeDrawingShows()
{
    LineLogPlay f;
    for (int i = 0; i < 20; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 490);
        f.received("\x11", 10);
    }
    TimelineView view(&f.log);
    view.resize(800, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFollowing(true);
    view.repaint();
    for (int second = 0; second < 12; ++second) {
        if (second == 5)
            f.sent(Sent::PrintSingle, kLabel, 100);
        for (int poll = 0; poll < 2; ++poll) {
            f.sent(Sent::StatusRequest, "\x05", 490);
            f.received(second < 7 ? "\x11" : "\x1c", 10 + second);
        }
        view.catchUp();
        QCoreApplication::processEvents(); // the parts it asked to have painted
    }
    const QImage shown
        = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), drawn.size());
    int differ = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            differ += shown.pixel(x, y) != drawn.pixel(x, y) ? 1 : 0;
    // A column's worth at most: the scrolled part may lie a fraction of a pixel from the times.
    QVERIFY2(differ <= drawn.height(), qPrintable(QString::number(differ)));
    // Each answer's mark is there, the newest painted in as the view scrolled: as many pixels of
    // the answers' colour as the whole drawing has, but for a mark (3 by 3) cut at an edge.
    const QRgb answerColour = view.palette().color(QPalette::Highlight).rgb();
    const auto marked = [answerColour](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixel(x, y) == answerColour ? 1 : 0;
        return count;
    };
    QVERIFY(marked(drawn) > 9);
    QVERIFY2(qAbs(marked(shown) - marked(drawn)) <= 9,
             qPrintable(QStringLiteral("%1 against %2").arg(marked(shown)).arg(marked(drawn))));
}

// A view paints several times a second while following; the texts it draws are nearly all
// those of the paint before, and measuring one costs its shaping.
void TestTimelineView::repaintMeasuresNoTextAgain()
{
    LineLogPlay f;
    for (int i = 0; i < 20; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 490);
        f.received(i < 10 ? "\x11" : "\x1c", 10);
    }
    f.sent(Sent::PrintSingle, kLabel, 100);
    TimelineView view(&f.log);
    view.resize(800, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.showAll();
    view.repaint();
    QVERIFY(view.textWidths());
    const qsizetype first = view.textWidths()->measured();
    QVERIFY(first > 0);
    view.update();
    view.repaint();
    QCOMPARE(view.textWidths()->measured(), first);
    // Another font is measured anew.
    QFont bigger = view.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    view.setFont(bigger);
    view.repaint();
    QCOMPARE(view.textWidths()->font(), bigger);
    QVERIFY(view.textWidths()->measured() > 0);
}

void TestTimelineView::timelineZoomsAndPans()
{
    LineLogPlay f;
    for (int i = 0; i < 40; ++i) {
        f.sent(Sent::StatusRequest, "\x05", 500);
        f.received("\x11", 10);
    }
    TimelineView view(&f.log);
    view.resize(800, 220);
    view.showAll();
    QVERIFY(!view.isFollowing());
    const qint64 span = view.toMs() - view.fromMs();
    QVERIFY(span >= 19'000);
    // The time under the pointer stays under it.
    const TimelinePainter before(view.timeline(), view.fromMs(), view.toMs(), view.font());
    const QRectF area = before.rowsOf(QRectF(view.rect()).adjusted(4, 4, -4, -4)).band;
    const qint64 pinned = before.msAt(200, area);
    QWheelEvent wheel(QPointF(200, 100), view.mapToGlobal(QPointF(200, 100)), {}, {0, 240},
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    QCOMPARE(view.toMs() - view.fromMs(), qint64(double(span) / 1.5625));
    const TimelinePainter after(view.timeline(), view.fromMs(), view.toMs(), view.font());
    QVERIFY(qAbs(after.msAt(200, area) - pinned) <= 20);
    // Dragging to the right shows earlier times.
    const qint64 from = view.fromMs();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(400, 100));
    QTest::mouseMove(&view, QPoint(600, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(600, 100));
    QVERIFY(view.fromMs() < from);
    QTest::keyClick(&view, Qt::Key_End);
    QVERIFY(view.isFollowing());
    QCOMPARE(view.toMs(), view.timeline().endMs());
}

// A label's mark clicked selects its row; a row selected is drawn on the timeline.
void TestTimelineView::timelineMarkAndRowSelectEachOther()
{
    LineLogPlay f;
    f.sent(Sent::StatusRequest, "\x05", 500);
    f.received("\x11", 10);
    f.sent(Sent::PrintSingle, kLabel, 2000);
    const qint64 label = f.log.endSeq() - 1;
    f.received("\x11", 10);
    f.sent(Sent::StatusRequest, "\x05", 2000);
    f.received("\x11", 10);
    TfrmMonitor monitor(&f.session);
    monitor.resize(900, 600);
    monitor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&monitor));
    TimelineView *view = monitor.timeline();
    view->showAll();
    const QRectF area = QRectF(view->rect()).adjusted(4, 4, -4, -4);
    const TimelinePainter drawing(view->timeline(), view->fromMs(), view->toMs(), view->font());
    const auto places = drawing.pointPlaces(drawing.rowsOf(area).points);
    QCOMPARE(places.size(), size_t(1));
    QCOMPARE(places.front().first->seq, label);
    QTest::mouseClick(view, Qt::LeftButton, {}, places.front().second.toPoint());
    const QModelIndex current = monitor.table()->currentIndex();
    QVERIFY(current.isValid());
    QCOMPARE(current.siblingAtColumn(LineLogModel::Meaning).data().toString(),
             f.log.entry(label).meaning);

    monitor.table()->selectRow(0);
    QCOMPARE(view->selectedSeq(), f.log.firstSeq());
}

namespace {

// Counts the paint events a widget gets.
class Paints : public QObject
{
public:
    explicit Paints(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

void TestTimelineView::stillTimelinePaintsOnlyWhatChangesInView_data()
{
    QTest::addColumn<qint64>("endAfterNewestMs");
    QTest::addColumn<bool>("painted");
    QTest::newRow("a span before the newest entries") << qint64(-300) << false;
    QTest::newRow("a span reaching past them") << qint64(1000) << true;
}

// A timeline that does not follow paints again only when what it shows changed: entries that
// come after its span leave it as it is, those that come into it are drawn. The poll and its
// answers are the real line's, through the simulated labeller.
void TestTimelineView::stillTimelinePaintsOnlyWhatChangesInView()
{
    QFETCH(qint64, endAfterNewestMs);
    QFETCH(bool, painted);
    Rig rig;
    rig.window->session()->setPollInterval(std::chrono::milliseconds(50));
    QVERIFY(rig.connectAndHear(0x11));
    rig.window->showMonitor(true);
    TfrmMonitor *monitor = rig.window->monitor();
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    TimelineView *view = monitor->timeline();
    const LineLog *log = rig.window->session()->lineLog();
    const auto newestMs = [log] {
        return log->facts(log->endSeq() - 1).time.toMSecsSinceEpoch();
    };
    const qint64 firstMs = log->facts(log->firstSeq()).time.toMSecsSinceEpoch();
    QTRY_VERIFY(newestMs() > firstMs + 1000); // a second of polling to show
    view->showSpan(newestMs() + endAfterNewestMs, 1000);
    QVERIFY(!view->isFollowing());
    // The timeline takes in the log once a second: what reaches into the span now, first.
    const qint64 shownUntil = newestMs();
    QTRY_VERIFY(view->timeline().endMs() >= shownUntil);
    // What is asked for now has been painted once another widget of the window has: the window
    // paints all it was asked to at once.
    auto *other = monitor->findChild<QWidget *>(QStringLiteral("lblTimeline"));
    Paints otherPaints(other);
    const auto flushed = [&] {
        const int before = otherPaints.count;
        other->update();
        return QTest::qWaitFor([&] { return otherPaints.count > before; });
    };
    QVERIFY(flushed());
    Paints paints(view);
    // A few polls answered after that, and taken in by the timeline.
    const qint64 until = newestMs() + 300;
    QTRY_VERIFY(newestMs() > until && view->timeline().endMs() >= until);
    QVERIFY(flushed());
    QCOMPARE(paints.count > 0, painted);
}

QTEST_MAIN(TestTimelineView)
#include "tst_timelineview.moc"
