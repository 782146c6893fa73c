#pragma once

#include <QByteArray>
#include <QRect>

class QWidget;

// Where a second window goes beside a main window on one screen, and where the main window is
// then: beside it where the screen has room for the whole width wanted (right, left, below,
// above, in that order of preference among equals), shrunk in height to the room there; else
// the side with the most room at whatever width fits. Where no side has room for least, the
// main window moves over, by no more than gives the second window its room (the whole of wanted
// where the screen holds both), so that neither covers the other. Only a screen too small for
// both side by side or one above the other gets the second window over the main one, where it
// covers the least of it, and never over keepClear (its status bar). All in global coordinates,
// frames included.
struct Arrangement
{
    QRect main;
    QRect second;
};
Arrangement placeBeside(const QRect &main, const QRect &keepClear, const QSize &wanted,
                        const QRect &screen, const QSize &least);

// The window's frame in the middle of the screen it is on.
void centreOnScreen(QWidget *window);

// Shows window, a second window of main's: where saved puts it while that lies whole on main's
// screen and clear of main, else beside main (placeBeside, which may move main), never over
// keepClear and never narrower or lower than its layout allows.
void showBeside(QWidget *window, QWidget *main, const QWidget *keepClear, const QByteArray &saved);
