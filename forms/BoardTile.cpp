/*
 * Shows one station of a board as a fixed-size tile: four lines of text over a small line graph.
 * showStation rebuilds the whole tile from the view it is given, so no part depends on the
 * previous call; the helpers turn the view into words and a status class, and the colours follow
 * from the class. The accessible name and the tool tip are read back from the labels, which must
 * therefore be filled first.
 */
#include "forms/BoardTile.h"

#include "draw/StatusColours.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// The answer times of a station, the last few dozen medians, scaled to their own highest.
class Sparkline : public QWidget
{
public:
    explicit Sparkline(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(18);
    }
    void setPoints(const QList<double> &points)
    {
        // Unchanged points ask for no repaint, so showing the same station again costs nothing
        // here.
        if (points == m_points)
            return;
        m_points = points;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // One point makes no line, and the step below would divide by zero; the graph stays blank.
        if (m_points.size() < 2)
            return;
        // The floor keeps the division below from being by zero when all medians are 0; the line
        // then runs along the bottom.
        const double top = std::max(*std::max_element(m_points.begin(), m_points.end()), 0.001);
        const double step = double(width() - 2) / double(m_points.size() - 1);
        QPainterPath path;
        for (qsizetype i = 0; i < m_points.size(); ++i) {
            // One pixel stays free at each edge. At height 18, the highest median lands at y = 17
            // - 16 = 1, half of it at 9, and 0 at 17.
            const QPointF at(1 + step * double(i),
                             height() - 1 - (height() - 2) * m_points[i] / top);
            i == 0 ? path.moveTo(at) : path.lineTo(at);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1.2));
        painter.drawPath(path);
    }

private:
    QList<double> m_points;
};

namespace {

// An unknown or empty name gives nothing, which leaves the status line uncoloured.
std::optional<printer::StatusClass> statusClassNamed(const QString &name)
{
    if (name == u"ready")
        return printer::StatusClass::Ready;
    if (name == u"waiting")
        return printer::StatusClass::Waiting;
    if (name == u"fault" || name == u"offline")
        return printer::StatusClass::Fault;
    return std::nullopt;
}

QString yieldText(const publish::StationView &station)
{
    const std::optional<double> yield = publish::yieldPercent(station);
    if (!yield)
        return BoardTile::tr("yield: none yet");
    // Units count as soon as one has passed or failed, else passes do: 3 units passed and 1 failed
    // read "3 of 4 units" whatever the passes are. The percentage comes from
    // publish::yieldPercent, so both must rest on the same counts.
    const bool units = station.unitsPassed + station.unitsFailed > 0;
    const int passed = units ? station.unitsPassed : station.passesPassed;
    const int all = passed + (units ? station.unitsFailed : station.passesFailed);
    return BoardTile::tr("yield %1% (%2 of %3 %4)")
        .arg(QLocale().toString(*yield, 'f', 1))
        .arg(passed)
        .arg(all)
        .arg(units ? BoardTile::tr("units") : BoardTile::tr("passes"));
}

} // namespace

QString tileStatusText(const publish::StationView &station)
{
    // Tested first, so that an offline station doesn't show its last status words as if they still
    // held.
    if (!station.online)
        return BoardTile::tr("Station offline since %1")
            .arg(station.onlineChanged.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    if (station.statusClass.isEmpty())
        return BoardTile::tr("No status yet");
    return station.statusWords;
}

BoardTile::BoardTile(QWidget *parent)
    : QFrame(parent)
    , m_name(new QLabel(this))
    , m_status(new QLabel(this))
    , m_outcome(new QLabel(this))
    , m_yield(new QLabel(this))
    , m_spark(new Sparkline(this))
{
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(1);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_status->setFont(bold);
    m_status->setContentsMargins(4, 0, 4, 0);
    for (QLabel *label : {m_name, m_status, m_outcome, m_yield}) {
        // Ignoring the text's width lets a long name be cut at the tile's edge instead of asking
        // for more room than the fixed size has.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label);
    }
    layout->addWidget(m_spark);
}

QString BoardTile::statusText() const
{
    return m_status->text();
}

void BoardTile::showStation(const publish::StationView &station, bool trouble)
{
    const QString name = station.unit.isEmpty()
        ? station.name
        : tr("%1 \u2014 unit %2").arg(station.name, station.unit);
    m_name->setText(trouble ? tr("\u26a0 %1 \u2014 IN TROUBLE").arg(name) : name);
    m_status->setText(tileStatusText(station));
    // Offline counts as a fault whatever class was last reported, in step with the words from
    // tileStatusText.
    const std::optional<printer::StatusClass> kind = station.online
        ? statusClassNamed(station.statusClass)
        : std::optional(printer::StatusClass::Fault);
    // A style sheet, as the status panel's: the tile's own one would override a palette.
    if (kind) {
        const StatusColours c = statusColours(*kind);
        m_status->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }")
                                    .arg(c.fill.name(), c.text.name()));
    } else {
        // Clears the colours an earlier status left on the label.
        m_status->setStyleSheet({});
    }
    m_outcome->setText(station.lastOutcome.isEmpty() ? tr("no outcome yet") : station.lastOutcome);
    m_yield->setText(yieldText(station));
    m_spark->setPoints(station.answerMedians);
    // A station in trouble stands out by its frame as well as by its words.
    setStyleSheet(trouble ? QStringLiteral("BoardTile { border: 4px solid %1; }")
                                .arg(statusColours(printer::StatusClass::Fault).fill.name())
                          : QStringLiteral("BoardTile { border: 1px solid palette(mid); }"));
    setAccessibleName(
        QStringList({m_name->text(), m_status->text(), m_outcome->text(), m_yield->text()})
            .join(QStringLiteral(", ")));
    setToolTip(accessibleName());
}
