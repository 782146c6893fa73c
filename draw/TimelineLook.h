#pragma once

#include "session/Timeline.h"

#include <QColor>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// How the timeline's parts look, for its painter and its legend: the band's colours and
// hatches, the swatches and the marks' glyphs.
namespace timelinelook {

inline constexpr double kGlyph = 12; // a point mark's size, and the room one needs
inline constexpr int kNotConnected = -2; // the band's blank, in the legend

// The status panel's colours, and a hatch each, so that no class is told by colour alone; a
// border in the text's colour keeps the light ones apart from a light background.
enum class Hatch { None, Rising, Crossed, Level };

struct BandLook
{
    QColor fill;
    Hatch hatch;
    QColor hatchColour;
    QColor text;
};

BandLook bandLook(Timeline::Band band);
// Hatch lines drawn one by one and cut to the box by hand: an SVG pattern or clip is what some
// renderers drop. The lines start at phaseX, the run's own left edge, wherever the box is cut
// from it, so that a run drawn in parts (scrolled) joins up.
void paintHatch(QPainter &painter, const QRectF &box, Hatch hatch, const QColor &colour,
                double phaseX);
// A status's box in the legend; kNotConnected for the band's blank.
void paintSwatch(QPainter &painter, const QRectF &box, int status);
QColor markColour(Timeline::MarkKind kind, const QPalette &palette);
// A point mark's glyph centred at centre, kGlyph high; a line for a connection and a loss.
void paintGlyph(QPainter &painter, Timeline::MarkKind kind, const QPointF &centre,
                const QPalette &palette);
// A power of ten of a ms, as the scale names it: "100 µs", "1 ms", "10 s".
QString decadeText(int decade);

} // namespace timelinelook
