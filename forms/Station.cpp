/*
 * Runs a loaded plan once for each unit scanned and shows its verdict. A Station is made only
 * after the operator question is answered; it then locks the window and waits for unitScanned.
 * runUnit() takes the report files, starts the recording, makes sure of the port, lets a
 * StepRunner go through the steps and finishes the reports before the verdict is shown. m_running
 * marks a run in progress: it turns away a second scan and makes a close wait. Failures travel
 * between the methods as a QString reason, where empty means success.
 */
#include "forms/Station.h"

#include "forms/Boxes.h"
#include "forms/fMain.h"
#include "forms/fOperator.h"
#include "plan/Exit.h"
#include "plan/PortResult.h"
#include "plan/Report.h"
#include "plan/RunOutput.h"
#include "plan/StepCommand.h"
#include "plan/StepContext.h"
#include "plan/StepRunner.h"
#include "serial/TApdComPort.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "settings/IniFile.h"
#include "settings/Setup.h"
#include "signals/TerminationSignals.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

// Where the steps' words go at a station: the step's own line shows what it found, and its
// failure is the runner's reason; nothing is printed.
class StationOutput : public RunOutput
{
public:
    const Mode &mode() const override { return m_mode; }
    void say(const QString &line) override { m_said = line; }
    void note(const QString &) override { }
    void event(QJsonObject) override { }
    int addSlot() override { return 0; }
    void show(int, const QString &) override { }

    // What the step now ending said last, once.
    QString takeSaid() { return std::exchange(m_said, {}); }

private:
    Mode m_mode{.quiet = false, .json = false, .board = false};
    QString m_said;
};

std::optional<steps::Plan> Station::readPlan(const QString &path, QString &errors)
{
    // A station's plan is a file: nothing to interrupt while it is read.
    const TerminationSignals none(-1);
    int code = 0;
    return steps::readPlan(path, none, errors, code);
}

Station *Station::open(TfrmMain *window, const steps::Plan &plan, const QString &reports)
{
    const std::optional<QString> operatorName = TfrmOperator::ask(window);
    if (!operatorName)
        return nullptr;
    // The window is the parent and so deletes the station; a cancelled question has returned
    // before anything was locked.
    return new Station(window, plan, *operatorName, reports);
}

Station *Station::choosePlan(TfrmMain *window)
{
    const QString path = QFileDialog::getOpenFileName(window, tr("The station's plan"), {},
                                                      tr("Plans (*.plan *.txt);;All files (*)"));
    if (path.isEmpty())
        return nullptr;
    QString errors;
    const std::optional<steps::Plan> plan = readPlan(path, errors);
    if (!plan) {
        showWarning(window, tr("The plan cannot be run.\n%1").arg(errors));
        return nullptr;
    }
    return open(window, *plan);
}

Station::Station(TfrmMain *window, steps::Plan plan, QString operatorName, const QString &reports)
    : QObject(window)
    , m_window(window)
    // Without a parent until the window's layout takes it: a widget moved from the window to
    // its central widget is left out of the window's tab order.
    , m_panel(new TfrmStation)
    , m_plan(std::move(plan))
    , m_operator(std::move(operatorName))
    , m_output(std::make_unique<StationOutput>())
{
    setObjectName(QStringLiteral("station"));
    m_panel->setObjectName(QStringLiteral("frmStation"));
    const QString settingsPath = window->settingsLocation().readPath();
    const settings::Reports setup = settings::Reports::read(IniFile(settingsPath));
    // A folder given by the caller wins over the settings. With neither, a settings file
    // /home/op/tester.ini gives /home/op/reports.
    m_reports = !reports.isEmpty() ? reports
        : !setup.folder.isEmpty()
        ? setup.folder
        : QFileInfo(settingsPath).dir().filePath(QStringLiteral("reports"));
    m_tested.station = settings::Reports::stationNamed(setup.station);
    m_tested.operatorName = m_operator;
    m_tested.plan = m_plan.digest;
    m_panel->showStation(m_tested.station, QFileInfo(m_plan.path).fileName(), m_operator,
                         QDir::toNativeSeparators(m_reports));
    window->lockForStation(m_panel);
    // The filter sees the window's close event before the window does, which lets eventFilter()
    // hold it back during a run.
    window->installEventFilter(this);
    connect(m_panel, &TfrmStation::unitScanned, this,
            [this](const QString &unit) { guarded(m_window, [&] { runUnit(unit); }); });
    // A port that cannot be opened does not keep the station from opening: the reason is only
    // shown, and runUnit() tries again for each unit.
    if (const QString missing = portForPlan(); !missing.isEmpty())
        m_panel->showReady(tr("Not connected: %1").arg(missing));
    m_panel->focusUnit();
}

// Defined here, where StationOutput is complete: the unique_ptr could not delete a type the header
// only declares.
Station::~Station() = default;

// The close waits for the run, which it stops: a unit half tested leaves a report that says so.
bool Station::eventFilter(QObject *watched, QEvent *event)
{
    // Outside a run the event passes on as usual. During one, ignoring it keeps the window open,
    // raise() asks the run to stop, and runUnit() closes the window at its end.
    if (watched == m_window && event->type() == QEvent::Close && m_running) {
        m_closeAfterRun = true;
        m_interruption.raise();
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QString Station::portForPlan()
{
    const bool usesPort = std::any_of(m_plan.steps.cbegin(), m_plan.steps.cend(),
                                      [](const Step &step) { return step.command->usesPort; });
    // A session already open is left alone, so this can be called before each unit; one closed
    // since the last unit is opened again.
    if (!usesPort || m_window->session()->isOpen())
        return {};
    try {
        m_window->openChosenPort();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

void Station::runUnit(const QString &unit)
{
    // A scan that comes in while a unit is being tested is dropped, not queued.
    if (m_running)
        return;
    m_running = true;
    QList<TfrmStation::StepLine> lines;
    for (const Step &step : m_plan.steps)
        lines.append({step.line, step.text});
    m_panel->showRunStarted(unit, lines);
    // Nothing goes to the printer before the unit's reports have their files.
    std::optional<unitreports::Files> files;
    // The reports come first: when they cannot be started, the port is not even tried. The reason
    // goes to the runner instead of ending the function, so that this unit too gets a verdict on
    // the panel.
    QString cannotStart = startReports(unit, files);
    if (cannotStart.isEmpty())
        cannotStart = portForPlan();
    PortResult result;
    result.unit = unit;
    StepContext context(*m_window->session(), *m_output, result, m_interruption, false, 0);
    StepRunner runner(context, {.keepLog = true});
    connect(&runner, &StepRunner::stepStarted, m_panel, [this](int index) {
        // Words left from before this step are thrown away, so that they cannot show up beside it.
        m_output->takeSaid();
        m_panel->showStep(index, TfrmStation::StepOutcome::Running);
    });
    connect(&runner, &StepRunner::stepFinished, m_panel,
            [this](int index, const Step &, const StepResult &step) {
                using enum StepResult::State;
                using Outcome = TfrmStation::StepOutcome;
                const QString said = m_output->takeSaid();
                const Outcome outcome = step.state == Passed ? Outcome::Passed
                    : step.state == Failed                   ? Outcome::Failed
                    : step.state == Error                    ? Outcome::Error
                                                             : Outcome::Skipped;
                // A reason takes the place of the step's own words; a step without one shows what
                // it said last.
                m_panel->showStep(index, outcome, step.elapsedMs,
                                  step.reason.isEmpty() ? said : step.reason);
            });
    // Stays -1 unless the runner reports a first failed step; verdictOf() takes a negative value
    // as passed.
    int failed = -1;
    connect(&runner, &StepRunner::finished, this, [&failed](bool, int first) { failed = first; });
    const Repetition pass = runner.run(m_plan.steps, cannotStart);
    // Cleared before the close below, which eventFilter() would otherwise hold back again.
    m_running = false;
    UnitVerdict verdict = verdictOf(unit, pass, failed);
    // A unit that leaves no report has to be tested again.
    if (const QString unwritten = files ? finishReports(*files, unit, pass) : QString();
        !unwritten.isEmpty()) {
        // Replaces even a pass: with all steps good but a report not written, the unit ends as
        // NotTested with the write error as its reason. Without files there is nothing to finish
        // and the verdict stands.
        verdict.kind = UnitVerdict::Kind::NotTested;
        verdict.reason = unwritten;
    }
    m_panel->showVerdict(verdict);
    if (std::exchange(m_closeAfterRun, false))
        m_window->close();
}

QString Station::startReports(const QString &unit, std::optional<unitreports::Files> &files)
{
    QString error;
    // files is filled before the recording starts, so when the recorder cannot start, runUnit()
    // still goes through finishReports().
    files = unitreports::reserve(m_reports, m_tested.station, unit, QDateTime::currentDateTime(),
                                 error);
    if (!files)
        return tr("cannot write the reports in %1: %2")
            .arg(QDir::toNativeSeparators(m_reports), error);
    if (!m_window->session()->recorder()->start(files->record, &error))
        return tr("cannot write the record %1: %2")
            .arg(QDir::toNativeSeparators(files->record), error);
    // What was tested is what is on the disk as this unit starts.
    m_tested.formats = *provenance::formatsOf(m_plan.steps, [] { return false; });
    return {};
}

QString Station::finishReports(const unitreports::Files &files, const QString &unit,
                               const Repetition &pass)
{
    LogRecorder *recorder = m_window->session()->recorder();
    // Stopped before failure() is asked, so that the answer is about the finished record. A failed
    // record returns at once and writeUnit() is not called.
    recorder->stop();
    if (const QString failure = recorder->failure(); !failure.isEmpty())
        return tr("the record %1 could not be written: %2")
            .arg(QDir::toNativeSeparators(files.record), failure);
    PortResult tested;
    tested.unit = unit;
    const TApdComPort *port = m_window->session()->port();
    tested.port = QStringLiteral("COM%1").arg(port->comNumber());
    tested.device = port->device();
    tested.usb = provenance::usbOf(tested.device);
    return report::writeUnit(files, m_plan.path, m_plan.steps, m_tested, tested, pass)
        .value_or(QString());
}

UnitVerdict Station::verdictOf(const QString &unit, const Repetition &pass, int failed) const
{
    UnitVerdict verdict;
    verdict.unit = unit;
    verdict.elapsedMs = pass.elapsedMs;
    verdict.steps = int(pass.steps.size());
    verdict.ended = QDateTime::currentDateTime();
    if (failed < 0) {
        verdict.kind = UnitVerdict::Kind::Passed;
        return verdict;
    }
    // failed indexes both pass.steps and m_plan.steps, so the two must keep the same order: 2 is
    // the third step in each.
    const StepResult &step = pass.steps.at(failed);
    // What stopped the station rather than the printer (no port, the cable pulled, the window
    // closed, a format file gone, the record not written) says nothing of the unit.
    const bool stationsOwn = step.state != StepResult::State::Failed
        || QList<int>{Exit::Usage, Exit::PortFailed, Exit::BadFile, Exit::OutputFailed,
                      Exit::Interrupted}
               .contains(step.code);
    // State Error gives NotTested whatever its code; state Failed with Exit::PortFailed also gives
    // NotTested; state Failed with a code outside the list gives Failed.
    verdict.kind = stationsOwn ? UnitVerdict::Kind::NotTested : UnitVerdict::Kind::Failed;
    verdict.failedLine = m_plan.steps.at(failed).line;
    verdict.failedStep = m_plan.steps.at(failed).text;
    verdict.reason = step.reason;
    return verdict;
}
