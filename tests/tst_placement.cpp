#include "forms/Placement.h"

#include <QTest>

// Where the line monitor opens beside the main window, on screens from small to large.
class TestPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void monitorGoesBesideTheWindow_data();
    void monitorGoesBesideTheWindow();
};

void TestPlacement::monitorGoesBesideTheWindow_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("least"); // the monitor's least size, frame included
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<QPoint>("mainTo"); // where the main window goes; null: it stays

    const QSize wanted(900, 420);
    const QSize least(480, 200);
    // The main window centred, as it first opens; its status bar its last 24 pixels.
    const auto centred = [](QSize screen) {
        QRect main(QPoint(), QSize(472, 380));
        main.moveCenter(QRect(QPoint(), screen).center());
        return main;
    };
    QTest::newRow("1600x1000: below, whole width")
        << QRect(0, 0, 1600, 1000) << centred({1600, 1000}) << wanted << least
        << QRect(564, 698, 900, 302) << QPoint();
    QTest::newRow("1920x1080: below, whole width")
        << QRect(0, 0, 1920, 1080) << centred({1920, 1080}) << wanted << least
        << QRect(724, 738, 900, 342) << QPoint();
    QTest::newRow("2560x1440: right") << QRect(0, 0, 2560, 1440) << centred({2560, 1440}) << wanted
                                      << least << QRect(1524, 530, 900, 420) << QPoint();
    QTest::newRow("main at the right edge: left")
        << QRect(0, 0, 1920, 1080) << QRect(1440, 100, 472, 380) << wanted << least
        << QRect(532, 100, 900, 420) << QPoint();
    QTest::newRow("800x600, no room: in a corner")
        << QRect(0, 0, 800, 600) << QRect(100, 60, 472, 500) << wanted << least
        << QRect(0, 0, 800, 420) << QPoint();
    QTest::newRow("800x600, no room, tall: above the status bar")
        << QRect(0, 0, 800, 600) << QRect(100, 60, 472, 500) << QSize(600, 700) << least
        << QRect(200, 0, 600, 528) << QPoint();
    // Its layout makes the monitor at least 354 high: 302 below the window would leave its
    // last row off the screen. The window moves up to make room for the whole monitor.
    QTest::newRow("1600x1000, too low below for the least height: the window moves up")
        << QRect(0, 0, 1600, 1000) << centred({1600, 1000}) << wanted << QSize(616, 354)
        << QRect(564, 580, 900, 420) << QPoint(564, 192);
    // A monitor of 1014 x 736 and at least 600 high has no side of a window centred on a
    // 1600 x 1200 screen: over it, it would take the clicks meant for Connect.
    QTest::newRow("1600x1200, the monitor too tall for either side: the window moves up")
        << QRect(0, 0, 1600, 1200) << centred({1600, 1200}) << QSize(1014, 736) << QSize(616, 600)
        << QRect(564, 464, 1014, 736) << QPoint(564, 76);
    // Room on the right, but not for every column: the window moves up and gives it all.
    QTest::newRow("1600x1200, narrow room beside: the window moves up for the whole width")
        << QRect(0, 0, 1600, 1200) << centred({1600, 1200}) << QSize(1014, 736) << QSize(413, 490)
        << QRect(564, 464, 1014, 736) << QPoint(564, 76);
    QTest::newRow("1366x768: side by side, the window moved left")
        << QRect(0, 0, 1366, 768) << centred({1366, 768}) << QSize(1014, 736) << QSize(616, 600)
        << QRect(480, 32, 886, 736) << QPoint(0, 194);
    QTest::newRow("1600x1000, the main window low: above")
        << QRect(0, 0, 1600, 1000) << QRect(564, 600, 472, 380) << wanted << QSize(616, 354)
        << QRect(564, 172, 900, 420) << QPoint();
}

void TestPlacement::monitorGoesBesideTheWindow()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, main);
    QFETCH(QSize, wanted);
    QFETCH(QSize, least);
    QFETCH(QRect, expected);
    QFETCH(QPoint, mainTo);
    const QRect statusBar(main.left(), main.bottom() - 23, main.width(), 24);
    const auto [mainPlace, place] = placeBeside(main, statusBar, wanted, screen, least);
    QCOMPARE(place, expected);
    QCOMPARE(mainPlace, mainTo.isNull() ? main : QRect(mainTo, main.size()));
    QVERIFY(screen.contains(place));
    QVERIFY(screen.contains(mainPlace));
    QVERIFY(!place.intersects(statusBar.translated(mainPlace.topLeft() - main.topLeft())));
    // Over the main window only where the screen cannot hold both.
    if (screen.width() >= main.width() + least.width()
        || screen.height() >= main.height() + least.height())
        QVERIFY(!place.intersects(mainPlace));
    QVERIFY(place.width() >= least.width() && place.height() >= least.height());
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
