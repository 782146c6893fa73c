/*
 * Runs a table of screens and main-window rectangles through placeBeside and compares the
 * monitor's rectangle to the pixel. Qt Test calls the _data method first, then runs the test
 * method once per row, which fetches the columns by the names and types given there. The rows
 * cover a place below, right, left and above the window, and last a corner, where the monitor may
 * cover the window but not its status bar.
 */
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

    const QSize wanted(900, 420);
    const QSize least(480, 200);
    // The main window centred, as it first opens; its status bar its last 24 pixels.
    const auto centred = [](QSize screen) {
        QRect main(QPoint(), QSize(472, 380));
        main.moveCenter(QRect(QPoint(), screen).center());
        return main;
    };
    // Centring puts the window at (564, 310), so its lower edge is at 690. A gap of 8 gives the
    // top of 698, and the 302 pixels left on the screen cut the wanted height of 420, which is
    // allowed because the least height here is 200.
    QTest::newRow("1600x1000: below, whole width")
        << QRect(0, 0, 1600, 1000) << centred({1600, 1000}) << wanted << least
        << QRect(564, 698, 900, 302);
    QTest::newRow("1920x1080: below, whole width")
        << QRect(0, 0, 1920, 1080) << centred({1920, 1080}) << wanted << least
        << QRect(724, 738, 900, 342);
    QTest::newRow("2560x1440: right") << QRect(0, 0, 2560, 1440) << centred({2560, 1440}) << wanted
                                      << least << QRect(1524, 530, 900, 420);
    QTest::newRow("main at the right edge: left")
        << QRect(0, 0, 1920, 1080) << QRect(1440, 100, 472, 380) << wanted << least
        << QRect(532, 100, 900, 420);
    QTest::newRow("800x600, no room: in a corner")
        << QRect(0, 0, 800, 600) << QRect(100, 60, 472, 500) << wanted << least
        << QRect(0, 0, 800, 420);
    // The status bar starts at 60 + 500 - 24 = 536, so the wanted height of 700 is cut to 528,
    // again 8 pixels short of it.
    QTest::newRow("800x600, no room, tall: above the status bar")
        << QRect(0, 0, 800, 600) << QRect(100, 60, 472, 500) << QSize(600, 700) << least
        << QRect(200, 0, 600, 528);
    // Its layout makes the monitor at least 354 high: 302 below the window would leave its
    // last row off the screen.
    QTest::newRow("1600x1000, too low below for the least height: in a corner")
        << QRect(0, 0, 1600, 1000) << centred({1600, 1000}) << wanted << QSize(616, 354)
        << QRect(700, 0, 900, 420);
    QTest::newRow("1600x1000, the main window low: above")
        << QRect(0, 0, 1600, 1000) << QRect(564, 600, 472, 380) << wanted << QSize(616, 354)
        << QRect(564, 172, 900, 420);
}

void TestPlacement::monitorGoesBesideTheWindow()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, main);
    QFETCH(QSize, wanted);
    QFETCH(QSize, least);
    QFETCH(QRect, expected);
    // QRect::bottom() is the last row inside the rectangle, so starting at bottom() - 23 gives a
    // strip of exactly 24 rows.
    const QRect statusBar(main.left(), main.bottom() - 23, main.width(), 24);
    const QRect place = placeBeside(main, statusBar, wanted, screen, least);
    QCOMPARE(place, expected);
    QVERIFY(screen.contains(place));
    QVERIFY(!place.intersects(statusBar));
    QVERIFY(place.width() >= least.width() && place.height() >= least.height());
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
