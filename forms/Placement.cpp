#include "forms/Placement.h"

#include <QScreen>
#include <QWidget>

#include <array>

namespace {

constexpr int kGap = 8;

qint64 area(const QRect &rect)
{
    return rect.isValid() ? qint64(rect.width()) * rect.height() : 0;
}

} // namespace

QRect placeBeside(const QRect &main, const QRect &keepClear, const QSize &wanted,
                  const QRect &screen, const QSize &least)
{
    // The free room on each side of the main window.
    const std::array<QRect, 4> rooms{
        QRect(QPoint(main.right() + 1 + kGap, screen.top()), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(main.left() - 1 - kGap, screen.bottom())),
        QRect(QPoint(screen.left(), main.bottom() + 1 + kGap), screen.bottomRight()),
        QRect(screen.topLeft(), QPoint(screen.right(), main.top() - 1 - kGap)),
    };
    QRect best;
    bool bestWhole = false;
    for (const QRect &room : rooms) {
        if (room.width() < least.width() || room.height() < least.height())
            continue;
        QRect place(QPoint(), wanted.boundedTo(room.size()));
        // Level with the main window where it can be, inside the room.
        place.moveTopLeft(room.topLeft());
        if (room.left() > main.right() || room.right() < main.left())
            place.moveTop(qBound(room.top(), main.top(), room.bottom() - place.height() + 1));
        else
            place.moveLeft(qBound(room.left(), main.left(), room.right() - place.width() + 1));
        if (room.right() < main.left())
            place.moveRight(room.right());
        if (room.bottom() < main.top())
            place.moveBottom(room.bottom());
        const bool whole = place.width() == wanted.width();
        if (best.isNull() || (whole && !bestWhole)
            || (whole == bestWhole && area(place) > area(best))) {
            best = place;
            bestWhole = whole;
        }
    }
    if (!best.isNull())
        return best;

    // No side has room: above the status bar, in the screen corner that covers the least.
    QRect place(QPoint(), wanted.boundedTo(screen.size()));
    const int above = keepClear.top() - kGap - screen.top();
    if (keepClear.intersects(screen) && above >= least.height())
        place.setHeight(qMin(place.height(), above));
    best = QRect();
    qint64 bestCover = 0;
    for (const QPoint corner : {screen.topRight(), screen.topLeft()}) {
        QRect candidate = place;
        if (corner == screen.topRight())
            candidate.moveTopRight(corner);
        else
            candidate.moveTopLeft(corner);
        const qint64 cover = area(candidate & main);
        if (best.isNull() || cover < bestCover) {
            best = candidate;
            bestCover = cover;
        }
    }
    return best;
}

void showBeside(QWidget *window, const QWidget *main, const QWidget *keepClear,
                const QByteArray &saved)
{
    const QScreen *screen = main->screen();
    if (!screen) {
        window->restoreGeometry(saved);
        window->show();
        return;
    }
    // A window not shown yet has no frame to ask: it will get the main window's. Places are of
    // frames, sizes given to the window are without: a frame's height past the screen's foot
    // hides the monitor's bottom row.
    const QRect outer = main->frameGeometry();
    const QRect inner = main->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    const QRect room = screen->availableGeometry();
    // Saved on a screen that is gone or was larger: brought onto this one, at the size it had.
    if (saved.isEmpty() || !window->restoreGeometry(saved)
        || !room.contains(window->geometry() + frame)) {
        // Never narrower or lower than its layout allows: the window would grow past the place.
        const QSize least
            = window->minimumSizeHint().expandedTo(window->minimumSize()).grownBy(frame);
        const QRect clear(keepClear->mapToGlobal(QPoint()), keepClear->size());
        const QRect place = placeBeside(outer, clear, window->size().grownBy(frame), room, least);
        window->setGeometry(place - frame);
    }
    window->show();
}
