#pragma once

#include "session/Timeline.h"

#include <QPalette>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

// Draws a timeline over a span of time: the status band (colour and pattern by class), the marks
// under it, a time axis in local time with ticks that suit the span, and the answer times with
// their median, 95th percentile and maximum over the span. The same drawing goes to the monitor,
// to a PNG and to an SVG.
class TimelinePainter
{
public:
    // The rows of a drawing of height h, top to bottom.
    struct Rows
    {
        QRectF band;
        QRectF marks;
        QRectF axis;
        QRectF answers;
    };

    TimelinePainter(const Timeline &timeline, qint64 fromMs, qint64 toMs);

    static Rows rowsOf(const QRectF &area);
    double xOf(qint64 ms, const QRectF &row) const;
    qint64 msAt(double x, const QRectF &row) const;
    // The mark drawn nearest to x in the marks row, within a few pixels.
    const Timeline::Mark *markAt(double x, const QRectF &row) const;

    // selectedMs: the time of the log entry shown selected, as a line across the rows.
    void paint(QPainter &painter, const QRectF &area, const QPalette &palette,
               std::optional<qint64> selectedMs = std::nullopt) const;

    // A span of ms between ticks that leaves at least minPixels between them.
    static qint64 tickStepMs(qint64 spanMs, double width, double minPixels = 90);
    // The tick's label for that step: hours and minutes, seconds, or milliseconds.
    static QString tickLabel(qint64 ms, qint64 stepMs);

private:
    void paintBand(QPainter &painter, const QRectF &row) const;
    void paintMarks(QPainter &painter, const QRectF &row, const QPalette &palette) const;
    void paintAxis(QPainter &painter, const QRectF &row, const QPalette &palette) const;
    void paintAnswers(QPainter &painter, const QRectF &row, const QPalette &palette) const;

    const Timeline &m_timeline;
    qint64 m_fromMs = 0;
    qint64 m_toMs = 1;
};

// The timeline from fromMs to toMs as a picture: FILE.png or FILE.svg by its name, on a light
// palette. False with the reason in *error.
bool exportTimeline(const Timeline &timeline, qint64 fromMs, qint64 toMs, const QString &path,
                    QString *error);
