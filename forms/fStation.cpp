#include "forms/fStation.h"

#include "ui_fStation.h"

#include "draw/StatusColours.h"
#include "forms/Fonts.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLocale>

namespace {

// Read from two metres: the verdict's word is the largest thing on the screen, the Unit field
// next, then the reason and the steps.
constexpr int kVerdictPixels = 96;
constexpr int kUnitPixels = 36;
constexpr int kReasonPixels = 24;
constexpr int kStepPixels = 18;
constexpr int kIconPixels = 96;

QString seconds(qint64 ms)
{
    return QLocale::c().toString(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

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
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setStretchLastSection(false);
    connect(ui->txtUnit, &QLineEdit::returnPressed, this, &TfrmStation::takeUnit);
    showCounts();
    showReady();
}

TfrmStation::~TfrmStation() = default;

void TfrmStation::showStation(const QString &station, const QString &plan,
                              const QString &operatorName)
{
    ui->lblStation->setText(tr("Station %1: %2").arg(station, plan));
    ui->lblOperator->setText(tr("Operator: %1").arg(operatorName));
}

void TfrmStation::takeUnit()
{
    const QString unit = ui->txtUnit->text().trimmed();
    if (m_running || unit.isEmpty())
        return;
    Q_EMIT unitScanned(unit);
}

void TfrmStation::showRunStarted(const QString &unit, const QList<StepLine> &steps)
{
    m_running = true;
    // Read-only rather than disabled: the focus stays, so that the next scan lands here.
    ui->txtUnit->setReadOnly(true);
    ui->lstSteps->clear();
    for (const StepLine &step : steps)
        new QTreeWidgetItem(ui->lstSteps, {QString::number(step.line), step.text, {}, {}});
    showBanner(tr("TESTING"), unit, palette().color(QPalette::Window),
               palette().color(QPalette::WindowText), QStyle::SP_BrowserReload);
}

void TfrmStation::showStep(int index, StepOutcome outcome, qint64 elapsedMs, const QString &reason)
{
    QTreeWidgetItem *item = ui->lstSteps->topLevelItem(index);
    if (!item)
        return;
    const bool done = outcome != StepOutcome::Waiting && outcome != StepOutcome::Running;
    item->setText(2, done ? seconds(elapsedMs) : QString());
    item->setText(3,
                  reason.isEmpty() ? outcomeWord(outcome)
                                   : tr("%1: %2").arg(outcomeWord(outcome), reason));
    const bool bad = outcome == StepOutcome::Failed || outcome == StepOutcome::Error;
    const QColor fault = statusColours(printer::StatusClass::Fault).fill;
    for (int column = 0; column < item->columnCount(); ++column)
        item->setForeground(column, bad ? QBrush(fault) : QBrush());
    if (outcome == StepOutcome::Running)
        ui->lstSteps->scrollToItem(item);
}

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
                   colours.fill, colours.text, QStyle::SP_DialogApplyButton);
        break;
    }
    case Failed: {
        const StatusColours colours = statusColours(printer::StatusClass::Fault);
        showBanner(tr("FAIL"), failure, colours.fill, colours.text, QStyle::SP_MessageBoxCritical);
        ui->lblLastFailure->setText(
            tr("Last failure at %1: %2")
                .arg(QLocale::c().toString(verdict.ended.time(), "HH:mm:ss"), failure));
        break;
    }
    case NotTested: {
        const StatusColours colours = statusColours(printer::StatusClass::Waiting);
        showBanner(tr("NOT TESTED"), tr("%1: %2").arg(verdict.unit, verdict.reason), colours.fill,
                   colours.text, QStyle::SP_MessageBoxWarning);
        break;
    }
    }
    showCounts();
    ui->txtUnit->setReadOnly(false);
    ui->txtUnit->clear();
    focusUnit();
}

void TfrmStation::showReady(const QString &note)
{
    showBanner(tr("READY"), note.isEmpty() ? tr("Scan the next unit") : note,
               palette().color(QPalette::Window), palette().color(QPalette::WindowText),
               QStyle::SP_ArrowRight);
}

void TfrmStation::showBanner(const QString &word, const QString &reason, const QColor &fill,
                             const QColor &text, QStyle::StandardPixmap icon)
{
    QPalette colours = ui->pnlVerdict->palette();
    colours.setColor(QPalette::Window, fill);
    colours.setColor(QPalette::WindowText, text);
    ui->pnlVerdict->setPalette(colours);
    ui->lblVerdict->setText(word);
    ui->lblVerdictReason->setText(reason);
    ui->lblVerdictIcon->setPixmap(style()->standardIcon(icon).pixmap(kIconPixels));
    // Told by its words too, not by colour alone: a screen reader says the verdict as it comes.
    ui->pnlVerdict->setAccessibleName(word);
    ui->pnlVerdict->setAccessibleDescription(reason);
    QAccessibleEvent changed(ui->pnlVerdict, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(ui->pnlVerdict, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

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

void TfrmStation::focusUnit()
{
    ui->txtUnit->setFocus(Qt::OtherFocusReason);
}
