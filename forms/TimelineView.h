#pragma once

#include "draw/TimelinePainter.h"
#include "session/Timeline.h"

#include <QPixmap>
#include <QWidget>

#include <vector>

class LineLog;
class QTimer;

// The session's line log over time, drawn: built from every entry the log keeps when it opens,
// then following the log as it grows, once a second. The wheel, + and - zoom around the
// pointer; dragging, the arrow keys and Home pan; "follow" keeps the newest at the right edge.
// Hovering tells the status and marks; clicking a mark announces its entry.
class TimelineView : public QWidget
{
    Q_OBJECT

public:
    explicit TimelineView(LineLog *log, QWidget *parent = nullptr);

    const Timeline &timeline() const { return m_timeline; }
    qint64 fromMs() const { return m_fromMs; }
    qint64 toMs() const { return m_fromMs + m_spanMs; }
    bool isFollowing() const { return m_follow; }
    void setFollowing(bool on);
    // Its drawings' texts as measured so far; none before the first drawing.
    const TextWidths *textWidths() const { return m_textWidths.get(); }
    // Shows span ms ending at endMs (following stops).
    void showSpan(qint64 endMs, qint64 spanMs);
    // The whole timeline.
    void showAll();
    // Zooms by factor (above 1: closer) around the time at x.
    void zoom(double factor, double x);
    // The entry selected in the log's rows: a line at its time, brought into view.
    void setSelectedSeq(qint64 seq);
    qint64 selectedSeq() const { return m_selectedSeq; }
    // Takes in what the log has added since the last look (also from the timer).
    void catchUp();
    // What its title says.
    QString title() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void markClicked(qint64 seq);
    void followingChanged(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void keepInBounds();
    QRectF drawingArea() const;
    // The drawing of what the view shows now, in its font.
    TimelinePainter currentDrawing() const;
    // Following: to the span starting at fromMs, by scrolling what is drawn where that will do.
    void followTo(qint64 fromMs);
    // All that decides what the view looks like but the time it starts at.
    QString drawnKey(const TimelinePainter &drawing, const TimelinePainter::Rows &rows) const;
    // What the legend shows: its items.
    static QString legendKey(const TimelinePainter &drawing);
    // What of the timeline lies within a glyph of the span shown, in a few numbers: the runs,
    // answers and marks there, where they start and end, the title's words. The same numbers
    // draw the same picture; the timeline only grows at its end and loses its start.
    std::vector<qint64> shownContent() const;

    LineLog *m_log = nullptr;
    Timeline m_timeline;
    QTimer *m_batch = nullptr;
    qint64 m_next = 0; // the log's next entry to take in
    bool m_cleared = false; // the log was cleared since the last look
    bool m_newSpan = false; // cleared, and nothing taken in since
    qint64 m_fromMs = 0;
    qint64 m_spanMs = 60'000;
    bool m_follow = true;
    qint64 m_selectedSeq = -1;
    std::optional<QPointF> m_pressedAt;
    qint64 m_pressedFromMs = 0;
    bool m_dragged = false;
    // The legend as last drawn, and what it showed: drawn again only when that changes.
    QPixmap m_legend;
    QString m_legendKey;
    // What the whole picture on the screen was drawn from, but its start; and how far the
    // scrolled picture lies from the times, in pixels.
    QString m_drawnKey;
    double m_driftPx = 0;
    // The rows of the last paint, where following scrolls.
    std::optional<TimelinePainter::Rows> m_paintedRows;
    // shownContent() as last painted whole.
    std::vector<qint64> m_paintedContent;
    // The texts of its drawings measured, kept from paint to paint.
    mutable std::shared_ptr<TextWidths> m_textWidths;
};
