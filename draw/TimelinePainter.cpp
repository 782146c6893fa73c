/*
 * Draws a span of a session's timeline as stacked rows sharing one time axis, and finds the mark
 * under a point. An area is split into rows once and remembered; painting and pointing both take
 * their geometry from those rows and from the same linear mapping between milliseconds and x, so
 * what is drawn is what can be hit. Times stay in the timeline's own milliseconds and become
 * wall-clock times only for words and for placing round ticks. The scale of the answer panel comes
 * from the answer times gathered at construction, and it also sets the gutter's width, hence the
 * left edge of every row over time. Text goes through a cache that can be shared between painters
 * of the same font.
 */
#include "draw/TimelinePainter.h"

#include "draw/TimelineLook.h"
#include "printer/Protocol.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using MarkKind = Timeline::MarkKind;
using namespace timelinelook;

constexpr double kBandHeight = 28;
// With a 12 pixel glyph this is 28 pixels: two lanes of 12, and 4 pixels shared out around and
// between them.
constexpr double kPointsHeight = 2 * kGlyph + 4; // two lanes, so that marks side by side both show
constexpr double kMarkReach = 6; // pixels around a mark that still hit it
constexpr double kSwatch = 18;

// Whether a part at rect needs painting: everything does when nothing in particular is exposed.
bool exposes(const QRegion &exposed, const QRectF &rect)
{
    // The rect is widened to whole pixels before the test, so a part that covers only a fraction
    // of an exposed pixel is still painted.
    return exposed.isEmpty() || exposed.intersects(rect.toAlignedRect());
}

// A vertical line through the point lanes rather than a glyph in one.
bool isLine(MarkKind kind)
{
    // These two are hit by horizontal distance alone and take no lane, so they never push a glyph
    // into the second one.
    return kind == MarkKind::Lost || kind == MarkKind::Connected;
}

// The names of the rows over time, in the gutter left of them.
const std::array<const char *, 4> kRowNames{"status", "downloads", "marks", "local time"};

} // namespace

// The span is at least 1 ms long, since the mappings between time and x divide by it or by a width
// derived from the same row. A cache handed in is used only if its font equals this one; otherwise
// its widths would not match what is drawn, and a new one is made.
TimelinePainter::TimelinePainter(const Timeline &timeline, qint64 fromMs, qint64 toMs,
                                 const QFont &font, std::shared_ptr<TextWidths> text)
    : m_timeline(timeline)
    , m_fromMs(fromMs)
    , m_toMs(qMax(toMs, fromMs + 1))
    , m_font(font)
    , m_text(text && text->font() == font ? std::move(text) : std::make_shared<TextWidths>(font))
    , m_times(timeline.answerTimesBetween(m_fromMs, m_toMs))
{ }

// Rows are stacked from the top, the legend is fixed to the bottom and the answer panel takes what
// lies between. With a line height of 16 and an area starting at 0, the title ends at 22, the band
// runs from 22 to 50, the downloads from 52 to 74, the marks to 102 and the axis to 126, so the
// answers start at 130.
TimelinePainter::Rows TimelinePainter::rowsOf(const QRectF &area) const
{
    // Asked for again and again while painting and pointing; the legend's layout costs.
    if (m_rows && m_rows->first == area)
        return m_rows->second;
    const double line = m_text->height();
    Rows rows;
    rows.title = QRectF(area.left(), area.top(), area.width(), line + 6);
    const double gutter = gutterWidth();
    const double left = area.left() + gutter;
    // At least 10 pixels wide however narrow the area is: a width of zero or less would break the
    // division that turns an x back into a time.
    const double width = qMax(10.0, area.width() - gutter);
    rows.band = QRectF(left, rows.title.bottom(), width, kBandHeight);
    rows.spans = QRectF(left, rows.band.bottom() + 2, width, line + 6);
    rows.points = QRectF(left, rows.spans.bottom(), width, kPointsHeight);
    rows.axis = QRectF(left, rows.points.bottom(), width, line + 8);
    double legendHeight = 0;
    for (const QRectF &place : legendPlaces(legend(), area.width()))
        legendHeight = qMax(legendHeight, place.bottom());
    rows.legend = QRectF(area.left(), area.bottom() - legendHeight, area.width(), legendHeight);
    const double top = rows.axis.bottom() + 4;
    // The panel keeps three lines of height even when the legend leaves less, so in a very low
    // area it reaches down into the legend's place rather than turning inside out.
    rows.answers = QRectF(left, top, width, qMax(3 * line, rows.legend.top() - 4 - top));
    // Only the latest area is remembered; asking for another one replaces it.
    m_rows.emplace(area, rows);
    return rows;
}

double TimelinePainter::xOf(qint64 ms, const QRectF &row) const
{
    // The start is subtracted as an integer before going to double, so large millisecond values
    // lose no precision. With a span from 0 to 10000 ms on a row 500 wide starting at 100, 2500 ms
    // lies at 225. A time outside the span gives an x outside the row: callers clip or clamp it
    // themselves.
    return row.left() + double(ms - m_fromMs) * row.width() / double(m_toMs - m_fromMs);
}

qint64 TimelinePainter::msAt(double x, const QRectF &row) const
{
    // The inverse of the mapping above, rounded to the nearest millisecond: 225 on that same row
    // gives 2500 back. It does not hold the result within the span.
    return m_fromMs
        + qint64(std::llround((x - row.left()) * double(m_toMs - m_fromMs) / row.width()));
}

// Only the downloads row and the marks row can be hit; elsewhere, or with nothing within reach,
// the result is null. The pointer leads into the timeline's own list of marks, so it is good only
// as long as that element stays where it is.
const Timeline::Mark *TimelinePainter::markAt(const QPointF &at, const Rows &rows) const
{
    const Timeline::Mark *nearest = nullptr;
    double distance = kMarkReach;
    const auto consider = [&](const Timeline::Mark &mark, double away) {
        // The reach shrinks to the best distance so far. A tie goes to the later mark, which is
        // also the one painted on top.
        if (away <= distance) {
            distance = away;
            nearest = &mark;
        }
    };
    if (rows.spans.contains(at)) {
        for (const Timeline::Mark &mark : m_timeline.marks()) {
            if (mark.kind != MarkKind::Download)
                continue;
            const double from = xOf(mark.atMs, rows.spans);
            // The same minimum of 2 pixels as in painting, so a very short download can be hit
            // where it is seen. Inside the box the distance is zero; beside it, it is counted from
            // the nearer end.
            const double to = qMax(xOf(mark.endMs, rows.spans), from + 2);
            consider(mark, at.x() < from ? from - at.x() : at.x() > to ? at.x() - to : 0);
        }
    } else if (rows.points.contains(at)) {
        for (const auto &[mark, centre] : pointPlaces(rows.points))
            consider(*mark,
                     isLine(mark->kind) ? std::abs(at.x() - centre.x())
                                        : QLineF(at, centre).length());
    }
    return nearest;
}

std::vector<std::pair<const Timeline::Mark *, QPointF>> TimelinePainter::pointPlaces(
    const QRectF &row) const
{
    std::vector<std::pair<const Timeline::Mark *, QPointF>> places;
    // For a row starting at 0 the lane centres lie at 7 and 21, so the 12 pixel glyphs cover 1 to
    // 13 and 15 to 27 and never touch.
    const std::array<double, 2> lanes{row.top() + kGlyph / 2 + 1, row.top() + 1.5 * kGlyph + 3};
    // Far enough to the left that the first glyph in either lane always fits.
    std::array<double, 2> lastX{-1e9, -1e9};
    std::array<MarkKind, 2> lastKind{MarkKind::Label, MarkKind::Label};
    const std::deque<Timeline::Mark> &marks = m_timeline.marks();
    // The binary search relies on the marks being ordered by their start. It begins a hundredth of
    // the span before the left edge, 100 ms for a span of 10 s, so that a glyph centred just
    // outside still shows the part that reaches in and still counts when lanes are given out.
    const auto from
        = std::lower_bound(marks.cbegin(), marks.cend(), m_fromMs - (m_toMs - m_fromMs) / 100,
                           [](const Timeline::Mark &mark, qint64 ms) { return mark.atMs < ms; });
    for (auto it = from; it != marks.cend() && it->atMs <= m_toMs; ++it) {
        if (it->kind == MarkKind::Download)
            continue;
        const double x = xOf(it->atMs, row);
        if (isLine(it->kind)) {
            places.emplace_back(&*it, QPointF(x, row.center().y()));
            continue;
        }
        // A glyph too near the last one of another kind takes the second lane: the ✕ of a
        // label never answered is not hidden by the label's ▲. A burst of one kind overlaps.
        const auto fits = [&](size_t lane) {
            return x - lastX[lane] >= kGlyph || lastKind[lane] == it->kind;
        };
        // The first lane is preferred, and is also the fallback when neither has room. A label at
        // x 100 takes the first lane, an unanswered mark at 105 the second; a retry at 108 is too
        // near both and goes over the label in the first.
        const size_t lane = fits(0) || !fits(1) ? 0 : 1;
        lastX[lane] = x;
        lastKind[lane] = it->kind;
        places.emplace_back(&*it, QPointF(x, lanes[lane]));
    }
    return places;
}

QString TimelinePainter::runText(qint64 ms) const
{
    // A time that no run covers gives an empty text.
    const auto run = m_timeline.runAt(ms);
    if (!run)
        return {};
    const QString format = QStringLiteral("HH:mm:ss.zzz");
    return QStringLiteral("%1 from %2 to %3")
        .arg(printer::statusWords(run->status),
             QDateTime::fromMSecsSinceEpoch(m_timeline.wallMsAt(run->startMs)).toString(format),
             QDateTime::fromMSecsSinceEpoch(m_timeline.wallMsAt(run->endMs)).toString(format));
}

// Takes the first step of the ladder whose ticks lie at least minPixels apart, so the ladder must
// stay in ascending order. For a span of 60000 ms on 800 pixels and a minimum of 90, 5 s gives
// about 67 pixels and is passed over, while 10 s gives 133 and is taken.
qint64 TimelinePainter::tickStepMs(qint64 spanMs, double width, double minPixels)
{
    static constexpr std::array<qint64, 30> kSteps{
        1,          2,          5,          10,          20,          50,
        100,        200,        500,        1000,        2000,        5000,
        10'000,     15'000,     30'000,     60'000,      120'000,     300'000,
        600'000,    900'000,    1'800'000,  3'600'000,   7'200'000,   10'800'000,
        21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000, 2'419'200'000};
    for (const qint64 step : kSteps)
        if (double(step) * width / double(qMax<qint64>(spanMs, 1)) >= minPixels)
            return step;
    // Past the end of the ladder, 28 days, the ticks may come closer together than asked; the axis
    // then drops the labels that would collide.
    return kSteps.back();
}

// The label is as fine as the step needs for neighbouring ticks to read differently: a 500 ms step
// shows milliseconds, a 12 hour step hours and minutes, and from one day on only the date. The
// time passed in is wall-clock time, not the timeline's own.
QString TimelinePainter::tickLabel(qint64 ms, qint64 stepMs)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    if (stepMs < 1000)
        return time.toString(QStringLiteral("HH:mm:ss.zzz"));
    if (stepMs < 60'000)
        return time.toString(QStringLiteral("HH:mm:ss"));
    if (stepMs < 86'400'000)
        return time.toString(QStringLiteral("HH:mm"));
    return time.toString(QStringLiteral("ddd d MMM"));
}

bool TimelinePainter::isEmpty() const
{
    // Both ends at zero is taken to mean that nothing was recorded; the title and the axis then
    // name no time at all.
    return m_timeline.startMs() == 0 && m_timeline.endMs() == 0;
}

QString TimelinePainter::title() const
{
    QStringList parts;
    if (!m_timeline.device().isEmpty())
        parts.append(
            m_timeline.baud() > 0
                ? QStringLiteral("%1 at %2 baud").arg(m_timeline.device()).arg(m_timeline.baud())
                : m_timeline.device());
    if (!m_timeline.unit().isEmpty())
        parts.append(QStringLiteral("unit %1").arg(m_timeline.unit()));
    // Nothing to span: any day named would be the clock's epoch's.
    if (isEmpty()) {
        parts.append(QStringLiteral("nothing on the line yet"));
        return parts.join(QStringLiteral(" · "));
    }
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(m_timeline.wallMsAt(m_fromMs));
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(m_timeline.wallMsAt(m_toMs));
    // Under 10 s, whole seconds could make both ends of the span read nearly or exactly alike, so
    // milliseconds are added.
    const QString clock
        = m_toMs - m_fromMs < 10'000 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
    const QString day = QStringLiteral("ddd d MMM yyyy ");
    // Hours and minutes are taken from the absolute offset and the sign is put in front, because
    // dividing a negative offset would give signed parts. An offset of -12600 seconds becomes
    // UTC-03:30.
    const auto zone = [](const QDateTime &time) {
        const int offset = time.offsetFromUtc();
        return QStringLiteral("UTC%1%2:%3")
            .arg(QLatin1Char(offset < 0 ? '-' : '+'))
            .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
            .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    };
    // While following, only the day and the offset of the right edge are named, so the title does
    // not change with each paint as the span moves on.
    if (m_following) {
        parts.append(QStringLiteral("%1, following, local time %2")
                         .arg(to.toString(day.trimmed()), zone(to)));
        return parts.join(QStringLiteral(" · "));
    }
    // Across midnight both days are named; across a clock change both offsets.
    QString span = from.toString(day + clock) + QStringLiteral(" to ")
        + to.toString(from.date() == to.date() ? clock : day + clock);
    span += from.offsetFromUtc() == to.offsetFromUtc()
        ? QStringLiteral(" %1").arg(zone(from))
        : QStringLiteral(" (%1 to %2)").arg(zone(from), zone(to));
    parts.append(span);
    return parts.join(QStringLiteral(" · "));
}

// The powers of ten, in ms, that bound the answer scale: the least answer rounded down and the
// greatest rounded up, at least three decades apart. Answers from 0.4 to 35 ms give -1 to 2, which
// is 0.1 to 100 ms. With no answers the scale is -1 to 2 as well.
std::pair<int, int> TimelinePainter::answerDecades() const
{
    const AnswerTimes &times = m_times;
    // A µs is as fine as the line's timing goes; answers under it sit on the floor.
    int low
        = times.minMs() ? qMax(-3, int(std::floor(std::log10(qMax(*times.minMs(), 1e-3))))) : -1;
    int high
        = times.maxMs() ? qMax(low + 1, int(std::ceil(std::log10(qMax(*times.maxMs(), 1e-3))))) : 2;
    // A narrow range grows downwards to 0.1 ms first and only then upwards. Answers from 20 to 30
    // ms start as 1 to 2 and end as -1 to 2; answers from 0.02 to 0.05 ms start as -2 to -1 and
    // end as -2 to 1.
    while (high - low < 3) {
        if (low > -1)
            --low;
        else
            ++high;
    }
    return {low, high};
}

// Statuses are listed only if a run with them touches the span, in the order they first appear,
// while the marks are listed whether or not any is in view. So the legend's height, and with it
// the answer panel's, can differ from one span to another.
std::vector<TimelinePainter::LegendItem> TimelinePainter::legend() const
{
    std::vector<LegendItem> items;
    for (const Timeline::Run &run : m_timeline.runs()) {
        if (run.endMs < m_fromMs || run.startMs > m_toMs)
            continue;
        const QString words = printer::statusWords(run.status);
        // Two runs share an entry only if both their words and their band agree; the same words in
        // another band look different on the band and need a swatch of their own.
        const bool known = std::any_of(items.cbegin(), items.cend(), [&](const LegendItem &item) {
            return item.text == words
                && Timeline::bandOf(item.status) == Timeline::bandOf(run.status);
        });
        if (!known)
            items.push_back({run.status, std::nullopt, false, words});
    }
    items.push_back({kNotConnected, std::nullopt, false, QStringLiteral("not connected")});
    const std::array<std::pair<MarkKind, const char *>, 8> kMarks{{
        {MarkKind::Label, "label printed"},
        {MarkKind::Command, "setting or bytes of your own"},
        {MarkKind::Unanswered, "unanswered"},
        {MarkKind::Retry, "Retry or Cancel asked"},
        {MarkKind::Download, "download"},
        {MarkKind::Connected, "connected"},
        {MarkKind::Lost, "port lost"},
        {MarkKind::Recording, "recording started or ended"},
    }};
    for (const auto &[kind, text] : kMarks)
        items.push_back({0, kind, false, QString::fromLatin1(text)});
    items.push_back({0, std::nullopt, true, QStringLiteral("answer times")});
    return items;
}

// Places are relative to the legend's own corner, one for each item in the same order. Both the
// row layout and the legend's painting call this, and they must pass the same width, or the lines
// painted would not fit the height reserved for them.
std::vector<QRectF> TimelinePainter::legendPlaces(const std::vector<LegendItem> &items,
                                                  double width) const
{
    TextWidths &widths = *m_text;
    const double line = widths.height() + 6;
    std::vector<QRectF> places;
    double x = 0;
    double y = 0;
    for (const LegendItem &item : items) {
        const double itemWidth = kSwatch + 5 + widths.width(item.text);
        // An item wider than the whole legend still gets placed, since one at the start of a line
        // never wraps. With a width of 300 and items 120 wide, the first two stand at 0 and 136,
        // and the third, which would start at 272, opens a new line.
        if (x > 0 && x + itemWidth > width) {
            x = 0;
            y += line;
        }
        places.emplace_back(x, y, itemWidth, line);
        x += itemWidth + 16;
    }
    return places;
}

void TimelinePainter::paint(QPainter &painter, const QRectF &area, const QPalette &palette) const
{
    paint(painter, area, palette, Options());
}

// The background goes first, then the title and the gutter, then the rows over time, with the
// selection line over them and the legend last. An empty exposed region means a full paint, which
// sets its own clips; a partial paint relies on the clip the painter already has.
void TimelinePainter::paint(QPainter &painter, const QRectF &area, const QPalette &palette,
                            const Options &options) const
{
    const QRegion &exposed = options.exposed;
    painter.save();
    painter.setFont(m_font);
    // Only what is exposed is painted: the painter's clip already keeps it there, and a clip of
    // many rects is dear to set up again.
    const bool whole = exposed.isEmpty();
    painter.fillRect(whole ? area : exposed.boundingRect() & area.toAlignedRect(),
                     palette.color(QPalette::Base));
    const Rows rows = rowsOf(area);
    if (whole)
        painter.setClipRect(area, Qt::IntersectClip);
    if (exposes(exposed, rows.title))
        paintTitle(painter, rows.title, palette);
    // The gutter's last column may be the rows' first: only its whole columns count.
    if (exposes(exposed,
                QRectF(area.left(), rows.band.top(), std::floor(rows.band.left()) - area.left() - 1,
                       rows.answers.bottom() - rows.band.top())))
        paintGutter(painter, rows, palette);
    painter.save();
    // Nothing of the rows over time strays into the gutter, whatever the span.
    if (whole)
        painter.setClipRect(QRectF(rows.band.left(), area.top(), rows.band.width(), area.height()),
                            Qt::IntersectClip);
    if (exposes(exposed, rows.band))
        paintBand(painter, rows.band, exposed);
    // Called without a test because it covers two rows and checks each of them itself.
    paintMarks(painter, rows, palette, exposed);
    if (exposes(exposed, rows.axis))
        paintAxis(painter, rows.axis, palette, exposed);
    if (exposes(exposed, rows.answers))
        paintAnswers(painter, rows.answers, palette, exposed);
    // A selection outside the span is left out rather than drawn at an edge. It comes after the
    // rows so that it crosses all of them from the band down to the answers.
    if (options.selectedMs && *options.selectedMs >= m_fromMs && *options.selectedMs <= m_toMs) {
        painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
        const double x = xOf(*options.selectedMs, rows.band);
        painter.drawLine(QPointF(x, rows.band.top()), QPointF(x, rows.answers.bottom()));
    }
    // Lifts the clip that kept the rows out of the gutter; the legend starts at the area's left
    // edge and would lose its first columns under it.
    painter.restore();
    if (options.legend && exposes(exposed, rows.legend))
        paintLegend(painter, rows.legend, palette);
    painter.restore();
}

void TimelinePainter::paintTitle(QPainter &painter, const QRectF &row,
                                 const QPalette &palette) const
{
    QFont bold = m_font;
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    painter.setPen(palette.color(QPalette::WindowText));
    const QRectF text = row.adjusted(2, 0, -2, 0);
    // Elided in the middle, so a title too long keeps the device at its start and the end of the
    // span at its end. The width is measured in bold because that is how it is drawn.
    m_text->draw(painter, text, Qt::AlignLeft | Qt::AlignVCenter,
                 m_text->elided(title(), Qt::ElideMiddle, text.width(), true), true);
    painter.restore();
}

double TimelinePainter::gutterWidth() const
{
    TextWidths &widths = *m_text;
    double widest = 0;
    for (const char *name : kRowNames)
        widest = qMax(widest, widths.width(QString::fromLatin1(name)));
    const auto [low, high] = answerDecades();
    for (int decade = low; decade <= high; ++decade)
        widest = qMax(widest, widths.width(decadeText(decade)));
    // Of these 12 pixels, 6 separate the right-aligned words from the rows and 6 are left free at
    // the outer edge.
    return widest + 12;
}

void TimelinePainter::paintGutter(QPainter &painter, const Rows &rows,
                                  const QPalette &palette) const
{
    painter.save();
    painter.setPen(palette.color(QPalette::WindowText));
    const double gutter = rows.band.left() - rows.title.left();
    // In the same order as the row names, which are picked by the same index: a row added or moved
    // here must be moved there too.
    const std::array<std::pair<QRectF, Qt::Alignment>, 4> places{{{rows.band, Qt::AlignVCenter},
                                                                  {rows.spans, Qt::AlignVCenter},
                                                                  {rows.points, Qt::AlignVCenter},
                                                                  {rows.axis, Qt::AlignBottom}}};
    for (size_t i = 0; i < places.size(); ++i) {
        const QRectF &row = places[i].first;
        m_text->draw(painter, QRectF(row.left() - gutter, row.top(), gutter - 6, row.height()),
                     Qt::AlignRight | places[i].second, QString::fromLatin1(kRowNames[i]));
    }
    // The answer panel's scale, from its floor up; in a low panel a decade whose words would
    // run into the one below gives way, as the time axis's labels do.
    TextWidths &widths = *m_text;
    const auto [low, high] = answerDecades();
    // Starts a full line below the panel, so that the lowest label, whose lower half hangs under
    // the floor line, is always drawn.
    double lastTop = rows.answers.bottom() + widths.height();
    for (int decade = low; decade <= high; ++decade) {
        const double y = answerY(std::pow(10.0, decade), rows.answers);
        const QRectF place(rows.answers.left() - gutter, y - widths.height() / 2, gutter - 6,
                           widths.height());
        // A label skipped does not move the limit, so the next one is held against the last one
        // drawn. With labels 16 high and decades 10 pixels apart, every second one is drawn.
        if (place.bottom() > lastTop)
            continue;
        widths.draw(painter, place, Qt::AlignRight | Qt::AlignVCenter, decadeText(decade));
        lastTop = place.top();
    }
    painter.restore();
}

void TimelinePainter::paintBand(QPainter &painter, const QRectF &row, const QRegion &exposed) const
{
    TextWidths &widths = *m_text;
    for (const Timeline::Run &run : m_timeline.runs()) {
        if (run.endMs < m_fromMs || run.startMs > m_toMs)
            continue;
        const double start = xOf(run.startMs, row);
        const double left = qMax(row.left(), start);
        // A run shorter than a pixel still gets one column, so a brief fault does not vanish in a
        // long span. The box is cut to the row, but the hatch is given the uncut start so that its
        // lines do not shift while scrolling.
        const double right = qMin(row.right(), qMax(xOf(run.endMs, row), left + 1));
        const QRectF box(left, row.top(), right - left, row.height());
        const BandLook look = bandLook(Timeline::bandOf(run.status));
        painter.fillRect(box, look.fill);
        paintHatch(painter, box, look.hatch, look.hatchColour, start);
        // On a box narrower than this the black border would cover nearly all of the fill and hide
        // the status colour.
        if (box.width() >= 3) {
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
        }
        // Its words on a plain patch of its colour at its left, where the whole of them fits:
        // where it starts, they stay put as the view scrolls.
        const QString words = printer::statusWords(run.status);
        const double wordsWidth = widths.width(words) + 8;
        const QRectF patch(box.left() + 4, row.center().y() - widths.height() / 2 - 1, wordsWidth,
                           widths.height() + 2);
        // Besides its own padding the patch needs 4 pixels free on either side: words 60 wide make
        // a patch of 68 and need a box of at least 76.
        if (wordsWidth + 8 <= box.width() && exposes(exposed, patch)) {
            painter.fillRect(patch, look.fill);
            painter.setPen(look.text);
            widths.draw(painter, patch, Qt::AlignCenter, words);
        }
    }
}

void TimelinePainter::paintMarks(QPainter &painter, const Rows &rows, const QPalette &palette,
                                 const QRegion &exposed) const
{
    TextWidths &widths = *m_text;
    painter.setBrush(Qt::NoBrush);
    for (const Timeline::Mark &mark : m_timeline.marks()) {
        // The answer is the same for each mark, so this leaves at the first one when the downloads
        // row is not exposed; the point marks below are still looked at.
        if (!exposes(exposed, rows.spans))
            break;
        if (mark.kind != MarkKind::Download || mark.endMs < m_fromMs || mark.atMs > m_toMs)
            continue;
        const double x = xOf(mark.atMs, rows.spans);
        const double end = qMax(xOf(mark.endMs, rows.spans), x + 2);
        const QRectF span(x, rows.spans.top() + 2, end - x, rows.spans.height() - 4);
        painter.setPen(QPen(markColour(mark.kind, palette), 1.5));
        painter.drawRect(span);
        // Cut to its box, whole on hover: a download's words never run over another's.
        const QRectF inside = span.intersected(rows.spans).adjusted(4, 0, -3, 0);
        // The text box is cut to the row first, so a download that began before the left edge has
        // its words at the visible start. A box of 20 pixels or less, or one with room for the
        // ellipsis alone, stays without words.
        const QString words = widths.elided(mark.text, Qt::ElideRight, inside.width());
        if (inside.width() > 20 && words != QStringLiteral("…"))
            widths.draw(painter, inside, Qt::AlignVCenter | Qt::AlignLeft, words);
    }
    if (!exposes(exposed, rows.points))
        return;
    // Lanes are worked out for all marks in the span before any is skipped, so a partial paint
    // puts each glyph in the lane it had in the full one. The tested rect is twice as wide as a
    // glyph, which leaves room for strokes at its edges.
    for (const auto &[mark, centre] : pointPlaces(rows.points))
        if (exposes(
                exposed,
                QRectF(centre.x() - kGlyph, rows.points.top(), 2 * kGlyph, rows.points.height())))
            paintGlyph(painter, mark->kind, centre, palette);
}

void TimelinePainter::paintAxis(QPainter &painter, const QRectF &row, const QPalette &palette,
                                const QRegion &exposed) const
{
    TextWidths &widths = *m_text;
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawLine(row.topLeft(), row.topRight());
    if (isEmpty())
        return; // no time of its own to tell
    const qint64 step = tickStepMs(m_toMs - m_fromMs, row.width());
    // Ticks at round local times: an hour's tick on the hour of the local clock, as the wall
    // clock read at the left edge. Where it was set within the span, the ticks after keep their
    // steady spacing and say what it read then.
    const qint64 wallFromMs = m_timeline.wallMsAt(m_fromMs);
    // Added to a timeline time, this gives milliseconds of the local clock, so that a multiple of
    // the step is a round local time.
    const qint64 offsetMs
        = qint64(QDateTime::fromMSecsSinceEpoch(wallFromMs).offsetFromUtc()) * 1000 + wallFromMs
        - m_fromMs;
    // Rounds down to a round local time and goes back to the timeline's scale, which can land
    // before the left edge. With a 60000 ms step, a left edge at 5000 and a wall clock reading
    // 12:00:20 there, this gives -15000, and one step more gives 45000, which is 12:01:00.
    qint64 tick = ((m_fromMs + offsetMs) / step) * step - offsetMs;
    if (tick < m_fromMs)
        tick += step;
    double lastRight = row.left() - 1e9;
    for (; tick <= m_toMs; tick += step) {
        const double x = xOf(tick, row);
        painter.drawLine(QPointF(x, row.top()), QPointF(x, row.top() + 5));
        // Kept inside the picture: a label at an edge moves in, and gives way to its neighbour.
        const QString label = tickLabel(m_timeline.wallMsAt(tick), step);
        const double width = widths.width(label) + 4;
        const double left = qBound(row.left(), x - width / 2, row.right() - width);
        // Only the label is dropped when it would come within 8 pixels of the one before; its tick
        // has already been drawn.
        if (left < lastRight + 8)
            continue;
        const QRectF place(left, row.top() + 5, width, row.height() - 5);
        if (exposes(exposed, place))
            widths.draw(painter, place, Qt::AlignCenter, label);
        // Moves on even when the label was not exposed, so a partial paint chooses the same labels
        // as a full one. Otherwise a label dropped earlier could turn up beside one still on
        // screen.
        lastRight = left + width;
    }
}

// Places a time on the log scale, leaving a line at the top for the figures and 3 pixels at the
// bottom. With decades -1 to 2 on a plot 90 high, 1 ms lies 30 pixels above the floor and 10 ms
// lies 60. Times beyond either end are held at the floor or the top, which also keeps zero away
// from the logarithm.
double TimelinePainter::answerY(double ms, const QRectF &row) const
{
    const auto [low, high] = answerDecades();
    const QRectF plot = row.adjusted(0, m_text->height() + 6, 0, -3);
    const double decades = std::log10(qMax(ms, std::pow(10.0, low))) - low;
    return plot.bottom() - plot.height() * qMin(decades, double(high - low)) / (high - low);
}

void TimelinePainter::paintAnswers(QPainter &painter, const QRectF &row, const QPalette &palette,
                                   const QRegion &exposed) const
{
    TextWidths &widths = *m_text;
    const std::deque<Timeline::Answer> &answers = m_timeline.answers();
    const AnswerTimes &times = m_times;
    const auto [low, high] = answerDecades();
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(row);
    // A log scale: a 10 s answer does not flatten every other one onto the floor.
    painter.setPen(QPen(palette.color(QPalette::Midlight), 1));
    for (int decade = low; decade <= high; ++decade) {
        const double y = answerY(std::pow(10.0, decade), row);
        painter.drawLine(QPointF(row.left(), y), QPointF(row.right(), y));
    }
    const QRectF header = row.adjusted(4, 2, -4, 0);
    // Cut down to the header's first line: header itself reaches to the bottom of the panel, and
    // testing it whole would redraw the figures for nearly any exposed part.
    if (exposes(exposed, header.adjusted(0, 0, 0, widths.height() - header.height()))) {
        painter.setPen(palette.color(QPalette::WindowText));
        // The count is tested first because the median, percentile and maximum are dereferenced
        // without a check of their own.
        const QString figures = times.count() == 0
            ? QStringLiteral("no answers here")
            : QStringLiteral("median %1 · 95th percentile %2 · max %3")
                  .arg(durationText(*times.medianMs()), durationText(*times.percentileMs(0.95)),
                       durationText(*times.maxMs()));
        // The figures first; the panel's name where room is left beside them.
        const QString name = QStringLiteral("answer time, log scale");
        const double figuresWidth = widths.width(figures);
        if (widths.width(name) + 16 + figuresWidth <= header.width())
            widths.draw(painter, header, Qt::AlignLeft | Qt::AlignTop, name);
        widths.draw(painter, header, Qt::AlignRight | Qt::AlignTop,
                    widths.elided(figures, Qt::ElideLeft, header.width()));
    }
    // One line a pixel column, from its least to its greatest answer: a full log draws as fast
    // as a short one; only the columns exposed are drawn.
    const QRect reach = exposed.isEmpty() ? row.toAlignedRect() : exposed.boundingRect();
    // The exposed range is widened by a pixel or so on each side, because a column at its edge
    // needs all of its answers to get its true least and greatest.
    const qint64 fromMs = qMax(m_fromMs, msAt(reach.left() - 1, row));
    const qint64 toMs = qMin(m_toMs, msAt(reach.right() + 2, row));
    const auto from
        = std::lower_bound(answers.cbegin(), answers.cend(), fromMs,
                           [](const Timeline::Answer &a, qint64 ms) { return a.atMs < ms; });
    painter.setPen(QPen(palette.color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::SquareCap));
    int column = -1;
    double least = 0;
    double most = 0;
    // A column of -1 means that none has been started. The ends are pushed one pixel apart each
    // way, so a column with a single answer still draws a short stroke rather than a point.
    const auto flush = [&] {
        if (column >= 0)
            painter.drawLine(QPointF(column + 0.5, answerY(least, row) + 1),
                             QPointF(column + 0.5, answerY(most, row) - 1));
    };
    // Answers are ordered by time, so those of one column follow one another and a change of
    // column closes the one before. Answers of 3, 40 and 12 ms in one column become a single line
    // from 3 to 40.
    for (auto it = from; it != answers.cend() && it->atMs <= toMs; ++it) {
        const int x = int(xOf(it->atMs, row));
        if (x != column) {
            flush();
            column = x;
            least = most = it->ms;
        } else {
            least = qMin(least, double(it->ms));
            most = qMax(most, double(it->ms));
        }
    }
    // The last column has no successor to close it; without this the newest answers would be
    // missing.
    flush();
}

void TimelinePainter::paintLegend(QPainter &painter, const QRectF &row,
                                  const QPalette &palette) const
{
    const std::vector<LegendItem> items = legend();
    // The row is as wide as the area the layout was made for, so the lines break here as they did
    // when the legend's height was set.
    const std::vector<QRectF> places = legendPlaces(items, row.width());
    painter.save();
    painter.setFont(m_font);
    for (size_t i = 0; i < items.size(); ++i) {
        const LegendItem &item = items[i];
        const QRectF place = places[i].translated(row.topLeft());
        const QRectF swatch(place.left(), place.center().y() - kSwatch / 2 + 2, kSwatch,
                            kSwatch - 4);
        // The order of these tests matters: entries for marks and for the answer times carry a
        // status of 0 that means nothing, so only what is left over may be drawn by its status.
        if (item.mark) {
            paintGlyph(painter, *item.mark, swatch.center(), palette);
        } else if (item.answer) {
            painter.setPen(QPen(palette.color(QPalette::Highlight), 2.5));
            painter.drawLine(QPointF(swatch.center().x(), swatch.top()),
                             QPointF(swatch.center().x(), swatch.bottom()));
        } else {
            paintSwatch(painter, swatch, item.status);
        }
        painter.setPen(palette.color(QPalette::WindowText));
        m_text->draw(painter, place.adjusted(kSwatch + 5, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }
    painter.restore();
}
