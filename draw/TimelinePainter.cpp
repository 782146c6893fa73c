#include "draw/TimelinePainter.h"

#include "draw/StatusColours.h"
#include "files/WholeFile.h"
#include "printer/Protocol.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kBandHeight = 28;
constexpr double kMarksHeight = 24;
constexpr double kAxisHeight = 22;
constexpr double kMarkReach = 5; // pixels around a mark that still hit it

// The status panel's colours, and a pattern each, so that no class is told by colour alone; a
// border in the text's colour keeps the light ones apart from a light background.
struct BandLook
{
    QColor fill;
    Qt::BrushStyle pattern;
    QColor patternColour;
};

BandLook bandLook(Timeline::Band band)
{
    using printer::StatusClass;
    switch (band) {
    case Timeline::Band::Ready:
        return {statusColours(StatusClass::Ready).fill, Qt::NoBrush, Qt::white};
    case Timeline::Band::Waiting: {
        const StatusColours colours = statusColours(StatusClass::Waiting);
        return {colours.fill, Qt::BDiagPattern, colours.text};
    }
    case Timeline::Band::Fault: {
        const StatusColours colours = statusColours(StatusClass::Fault);
        return {colours.fill, Qt::DiagCrossPattern, colours.text};
    }
    case Timeline::Band::Offline:
        break;
    }
    return {QColor(0x61, 0x61, 0x61), Qt::Dense6Pattern, Qt::white};
}

QColor markColour(Timeline::MarkKind kind, const QPalette &palette)
{
    switch (kind) {
    case Timeline::MarkKind::Lost:
    case Timeline::MarkKind::Unanswered:
    case Timeline::MarkKind::Retry:
        return palette.color(QPalette::WindowText) == Qt::white ? QColor(0xef, 0x9a, 0x9a)
                                                                : QColor(0xb7, 0x1c, 0x1c);
    default:
        break;
    }
    return palette.color(QPalette::WindowText);
}

// A ceiling for the answer plot: 1, 2 or 5 times a power of ten.
double niceCeiling(double value)
{
    if (value <= 0)
        return 1;
    const double power = std::pow(10, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10 * power;
}

QString msText(double ms)
{
    return ms < 10 ? QString::number(ms, 'f', 2)
        : ms < 100 ? QString::number(ms, 'f', 1)
                   : QString::number(qRound(ms));
}

} // namespace

TimelinePainter::TimelinePainter(const Timeline &timeline, qint64 fromMs, qint64 toMs)
    : m_timeline(timeline)
    , m_fromMs(fromMs)
    , m_toMs(qMax(toMs, fromMs + 1))
{ }

TimelinePainter::Rows TimelinePainter::rowsOf(const QRectF &area)
{
    Rows rows;
    rows.band = QRectF(area.left(), area.top(), area.width(), kBandHeight);
    rows.marks = QRectF(area.left(), rows.band.bottom() + 2, area.width(), kMarksHeight);
    rows.axis = QRectF(area.left(), rows.marks.bottom(), area.width(), kAxisHeight);
    rows.answers = QRectF(area.left(), rows.axis.bottom() + 4, area.width(),
                          qMax(20.0, area.bottom() - rows.axis.bottom() - 4));
    return rows;
}

double TimelinePainter::xOf(qint64 ms, const QRectF &row) const
{
    return row.left() + double(ms - m_fromMs) * row.width() / double(m_toMs - m_fromMs);
}

qint64 TimelinePainter::msAt(double x, const QRectF &row) const
{
    return m_fromMs + qint64((x - row.left()) * double(m_toMs - m_fromMs) / row.width());
}

const Timeline::Mark *TimelinePainter::markAt(double x, const QRectF &row) const
{
    const Timeline::Mark *nearest = nullptr;
    double distance = kMarkReach;
    for (const Timeline::Mark &mark : m_timeline.marks()) {
        const double from = xOf(mark.atMs, row);
        const double to = xOf(mark.endMs, row);
        const double away = x < from ? from - x : x > to ? x - to : 0;
        if (away <= distance) {
            distance = away;
            nearest = &mark;
        }
    }
    return nearest;
}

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
    return kSteps.back();
}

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

void TimelinePainter::paint(QPainter &painter, const QRectF &area, const QPalette &palette,
                            std::optional<qint64> selectedMs) const
{
    painter.save();
    painter.fillRect(area, palette.color(QPalette::Base));
    const Rows rows = rowsOf(area);
    painter.setClipRect(area);
    paintBand(painter, rows.band);
    paintMarks(painter, rows.marks, palette);
    paintAxis(painter, rows.axis, palette);
    paintAnswers(painter, rows.answers, palette);
    if (selectedMs && *selectedMs >= m_fromMs && *selectedMs <= m_toMs) {
        painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
        const double x = xOf(*selectedMs, area);
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    painter.restore();
}

void TimelinePainter::paintBand(QPainter &painter, const QRectF &row) const
{
    painter.setPen(QPen(Qt::black, 1));
    for (const Timeline::Run &run : m_timeline.runs()) {
        if (run.endMs < m_fromMs || run.startMs > m_toMs)
            continue;
        const double left = qMax(row.left(), xOf(run.startMs, row));
        const double right = qMin(row.right(), qMax(xOf(run.endMs, row), left + 1));
        const QRectF box(left, row.top(), right - left, row.height());
        const BandLook look = bandLook(Timeline::bandOf(run.status));
        painter.fillRect(box, look.fill);
        if (look.pattern != Qt::NoBrush)
            painter.fillRect(box, QBrush(look.patternColour, look.pattern));
        if (box.width() >= 3)
            painter.drawRect(box);
    }
}

void TimelinePainter::paintMarks(QPainter &painter, const QRectF &row,
                                 const QPalette &palette) const
{
    const double middle = row.center().y();
    for (const Timeline::Mark &mark : m_timeline.marks()) {
        if (mark.endMs < m_fromMs || mark.atMs > m_toMs)
            continue;
        const double x = xOf(mark.atMs, row);
        const QColor colour = markColour(mark.kind, palette);
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(colour);
        switch (mark.kind) {
        case Timeline::MarkKind::Download: {
            const double end = qMax(xOf(mark.endMs, row), x + 2);
            const QRectF span(x, row.top() + 3, end - x, row.height() - 6);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(span);
            painter.drawText(
                span.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                painter.fontMetrics().elidedText(mark.text, Qt::ElideRight, int(span.width() - 5)));
            break;
        }
        case Timeline::MarkKind::Label: {
            QPainterPath triangle;
            triangle.moveTo(x, middle - 5);
            triangle.lineTo(x + 5, middle + 4);
            triangle.lineTo(x - 5, middle + 4);
            triangle.closeSubpath();
            painter.drawPath(triangle);
            break;
        }
        case Timeline::MarkKind::Command:
            painter.drawPolygon(QPolygonF{QPointF(x, middle - 5), QPointF(x + 5, middle),
                                          QPointF(x, middle + 5), QPointF(x - 5, middle)});
            break;
        case Timeline::MarkKind::Unanswered:
            painter.drawLine(QPointF(x - 4, middle - 4), QPointF(x + 4, middle + 4));
            painter.drawLine(QPointF(x - 4, middle + 4), QPointF(x + 4, middle - 4));
            break;
        case Timeline::MarkKind::Retry:
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(x, middle), 5, 5);
            painter.drawText(QRectF(x - 5, middle - 6, 10, 12), Qt::AlignCenter,
                             QStringLiteral("?"));
            break;
        case Timeline::MarkKind::Lost:
        case Timeline::MarkKind::Connected:
            painter.setPen(QPen(
                colour, 2, mark.kind == Timeline::MarkKind::Lost ? Qt::DashLine : Qt::SolidLine));
            painter.drawLine(QPointF(x, row.top()), QPointF(x, row.bottom()));
            break;
        case Timeline::MarkKind::Recording:
            painter.drawEllipse(QPointF(x, middle), 3, 3);
            break;
        }
    }
    painter.setBrush(Qt::NoBrush);
}

void TimelinePainter::paintAxis(QPainter &painter, const QRectF &row, const QPalette &palette) const
{
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawLine(row.topLeft(), row.topRight());
    const qint64 step = tickStepMs(m_toMs - m_fromMs, row.width());
    // Ticks at round local times: an hour's tick on the hour of the local clock.
    const qint64 offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(m_fromMs).offsetFromUtc()) * 1000;
    qint64 tick = ((m_fromMs + offsetMs) / step) * step - offsetMs;
    if (tick < m_fromMs)
        tick += step;
    for (; tick <= m_toMs; tick += step) {
        const double x = xOf(tick, row);
        painter.drawLine(QPointF(x, row.top()), QPointF(x, row.top() + 5));
        painter.drawText(QRectF(x - 60, row.top() + 5, 120, row.height() - 5), Qt::AlignCenter,
                         tickLabel(tick, step));
    }
}

void TimelinePainter::paintAnswers(QPainter &painter, const QRectF &row,
                                   const QPalette &palette) const
{
    const std::deque<Timeline::Answer> &answers = m_timeline.answers();
    const auto from
        = std::lower_bound(answers.cbegin(), answers.cend(), m_fromMs,
                           [](const Timeline::Answer &a, qint64 ms) { return a.atMs < ms; });
    const AnswerTimes times = m_timeline.answerTimesBetween(m_fromMs, m_toMs);
    const double ceiling = niceCeiling(times.maxMs().value_or(1));
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(row);
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(row.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("answer time, up to %1 ms").arg(msText(ceiling)));
    const QString figures = times.count() == 0
        ? QStringLiteral("no answers here")
        : QStringLiteral("median %1 ms · 95th percentile %2 ms · max %3 ms")
              .arg(msText(*times.medianMs()), msText(*times.percentileMs(0.95)),
                   msText(*times.maxMs()));
    painter.drawText(row.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignTop, figures);
    // One line a pixel column, from its least to its greatest answer: a full log draws as fast
    // as a short one.
    painter.setPen(QPen(palette.color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::SquareCap));
    int column = -1;
    double low = 0;
    double high = 0;
    const auto yOf = [&row, ceiling](double ms) {
        return row.bottom() - 1 - (row.height() - 18) * qMin(ms, ceiling) / ceiling;
    };
    const auto flush = [&] {
        if (column >= 0)
            painter.drawLine(QPointF(column + 0.5, yOf(low) + 1),
                             QPointF(column + 0.5, yOf(high) - 1));
    };
    for (auto it = from; it != answers.cend() && it->atMs <= m_toMs; ++it) {
        const int x = int(xOf(it->atMs, row));
        if (x != column) {
            flush();
            column = x;
            low = high = it->ms;
        } else {
            low = qMin(low, double(it->ms));
            high = qMax(high, double(it->ms));
        }
    }
    flush();
}

bool exportTimeline(const Timeline &timeline, qint64 fromMs, qint64 toMs, const QString &path,
                    QString *error)
{
    const QSize size(1600, 360);
    QPalette light;
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Mid, QColor(0x9e, 0x9e, 0x9e));
    light.setColor(QPalette::Highlight, QColor(0x0d, 0x47, 0xa1));
    const TimelinePainter drawing(timeline, fromMs, toMs);
    const QRectF area(8, 8, size.width() - 16, size.height() - 16);
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Drawn in memory first: the file is written whole or not at all.
    QBuffer picture;
    picture.open(QIODevice::WriteOnly);
    if (suffix == u"svg") {
        QSvgGenerator svg;
        svg.setOutputDevice(&picture);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("Labeller timeline"));
        QPainter painter(&svg);
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        drawing.paint(painter, area, light);
    } else if (suffix == u"png") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.paint(painter, area, light);
        }
        image.save(&picture, "PNG");
    } else {
        *error = QStringLiteral("%1: expected a name ending in .svg or .png").arg(path);
        return false;
    }
    if (const std::optional<QString> reason = files::writeWhole(path, picture.data())) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, *reason);
        return false;
    }
    return true;
}
