/*
 * Shows one unit's test from scan to verdict and keeps the shift's tally. Enter in the Unit field
 * goes through takeUnit to the unitScanned signal; whoever hears it is expected to call
 * showRunStarted, then showStep as steps progress, then showVerdict, which opens the field for the
 * next unit. The run flag and the read-only field span the time between showRunStarted and
 * showVerdict. READY, TESTING and the verdicts are all painted by showBanner, and the text and
 * colour getters read back from the widgets themselves.
 */
#include "forms/fStation.h"

#include "ui_fStation.h"

#include "draw/StatusColours.h"
#include "forms/Fonts.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

// Read from two metres: the verdict's word is the largest thing on the screen, the Unit field
// next, then the reason and the steps.
constexpr int kVerdictPixels = 96;
constexpr int kUnitPixels = 36;
constexpr int kReasonPixels = 24;
constexpr int kStepPixels = 18;
// Side of the square sign in logical pixels; verdictSign scales it by the screen's ratio.
constexpr int kIconPixels = 96;

// The C locale keeps a decimal point whatever the system's language: 1234 ms reads "1.23 s".
QString seconds(qint64 ms)
{
    return QLocale::c().toString(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// Waiting has no word, so a step not yet reached shows an empty outcome. The return after the
// switch serves only a value outside the enumeration.
QString outcomeWord(TfrmStation::StepOutcome outcome)
{
    using enum TfrmStation::StepOutcome;
    switch (outcome) {
    case Waiting:
        return {};
    case Running:
        return TfrmStation::tr("running");
    case Passed:
        return TfrmStation::tr("passed");
    case Failed:
        return TfrmStation::tr("FAILED");
    case Skipped:
        return TfrmStation::tr("skipped");
    case Error:
        return TfrmStation::tr("not run");
    }
    return {};
}

// The verdict's sign, drawn rather than taken from the style, whose icons stop at 32 pixels: a disc
// in the banner's text colour with the mark cut out in its fill.
QPixmap verdictSign(TfrmStation::Sign sign, const QColor &disc, const QColor &mark, qreal ratio)
{
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 192 by 192 pixels, while the drawing below still runs from 0 to 96.
    QPixmap picture(QSize(kIconPixels, kIconPixels) * ratio);
    picture.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it is cleared even when no sign is drawn.
    picture.fill(Qt::transparent);
    if (sign == TfrmStation::Sign::None)
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(2, 2, kIconPixels - 4, kIconPixels - 4));
    painter.setPen(QPen(mark, kIconPixels / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The marks are laid out on a 96-unit grid; u scales them if kIconPixels changes, and is 1 at
    // the present size.
    const qreal u = kIconPixels / 96.0;
    QPainterPath path;
    switch (sign) {
    case TfrmStation::Sign::Pass:
        path.moveTo(26 * u, 50 * u);
        path.lineTo(42 * u, 66 * u);
        path.lineTo(72 * u, 32 * u);
        break;
    case TfrmStation::Sign::Fail:
        path.moveTo(32 * u, 32 * u);
        path.lineTo(64 * u, 64 * u);
        path.moveTo(64 * u, 32 * u);
        path.lineTo(32 * u, 64 * u);
        break;
    case TfrmStation::Sign::Warning:
        path.moveTo(48 * u, 24 * u);
        path.lineTo(48 * u, 56 * u);
        path.moveTo(48 * u, 72 * u);
        // The dot of the exclamation mark: a stroke half a unit long, which the pen's round caps
        // swell to a spot about 10.7 pixels wide.
        path.lineTo(48 * u, 72.5 * u);
        break;
    case TfrmStation::Sign::None:
        break;
    }
    // Without this the disc's brush would fill the open path, turning the tick into a triangle.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    return picture;
}

} // namespace

void ShiftCounts::add(UnitVerdict::Kind kind)
{
    using enum UnitVerdict::Kind;
    switch (kind) {
    case Passed:
        ++passed;
        break;
    case Failed:
        ++failed;
        break;
    case NotTested:
        ++notTested;
        break;
    }
}

QString ShiftCounts::yield() const
{
    // Units not tested stay out of the sum, so a shift of nothing but those also shows "-" and
    // never divides by zero. With 6 passed and 1 failed, 600.0 / 7 gives "85.7%".
    if (passed + failed == 0)
        return QStringLiteral("-");
    return QLocale::c().toString(100.0 * passed / (passed + failed), 'f', 1) + u'%';
}

TfrmStation::TfrmStation(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfrmStation>())
{
    ui->setupUi(this);
    ui->txtUnit->setFont(designFont(kUnitPixels));
    ui->lblUnit->setFont(designFont(kUnitPixels));
    QFont verdict = designFont(kVerdictPixels);
    verdict.setBold(true);
    ui->lblVerdict->setFont(verdict);
    ui->lblVerdictReason->setFont(designFont(kReasonPixels));
    ui->lstSteps->setFont(designFont(kStepPixels));
    ui->lblCounts->setFont(designFont(kReasonPixels));
    ui->lblLastFailure->setFont(designFont(kStepPixels));
    QHeaderView *header = ui->lstSteps->header();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    ui->lstSteps->setTextElideMode(Qt::ElideMiddle);
    connect(ui->txtUnit, &QLineEdit::returnPressed, this, &TfrmStation::takeUnit);
    showCounts();
    showReady();
}

// Defined here because the header only forward-declares Ui::TfrmStation, and unique_ptr needs the
// complete type to delete it.
TfrmStation::~TfrmStation() = default;

void TfrmStation::showStation(const QString &station, const QString &plan,
                              const QString &operatorName, const QString &reports)
{
    ui->lblStation->setText(tr("Station %1, plan %2, reports in %3").arg(station, plan, reports));
    ui->lblOperator->setText(tr("Operator: %1").arg(operatorName));
}

// Emits the trimmed text and leaves the field as it is. The run flag is not set here: the run
// begins for this panel only when showRunStarted is called.
void TfrmStation::takeUnit()
{
    const QString unit = ui->txtUnit->text().trimmed();
    if (m_running || unit.isEmpty())
        return;
    Q_EMIT unitScanned(unit);
}

// The order of steps fixes the index that showStep and stepLine take: the first step is index 0,
// whatever its line in the plan.
void TfrmStation::showRunStarted(const QString &unit, const QList<StepLine> &steps)
{
    m_running = true;
    // Read-only rather than disabled: the focus stays, so that the next scan lands here.
    ui->txtUnit->setReadOnly(true);
    // clear() deletes the last unit's items; the new ones belong to the tree through their parent
    // argument. All four columns are given, two of them empty, so that columnCount() is 4 from the
    // start for the loops in showStep and stepLine.
    ui->lstSteps->clear();
    for (const StepLine &step : steps)
        new QTreeWidgetItem(ui->lstSteps, {QString::number(step.line), step.text, {}, {}});
    showBanner(tr("TESTING"), unit, palette().color(QPalette::Window),
               palette().color(QPalette::WindowText), Sign::None);
}

void TfrmStation::showStep(int index, StepOutcome outcome, qint64 elapsedMs, const QString &reason)
{
    // An index outside the current list gives null and the call is ignored.
    QTreeWidgetItem *item = ui->lstSteps->topLevelItem(index);
    if (!item)
        return;
    // A step not run took no time, rather than none worth telling.
    const bool ran = outcome == StepOutcome::Passed || outcome == StepOutcome::Failed
        || (outcome == StepOutcome::Error && elapsedMs > 0);
    // A step passed in 1500 ms shows "1.50 s"; one that is running, skipped, or in error with 0 ms
    // shows a blank.
    item->setText(2, ran ? seconds(elapsedMs) : QString());
    item->setText(3,
                  reason.isEmpty() ? outcomeWord(outcome)
                                   : tr("%1: %2").arg(outcomeWord(outcome), reason));
    const bool bad = outcome == StepOutcome::Failed || outcome == StepOutcome::Error;
    const QColor fault = statusColours(printer::StatusClass::Fault).fill;
    // An empty brush drops any colour set earlier and returns the text to the palette's, so a step
    // shown again after a fault does not stay in the fault colour.
    for (int column = 0; column < item->columnCount(); ++column)
        item->setForeground(column, bad ? QBrush(fault) : QBrush());
    if (outcome == StepOutcome::Running)
        ui->lstSteps->scrollToItem(item);
}

// Ends the run: the kind is tallied first, so the counts shown below already include this unit.
void TfrmStation::showVerdict(const UnitVerdict &verdict)
{
    m_running = false;
    m_counts.add(verdict.kind);
    using enum UnitVerdict::Kind;
    const QString failure = tr("%1: line %2, %3: %4")
                                .arg(verdict.unit)
                                .arg(verdict.failedLine)
                                .arg(verdict.failedStep, verdict.reason);
    switch (verdict.kind) {
    case Passed: {
        const StatusColours colours = statusColours(printer::StatusClass::Ready);
        const QString steps = verdict.steps == 1 ? tr("1 step") : tr("%1 steps").arg(verdict.steps);
        showBanner(tr("PASS"),
                   tr("%1: %2 passed in %3").arg(verdict.unit, steps, seconds(verdict.elapsedMs)),
                   colours.fill, colours.text, Sign::Pass);
        break;
    }
    case Failed: {
        const StatusColours colours = statusColours(printer::StatusClass::Fault);
        showBanner(tr("FAIL"), failure, colours.fill, colours.text, Sign::Fail);
        // Only a failure writes this label, so it outlasts later passes and untested units until
        // the next failure.
        ui->lblLastFailure->setText(
            tr("Last failure at %1: %2")
                .arg(QLocale::c().toString(verdict.ended.time(), "HH:mm:ss"), failure));
        break;
    }
    case NotTested: {
        const StatusColours colours = statusColours(printer::StatusClass::Waiting);
        showBanner(tr("NOT TESTED"), tr("%1: %2").arg(verdict.unit, verdict.reason), colours.fill,
                   colours.text, Sign::Warning);
        break;
    }
    }
    showCounts();
    ui->txtUnit->setReadOnly(false);
    ui->txtUnit->clear();
    focusUnit();
}

// Changes the banner alone: the run flag, the steps and the counts stay as they were.
void TfrmStation::showReady(const QString &note)
{
    showBanner(tr("READY"), note.isEmpty() ? tr("Scan the next unit") : note,
               palette().color(QPalette::Window), palette().color(QPalette::WindowText),
               Sign::None);
}

void TfrmStation::showBanner(const QString &word, const QString &reason, const QColor &fill,
                             const QColor &text, Sign sign)
{
    // Starts from the panel's own palette so that only the two roles set here change;
    // bannerColour() reads the Window role back.
    QPalette colours = ui->pnlVerdict->palette();
    colours.setColor(QPalette::Window, fill);
    colours.setColor(QPalette::WindowText, text);
    ui->pnlVerdict->setPalette(colours);
    ui->lblVerdict->setText(word);
    ui->lblVerdictReason->setText(reason);
    ui->lblVerdictIcon->setPixmap(verdictSign(sign, text, fill, devicePixelRatioF()));
    // Told by its words too, not by colour alone: a screen reader says the verdict as it comes.
    ui->pnlVerdict->setAccessibleName(word);
    // Name and description are both set before the events go out, so that a screen reader
    // answering them finds the new words.
    ui->pnlVerdict->setAccessibleDescription(reason);
    QAccessibleEvent changed(ui->pnlVerdict, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(ui->pnlVerdict, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// Untested units are tallied in m_counts but not shown in this line.
void TfrmStation::showCounts()
{
    ui->lblCounts->setText(tr("Passed %1   Failed %2   Yield %3")
                               .arg(m_counts.passed)
                               .arg(m_counts.failed)
                               .arg(m_counts.yield()));
}

QString TfrmStation::bannerText() const
{
    return ui->lblVerdict->text();
}

QString TfrmStation::bannerReason() const
{
    return ui->lblVerdictReason->text();
}

QColor TfrmStation::bannerColour() const
{
    return ui->pnlVerdict->palette().color(QPalette::Window);
}

// An empty list means there is no such step; an existing one gives four strings, blank where
// nothing is shown yet.
QStringList TfrmStation::stepLine(int index) const
{
    const QTreeWidgetItem *item = ui->lstSteps->topLevelItem(index);
    if (!item)
        return {};
    QStringList columns;
    for (int column = 0; column < item->columnCount(); ++column)
        columns << item->text(column);
    return columns;
}

int TfrmStation::stepCount() const
{
    return ui->lstSteps->topLevelItemCount();
}

// With this reason QLineEdit does not select its text, as it would on focus by Tab.
void TfrmStation::focusUnit()
{
    ui->txtUnit->setFocus(Qt::OtherFocusReason);
}
