#include "forms/TimelineView.h"

#include "draw/TimelineLook.h"
#include "draw/TimelinePainter.h"
#include "session/LineLog.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kBatchMs
    = 1000; // the view follows the log once a second: drawing costs more than the rows
// Zooming in stops here, which also keeps the divisions by m_spanMs away from zero.
constexpr qint64 kShortestSpanMs = 20;
constexpr double kWheelStep = 1.25;
constexpr int kDragPixels = 4; // a press that moves less is a click

// Of items in the order of time, those that reach into from..to: the first that ends there or
// later, up to the first that starts after it.
template<typename Items, typename StartOf, typename EndOf>
auto reachingInto(const Items &items, qint64 from, qint64 to, StartOf startOf, EndOf endOf)
{
    const auto first = std::partition_point(items.begin(), items.end(),
                                            [&](const auto &item) { return endOf(item) < from; });
    const auto end = std::partition_point(first, items.end(),
                                          [&](const auto &item) { return startOf(item) <= to; });
    return std::pair(first, end);
}

} // namespace

TimelineView::TimelineView(LineLog *log, QWidget *parent)
    : QWidget(parent)
    , m_log(log)
    , m_batch(new QTimer(this))
{
    setObjectName(QStringLiteral("timelineView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumHeight(240); // the title, the rows over time, a short answer panel, the legend
    // It paints every pixel of its own: nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Timeline"));
    setAccessibleDescription(tr("The printer's status, what was sent and its answer times over "
                                "time; the wheel zooms, dragging pans, Home shows all"));
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &TimelineView::catchUp);
    // A running timer is left alone: restarting it at each entry would put the update off for as
    // long as entries kept coming faster than the interval.
    const auto later = [this] {
        if (!m_batch->isActive())
            m_batch->start();
    };
    connect(m_log, &LineLog::appended, this, later);
    connect(m_log, &LineLog::droppedChanged, this, [this, later](qint64 dropped) {
        // Stays set until catchUp takes it, even if entries are dropped again before the timer
        // fires.
        m_cleared = m_cleared || dropped == 0; // only clear() starts the count again
        later();
    });
    // The order matters: showAll needs the entries catchUp takes in, and it switches following
    // off, so m_follow is set last. Setting it directly leaves the window where showAll put it
    // until the next catch-up.
    catchUp();
    showAll();
    m_follow = true;
}

QSize TimelineView::sizeHint() const
{
    return {800, 300};
}

void TimelineView::catchUp()
{
    // Cleared, or dropped past what was taken in: start again from what the log keeps.
    const bool cleared = std::exchange(m_cleared, false);
    if (cleared || m_next < m_log->firstSeq()) {
        m_timeline.clear();
        m_next = m_log->firstSeq();
    }
    // Cleared: what was before is gone from the view too, whatever Follow says; the new span
    // starts at the first entry after it.
    m_newSpan = m_newSpan || cleared;
    for (; m_next < m_log->endSeq(); ++m_next)
        m_timeline.add(m_log->facts(m_next));
    if (m_log->size() > 0)
        m_timeline.trimBefore(m_timeline.msOf(m_log->facts(m_log->firstSeq())));
    const bool newSpan = m_newSpan && m_timeline.startMs() != 0;
    if (m_timeline.startMs() != 0)
        m_newSpan = false;
    if (m_follow && !cleared) {
        followTo(m_timeline.endMs() - m_spanMs);
        return;
    }
    if (m_follow)
        m_fromMs = m_timeline.endMs() - m_spanMs;
    else if (newSpan)
        m_fromMs = m_timeline.startMs();
    // Still, the view is painted again only when what it shows changed: a steady printer's
    // entries past its right edge cost it nothing.
    if (cleared || shownContent() != m_paintedContent)
        update();
}

std::vector<qint64> TimelineView::shownContent() const
{
    // A glyph's width either side, and what decides the lanes of the glyphs near the left edge.
    const qint64 marginMs
        = qint64(2 * timelinelook::kGlyph * double(m_spanMs) / qMax(1, width())) + 1;
    const qint64 from = m_fromMs - marginMs - m_spanMs / 100;
    const qint64 to = toMs() + marginMs;
    std::vector<qint64> content{m_fromMs,
                                m_spanMs,
                                width(),
                                height(),
                                qBound(from, m_timeline.startMs(), to),
                                qBound(from, m_timeline.endMs(), to),
                                m_timeline.baud(),
                                qint64(qHash(m_timeline.device())),
                                qint64(qHash(m_timeline.unit()))};
    // Runs follow one another: those that reach into the span, where the first starts and the
    // last ends there.
    const auto [firstRun, endRun] = reachingInto(
        m_timeline.runs(), from, to, [](const Timeline::Run &r) { return r.startMs; },
        [](const Timeline::Run &r) { return r.endMs; });
    content.push_back(endRun - firstRun);
    if (firstRun != endRun)
        content.insert(content.end(),
                       {qMax(from, firstRun->startMs), firstRun->status,
                        qMin(to, std::prev(endRun)->endMs), std::prev(endRun)->status});
    const auto atOf = [](const auto &item) {
        return item.atMs;
    };
    const auto [firstAnswer, endAnswer] = reachingInto(m_timeline.answers(), from, to, atOf, atOf);
    content.push_back(endAnswer - firstAnswer);
    if (firstAnswer != endAnswer)
        content.insert(content.end(),
                       {firstAnswer->atMs, std::prev(endAnswer)->atMs,
                        qint64(std::prev(endAnswer)->ms * 1000)});
    // Point marks by their number and their ends; downloads, boxes with words that may have
    // begun long before the span, each.
    const std::deque<Timeline::Mark> &marks = m_timeline.marks();
    const auto [firstMark, endMark] = reachingInto(marks, from, to, atOf, atOf);
    content.push_back(endMark - firstMark);
    if (firstMark != endMark)
        content.insert(
            content.end(),
            {firstMark->atMs, std::prev(endMark)->atMs, qint64(std::prev(endMark)->kind)});
    for (auto mark = marks.begin(); mark != endMark; ++mark)
        if (mark->kind == Timeline::MarkKind::Download && mark->endMs >= from)
            content.insert(content.end(), {mark->atMs, mark->endMs, qint64(qHash(mark->text))});
    return content;
}

QString TimelineView::title() const
{
    return currentDrawing().title();
}

void TimelineView::followTo(qint64 fromMs)
{
    // Only time moved: what is drawn scrolls, and the new columns are painted with what reaches
    // into them, the words at the left edge, the downloads' row and the figures. The scrolled
    // picture drifted half a pixel from the times: drawn again whole. Whether anything else
    // changed is for the paint to find (it draws the whole then): laying out a drawing to learn
    // it here cost as much as painting what moved.
    const qint64 before = std::exchange(m_fromMs, fromMs);
    if (!isVisible())
        return; // drawn whole when shown
    if (!m_paintedRows) {
        update();
        return;
    }
    const TimelinePainter::Rows rows = *m_paintedRows;
    const double perMs = rows.band.width() / double(m_spanMs);
    const int dx = int(double(fromMs - before) * perMs);
    if (dx < 0 || dx > rows.band.width() / 4) {
        update();
        return;
    }
    const qint64 movedMs = dx == 0 ? 0 : qRound64(dx / perMs);
    m_fromMs = before + movedMs;
    m_driftPx += double(movedMs) * perMs - dx;
    if (std::abs(m_driftPx) > 0.5) {
        m_fromMs = fromMs;
        update();
        return;
    }
    // Whole columns of the rows over time, none of the gutter's.
    const int left = int(std::ceil(rows.band.left()));
    const QRect moving(left, int(rows.band.top()), int(rows.band.right()) - left,
                       int(rows.answers.bottom() - rows.band.top()) + 1);
    if (dx > 0)
        scroll(-dx, 0, moving);
    constexpr int kWordsRoom = 120; // a status's words, an axis label, a glyph
    const int reach = qMin(dx + kWordsRoom, moving.width());
    update(QRect(moving.right() + 1 - reach, moving.top(), reach, moving.height()));
    update(QRect(moving.left(), moving.top(), qMin(kWordsRoom, moving.width()),
                 int(rows.axis.bottom() - rows.band.top()) + 1));
    update(rows.spans.toAlignedRect());
    update(QRectF(rows.answers.left(), rows.answers.top(), rows.answers.width(),
                  QFontMetricsF(font()).height() + 4)
               .toAlignedRect());
}

// What the picture depends on besides the passing of time. m_fromMs is not in it, because followTo
// makes up for that by scrolling. Anything new that changes the drawing must be added, or old and
// new states would stand side by side after a scroll.
QString TimelineView::drawnKey(const TimelinePainter &drawing,
                               const TimelinePainter::Rows &rows) const
{
    QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8;")
                      .arg(width())
                      .arg(height())
                      .arg(devicePixelRatioF())
                      .arg(palette().cacheKey())
                      .arg(m_spanMs)
                      .arg(rows.band.left())
                      .arg(hasFocus())
                      .arg(m_selectedSeq);
    const auto [low, high] = drawing.answerDecades();
    return key + QStringLiteral("%1 %2 %3;").arg(low).arg(high).arg(drawing.title())
        + legendKey(drawing);
}

QString TimelineView::legendKey(const TimelinePainter &drawing)
{
    QString key;
    for (const TimelinePainter::LegendItem &item : drawing.legend())
        key += QStringLiteral("%1 %2;").arg(item.status).arg(item.text);
    return key;
}

void TimelineView::setFollowing(bool on)
{
    // Leaving early keeps followingChanged to real changes, so a button that is set from the
    // signal and calls back here does not loop.
    if (m_follow == on)
        return;
    m_follow = on;
    if (on)
        m_fromMs = m_timeline.endMs() - m_spanMs;
    update(); // the title says whether it follows
    Q_EMIT followingChanged(on);
}

void TimelineView::showSpan(qint64 endMs, qint64 spanMs)
{
    m_spanMs = qMax(spanMs, kShortestSpanMs);
    m_fromMs = endMs - m_spanMs;
    setFollowing(false);
    // setFollowing repaints only on a change, but the window has moved in either case.
    update();
}

void TimelineView::showAll()
{
    // With 3 s of entries the window still spans 10 s from the first one, leaving 7 s empty at the
    // right.
    const qint64 span = qMax<qint64>(m_timeline.endMs() - m_timeline.startMs(), 10'000);
    showSpan(m_timeline.startMs() + span, span);
}

void TimelineView::zoom(double factor, double x)
{
    const TimelinePainter drawing = currentDrawing();
    const QRectF area = drawing.rowsOf(drawingArea()).band;
    const qint64 pinned = drawing.msAt(x, area);
    const qint64 span = qMax(qint64(double(m_spanMs) / factor), kShortestSpanMs);
    // The time under the pointer stays under it.
    const double share = (x - area.left()) / area.width();
    m_spanMs = span;
    if (m_follow) {
        m_fromMs = m_timeline.endMs() - m_spanMs;
    } else {
        m_fromMs = pinned - qint64(share * double(span));
    }
    update();
}

void TimelineView::setSelectedSeq(qint64 seq)
{
    m_selectedSeq = seq;
    const LineLog::Entry entry = m_log->facts(seq);
    if (entry.seq >= 0) {
        const qint64 ms = m_timeline.msOf(entry);
        if (ms < m_fromMs || ms > toMs()) {
            m_fromMs = ms - m_spanMs / 2;
            setFollowing(false);
        }
    }
    update();
}

TimelinePainter TimelineView::currentDrawing() const
{
    TimelinePainter drawing(m_timeline, m_fromMs, toMs(), font(), m_textWidths);
    if (m_textWidths != drawing.textWidths())
        m_textWidths = drawing.textWidths(); // a font of its own, or the first paint
    drawing.setFollowing(m_follow);
    return drawing;
}

QRectF TimelineView::drawingArea() const
{
    return QRectF(rect()).adjusted(4, 4, -4, -4);
}

void TimelineView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const TimelinePainter drawing = currentDrawing();
    const QRectF area = drawingArea();
    const TimelinePainter::Rows rows = drawing.rowsOf(area);
    m_paintedRows = rows;
    // A part painted over a picture of another state would not match it: the whole, soon.
    const QString key = drawnKey(drawing, rows);
    const bool whole = (QRegion(rect()) - event->region()).isEmpty();
    if (whole) {
        m_drawnKey = key;
        m_driftPx = 0;
        m_paintedContent = shownContent();
    } else if (key != m_drawnKey)
        update();
    TimelinePainter::Options options;
    options.legend = false;
    if (m_selectedSeq >= 0) {
        const LineLog::Entry entry = m_log->facts(m_selectedSeq);
        if (entry.seq >= 0)
            options.selectedMs = m_timeline.msOf(entry);
    }
    if (whole)
        painter.fillRect(rect(), palette().color(QPalette::Window));
    else
        options.exposed = event->region();
    drawing.paint(painter, area, palette(), options);
    if (event->region().intersects(rows.legend.toAlignedRect())) {
        // Its glyphs cost, and it seldom changes: kept drawn.
        const QString items = legendKey(drawing);
        if (items != m_legendKey
            || m_legend.size() != (rows.legend.size() * devicePixelRatioF()).toSize()) {
            m_legend = QPixmap((rows.legend.size() * devicePixelRatioF()).toSize());
            m_legend.setDevicePixelRatio(devicePixelRatioF());
            m_legend.fill(palette().color(QPalette::Base));
            QPainter legend(&m_legend);
            drawing.paintLegend(legend, QRectF(QPointF(0, 0), rows.legend.size()), palette());
            m_legendKey = items;
        }
        painter.drawPixmap(rows.legend.topLeft(), m_legend);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TimelineView::wheelEvent(QWheelEvent *event)
{
    // A wheel notch is 120 units. Finer wheels send less: 60 gives half a notch, and two of those
    // zoom exactly as far as one whole notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        zoom(std::pow(kWheelStep, notches), event->position().x());
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressedAt = event->position();
    // Dragging is reckoned from the press and not from the last move, so rounding does not add up
    // along the way.
    m_pressedFromMs = m_fromMs;
    m_dragged = false;
}

void TimelineView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressedAt)
        return;
    const double dx = event->position().x() - m_pressedAt->x();
    // Once past the threshold the press stays a drag, even if the pointer returns to where it
    // began.
    if (!m_dragged && std::abs(dx) < kDragPixels)
        return;
    m_dragged = true;
    setFollowing(false);
    // Dragging right shows earlier times: 80 of 800 pixels at a span of 60000 ms goes back 6000
    // ms.
    m_fromMs = m_pressedFromMs
        - qint64(dx * double(m_spanMs) / currentDrawing().rowsOf(drawingArea()).band.width());
    update();
}

void TimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressedAt || event->button() != Qt::LeftButton)
        return;
    // Ends the press for a drag and a click alike; otherwise later moves without a button would
    // pan.
    m_pressedAt.reset();
    if (m_dragged)
        return;
    const TimelinePainter drawing = currentDrawing();
    if (const Timeline::Mark *mark
        = drawing.markAt(event->position(), drawing.rowsOf(drawingArea()))) {
        m_selectedSeq = mark->seq;
        update();
        Q_EMIT markClicked(mark->seq);
    }
}

void TimelineView::keyPressEvent(QKeyEvent *event)
{
    const double middle = currentDrawing().rowsOf(drawingArea()).band.center().x();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(2, middle);
        break;
    case Qt::Key_Minus:
        zoom(0.5, middle);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        setFollowing(false);
        m_fromMs += (event->key() == Qt::Key_Left ? -1 : 1) * m_spanMs / 10;
        update();
        break;
    case Qt::Key_Home:
        showAll();
        break;
    case Qt::Key_End:
    case Qt::Key_F:
        setFollowing(true);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returns before accept, so that a key not used here can still reach the parent widget.
        return;
    }
    event->accept();
}

bool TimelineView::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const TimelinePainter drawing = currentDrawing();
    const TimelinePainter::Rows rows = drawing.rowsOf(drawingArea());
    QString text;
    if (const Timeline::Mark *mark = drawing.markAt(help->pos(), rows)) {
        text = QStringLiteral("%1  %2").arg(
            QDateTime::fromMSecsSinceEpoch(m_timeline.wallMsAt(mark->atMs))
                .toString(QStringLiteral("HH:mm:ss.zzz")),
            mark->text);
    } else if (rows.band.contains(help->pos())) {
        text = drawing.runText(drawing.msAt(help->pos().x(), rows.band));
    }
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}
