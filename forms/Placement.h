#pragma once

#include <QByteArray>
#include <QRect>

class QWidget;

// Where a second window goes beside a main window on one screen: beside it where the screen has
// room for the whole width wanted (right, left, below, above, in that order of preference among
// equals), shrunk in height to the room there; else the side with the most room at whatever
// width fits; else over the main window where it covers the least of it, and never over
// keepClear (its status bar). All in global coordinates, frames included.
QRect placeBeside(const QRect &main, const QRect &keepClear, const QSize &wanted,
                  const QRect &screen, const QSize &least);

// Shows window, a second window of main's: where saved puts it while that lies whole on main's
// screen, else beside main (placeBeside), never over keepClear and never narrower or lower
// than its layout allows.
void showBeside(QWidget *window, const QWidget *main, const QWidget *keepClear,
                const QByteArray &saved);
