/*
 * Turns the timeline's bands, marks and scale steps into colours, hatch lines, glyphs and short
 * texts, with functions that keep nothing between calls. A band goes through bandLook, which pairs
 * a fill with a hatch, and the result feeds a fill and then paintHatch; paintSwatch does both for
 * a legend box. A mark gets its colour from markColour on the way through paintGlyph. The painting
 * functions put the painter's state back before they return, so a caller's pen, brush and font
 * survive them.
 */
#include "draw/TimelineLook.h"

#include "draw/StatusColours.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace timelinelook {

using MarkKind = Timeline::MarkKind;

BandLook bandLook(Timeline::Band band)
{
    using printer::StatusClass;
    switch (band) {
    case Timeline::Band::Ready: {
        const StatusColours colours = statusColours(StatusClass::Ready);
        return {colours.fill, Hatch::None, colours.text, colours.text};
    }
    case Timeline::Band::Waiting: {
        const StatusColours colours = statusColours(StatusClass::Waiting);
        return {colours.fill, Hatch::Rising, colours.text, colours.text};
    }
    case Timeline::Band::Fault: {
        const StatusColours colours = statusColours(StatusClass::Fault);
        return {colours.fill, Hatch::Crossed, colours.text, colours.text};
    }
    // Offline shares the return below with any value that has no case here, so some look comes
    // back whatever is passed in.
    case Timeline::Band::Offline:
        break;
    }
    return {QColor(0x61, 0x61, 0x61), Hatch::Level, Qt::white, Qt::white};
}

void paintHatch(QPainter &painter, const QRectF &box, Hatch hatch, const QColor &colour,
                double phaseX)
{
    if (hatch == Hatch::None || box.width() <= 0)
        return;
    painter.save();
    painter.setPen(QPen(colour, 1));
    if (hatch == Hatch::Level) {
        // Level lines need no phaseX, as they join up wherever a run is cut. In a box 28 high they
        // fall 3, 7, 11, 15, 19 and 23 below the top; the next, at 27, would be too near the lower
        // edge.
        for (double y = box.top() + 3; y < box.bottom() - 1; y += 4)
            painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
        painter.restore();
        return;
    }
    constexpr double kSpacing = 7;
    const double height = box.height();
    // A slanted line starting at c covers c to c + height, so the first one to reach the box
    // starts at most height left of it, on the grid counted from phaseX. With phaseX 100, a box
    // from 150 and a height of 28, (150 - 28 - 100) / 7 is 3.14, rounded up to 4: first is 128,
    // and that line shows from 150 to 156.
    const double first = phaseX + std::ceil((box.left() - height - phaseX) / kSpacing) * kSpacing;
    for (int way = 0; way < (hatch == Hatch::Crossed ? 2 : 1); ++way) {
        // Along a line, x - c runs with the distance from the top (falling) or the bottom (rising).
        for (double c = first; c <= box.right(); c += kSpacing) {
            // Cutting in x is enough: between c and c + height the line's y stays between the
            // box's top and bottom.
            const double x1 = qMax(c, box.left());
            const double x2 = qMin(c + height, box.right());
            if (x2 <= x1)
                continue;
            const bool rising = way == 0;
            const auto yAt = [&](double x) {
                return rising ? box.bottom() - (x - c) : box.top() + (x - c);
            };
            painter.drawLine(QPointF(x1, yAt(x1)), QPointF(x2, yAt(x2)));
        }
    }
    painter.restore();
}

void paintSwatch(QPainter &painter, const QRectF &box, int status)
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    // The blank is no status, so it leaves before bandOf is asked about it.
    if (status == kNotConnected) {
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        painter.restore();
        return;
    }
    const BandLook look = bandLook(Timeline::bandOf(status));
    painter.fillRect(box, look.fill);
    paintHatch(painter, box, look.hatch, look.hatchColour, box.left());
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.restore();
}

QColor markColour(MarkKind kind, const QPalette &palette)
{
    switch (kind) {
    case MarkKind::Lost:
    case MarkKind::Unanswered:
    case MarkKind::Retry:
        // The lighter red goes with window text that is exactly white; any other text colour gets
        // the darker one.
        return palette.color(QPalette::WindowText) == Qt::white ? QColor(0xef, 0x9a, 0x9a)
                                                                : QColor(0xb7, 0x1c, 0x1c);
    default:
        break;
    }
    return palette.color(QPalette::WindowText);
}

void paintGlyph(QPainter &painter, MarkKind kind, const QPointF &centre, const QPalette &palette)
{
    const QColor colour = markColour(kind, palette);
    // Half of kGlyph less one pixel, which is 5, leaves room for the pen's own width around the
    // shape.
    const double r = kGlyph / 2 - 1;
    const double x = centre.x();
    const double y = centre.y();
    painter.save();
    painter.setPen(QPen(colour, 1.5));
    // The filled shapes rely on this brush; the cases that want a bare outline clear it again.
    painter.setBrush(colour);
    switch (kind) {
    case MarkKind::Label: {
        QPainterPath triangle;
        triangle.moveTo(x, y - r);
        triangle.lineTo(x + r, y + r - 1);
        triangle.lineTo(x - r, y + r - 1);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        break;
    }
    case MarkKind::Command:
        painter.drawPolygon(
            QPolygonF{QPointF(x, y - r), QPointF(x + r, y), QPointF(x, y + r), QPointF(x - r, y)});
        break;
    case MarkKind::Unanswered:
        painter.setPen(QPen(colour, 2));
        painter.drawLine(QPointF(x - r + 1, y - r + 1), QPointF(x + r - 1, y + r - 1));
        painter.drawLine(QPointF(x - r + 1, y + r - 1), QPointF(x + r - 1, y - r + 1));
        break;
    case MarkKind::Retry: {
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, r, r);
        QFont small = painter.font();
        small.setBold(true);
        small.setPixelSize(int(kGlyph) - 3);
        painter.setFont(small);
        painter.drawText(QRectF(x - r, y - r, 2 * r, 2 * r), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case MarkKind::Lost:
    case MarkKind::Connected:
        // Flat caps keep the dashes at their own length, where square ones would stretch them into
        // the gaps.
        painter.setPen(
            QPen(colour, 2, kind == MarkKind::Lost ? Qt::DashLine : Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(x, y - kGlyph), QPointF(x, y + kGlyph));
        break;
    case MarkKind::Recording:
        painter.drawEllipse(centre, 3.5, 3.5);
        break;
    case MarkKind::Download:
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(x - r, y - r / 2, 2 * r, r));
        break;
    }
    painter.restore();
}

QString decadeText(int decade)
{
    // The unit changes at 0 and at 3, so the number stays short: -1 gives 10 to the 2nd, "100 µs",
    // and 4 gives 10 to the 1st, "10 s". Rounding takes out what pow may be off by. Below -3 the
    // number would round to 0 µs.
    if (decade < 0)
        return QStringLiteral("%1 µs").arg(qRound(std::pow(10.0, decade + 3)));
    if (decade < 3)
        return QStringLiteral("%1 ms").arg(qRound(std::pow(10.0, decade)));
    return QStringLiteral("%1 s").arg(qRound64(std::pow(10.0, decade - 3)));
}

} // namespace timelinelook
