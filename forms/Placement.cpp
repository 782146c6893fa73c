#include "forms/Placement.h"

#include <QScreen>
#include <QWidget>

#include <array>
#include <optional>

namespace {

constexpr int kGap = 8;

qint64 area(const QRect &rect)
{
    return rect.isValid() ? qint64(rect.width()) * rect.height() : 0;
}

} // namespace

namespace {

// The best place on a side of main with room for least; null where none has.
QRect besideAt(const QRect &main, const QSize &wanted, const QRect &screen, const QSize &least)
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
    return best;
}

// The main window moved towards one edge of the screen, by as little as leaves room for wanted
// (or for as much of it as the screen has) on the other side; nothing where even least has no
// room there.
std::optional<QRect> movedFor(const QRect &main, const QSize &wanted, const QRect &screen,
                              const QSize &least, Qt::Edge side)
{
    const bool across = side == Qt::LeftEdge || side == Qt::RightEdge;
    const int free
        = (across ? screen.width() - main.width() : screen.height() - main.height()) - kGap;
    const int need = qMin(across ? wanted.width() : wanted.height(), free);
    if (need < (across ? least.width() : least.height()))
        return std::nullopt;
    QRect moved = main;
    switch (side) {
    case Qt::RightEdge:
        moved.moveLeft(qMin(main.left(), screen.right() + 1 - need - kGap - main.width()));
        break;
    case Qt::LeftEdge:
        moved.moveLeft(qMax(main.left(), screen.left() + need + kGap));
        break;
    case Qt::BottomEdge:
        moved.moveTop(qMin(main.top(), screen.bottom() + 1 - need - kGap - main.height()));
        break;
    case Qt::TopEdge:
        moved.moveTop(qMax(main.top(), screen.top() + need + kGap));
        break;
    }
    return moved;
}

} // namespace

Arrangement placeBeside(const QRect &main, const QRect &keepClear, const QSize &wanted,
                        const QRect &screen, const QSize &least)
{
    const QRect here = besideAt(main, wanted, screen, least);
    if (here.width() == wanted.width())
        return {main, here};

    // No side has room for the whole width: the main window makes room, moving as little as it
    // can, where that gives more than staying would.
    Arrangement best;
    int bestMove = 0;
    for (const Qt::Edge side : {Qt::RightEdge, Qt::LeftEdge, Qt::BottomEdge, Qt::TopEdge}) {
        const std::optional<QRect> moved = movedFor(main, wanted, screen, least, side);
        if (!moved)
            continue;
        const QRect place = besideAt(*moved, wanted, screen, least);
        if (place.isNull())
            continue;
        const int move = (moved->topLeft() - main.topLeft()).manhattanLength();
        const bool whole = place.width() == wanted.width();
        const bool bestWhole = best.second.width() == wanted.width();
        if (best.second.isNull() || (whole && !bestWhole)
            || (whole == bestWhole
                && (whole ? move < bestMove : area(place) > area(best.second)))) {
            best = {*moved, place};
            bestMove = move;
        }
    }
    if (!best.second.isNull() && (here.isNull() || best.second.width() == wanted.width()))
        return best;
    if (!here.isNull())
        return {main, here};

    // No room for both: above the status bar, in the screen corner that covers the least.
    QRect place(QPoint(), wanted.boundedTo(screen.size()));
    const int above = keepClear.top() - kGap - screen.top();
    if (keepClear.intersects(screen) && above >= least.height())
        place.setHeight(qMin(place.height(), above));
    QRect corner;
    qint64 bestCover = 0;
    for (const QPoint at : {screen.topRight(), screen.topLeft()}) {
        QRect candidate = place;
        if (at == screen.topRight())
            candidate.moveTopRight(at);
        else
            candidate.moveTopLeft(at);
        const qint64 cover = area(candidate & main);
        if (corner.isNull() || cover < bestCover) {
            corner = candidate;
            bestCover = cover;
        }
    }
    return {main, corner};
}

void showBeside(QWidget *window, QWidget *main, const QWidget *keepClear, const QByteArray &saved)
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
    // Never narrower or lower than its layout allows: the window would grow past the place.
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize()).grownBy(frame);
    const QRect clear(keepClear->mapToGlobal(QPoint()), keepClear->size());
    const auto arranged = [&] {
        return placeBeside(outer, clear, window->size().grownBy(frame), room, least);
    };
    // Saved on a screen that is gone or was larger: brought onto this one, at the size it had.
    // Saved over the main window (which has moved since, or was placed so before): beside it,
    // not over the controls the operator reaches for first, where the screen has room for both.
    std::optional<Arrangement> places;
    if (saved.isEmpty() || !window->restoreGeometry(saved)
        || !room.contains(window->geometry() + frame))
        places = arranged();
    else if ((window->geometry() + frame).intersects(outer))
        if (const Arrangement beside = arranged(); !beside.second.intersects(beside.main))
            places = beside;
    if (places) {
        if (places->main != outer)
            main->move(places->main.topLeft());
        window->setGeometry(places->second - frame);
    }
    window->show();
}

void centreOnScreen(QWidget *window)
{
    if (const QScreen *screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}
