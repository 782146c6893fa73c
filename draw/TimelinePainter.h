#pragma once

#include "draw/TextWidths.h"
#include "session/Timeline.h"

#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

// Draws a timeline over a span of time so that the picture explains itself, mailed alone: a title
// (port, unit under test, date and span with the time zone), the status band (colour and hatch by
// class, the status's words where they fit), the marks under it, a time axis in local time, the
// answer times on a log scale with their median, 95th percentile and maximum over the span, and a
// legend of all of it. The same drawing goes to the monitor, to a PNG and to an SVG; hatches are
// plain lines, so that any SVG renderer draws what the PNG shows.
class TimelinePainter
{
public:
    // The rows of a drawing, top to bottom. The rows over time share one horizontal scale and
    // start right of a gutter that names them.
    struct Rows
    {
        QRectF title;
        QRectF band;
        QRectF spans; // downloads, each a box with its words
        QRectF points; // labels, settings, questions, losses: one glyph each
        QRectF axis;
        QRectF answers;
        QRectF legend;
    };

    // text: widths measured by earlier paints in font, for a view that paints often.
    TimelinePainter(const Timeline &timeline, qint64 fromMs, qint64 toMs,
                    const QFont &font = QFont(), std::shared_ptr<TextWidths> text = {});

    // The drawing as exported, and where in the picture it goes.
    static TimelinePainter forExport(const Timeline &timeline, qint64 fromMs, qint64 toMs);
    static QRectF exportArea();

    Rows rowsOf(const QRectF &area) const;
    double xOf(qint64 ms, const QRectF &row) const;
    qint64 msAt(double x, const QRectF &row) const;
    // The mark drawn nearest to at, within a few pixels, in the lane at's height is in.
    const Timeline::Mark *markAt(const QPointF &at, const Rows &rows) const;
    // Where each point mark's glyph goes in the points row, in two lanes.
    std::vector<std::pair<const Timeline::Mark *, QPointF>> pointPlaces(const QRectF &row) const;
    // What the band's colour at ms means, in words: "Out of Labels from 10:00:02.000 to ...".
    QString runText(qint64 ms) const;

    struct Options
    {
        // The log entry shown selected, as a line across the rows.
        std::optional<qint64> selectedMs;
        // A view that keeps its legend drawn (it changes seldom, and its glyphs cost) leaves it
        // out.
        bool legend = true;
        // What needs painting, the rest being on the screen already (a view scrolled while
        // following); empty: everything.
        QRegion exposed;
    };
    void paint(QPainter &painter, const QRectF &area, const QPalette &palette) const;
    void paint(QPainter &painter, const QRectF &area, const QPalette &palette,
               const Options &options) const;
    void paintLegend(QPainter &painter, const QRectF &row, const QPalette &palette) const;

    // A span of ms between ticks that leaves at least minPixels between them.
    static qint64 tickStepMs(qint64 spanMs, double width, double minPixels = 90);
    // The tick's label for that step: hours and minutes, seconds, or milliseconds.
    static QString tickLabel(qint64 ms, qint64 stepMs);
    // "/dev/ttyUSB0 at 9600 baud · unit LT-042 · Wed 16 Dec 2026 10:00:00 to 10:04:33 UTC+01:00";
    // while following, the day alone: the axis tells the times, and the title stays as it is.
    QString title() const;
    // Nothing in the timeline: no span of time to name.
    bool isEmpty() const;
    void setFollowing(bool on) { m_following = on; }
    // What it measures its texts with, to lend to the next drawing in the same font.
    const std::shared_ptr<TextWidths> &textWidths() const { return m_text; }
    // The decades of answer time the answer panel spans, as powers of ten of a ms: at least three,
    // and all the answers in the span.
    std::pair<int, int> answerDecades() const;

    // One entry of the legend: a swatch of the band's look for a status, or a mark's glyph.
    struct LegendItem
    {
        int status = 0; // a status byte or printer::kNoReply, for a band swatch
        std::optional<Timeline::MarkKind> mark; // else a mark's glyph
        bool answer = false; // else the answer panel's stroke
        QString text;
    };
    // The statuses in the span, in the order they first show, then every kind of mark.
    std::vector<LegendItem> legend() const;

private:
    void paintTitle(QPainter &painter, const QRectF &row, const QPalette &palette) const;
    void paintBand(QPainter &painter, const QRectF &row, const QRegion &exposed) const;
    void paintMarks(QPainter &painter, const Rows &rows, const QPalette &palette,
                    const QRegion &exposed) const;
    void paintAxis(QPainter &painter, const QRectF &row, const QPalette &palette,
                   const QRegion &exposed) const;
    void paintAnswers(QPainter &painter, const QRectF &row, const QPalette &palette,
                      const QRegion &exposed) const;
    void paintGutter(QPainter &painter, const Rows &rows, const QPalette &palette) const;
    // Where an answer time of ms goes in the answer panel row, on its log scale.
    double answerY(double ms, const QRectF &row) const;
    // Room for the rows' names and the answer scale's, left of the rows over time.
    double gutterWidth() const;
    // Where each legend item goes in a row of width, left to right, then line by line.
    std::vector<QRectF> legendPlaces(const std::vector<LegendItem> &items, double width) const;

    const Timeline &m_timeline;
    qint64 m_fromMs = 0;
    qint64 m_toMs = 1;
    QFont m_font;
    std::shared_ptr<TextWidths> m_text;
    AnswerTimes m_times; // the answers in the span
    bool m_following = false;
    mutable std::optional<std::pair<QRectF, Rows>> m_rows; // the last area's rows
};

// The timeline from fromMs to toMs as a picture: FILE.png or FILE.svg by its name, on a light
// palette. False with the reason in *error.
bool exportTimeline(const Timeline &timeline, qint64 fromMs, qint64 toMs, const QString &path,
                    QString *error);
