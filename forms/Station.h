#pragma once

#include "forms/fStation.h"
#include "plan/Interruption.h"
#include "plan/Passes.h"
#include "plan/Provenance.h"
#include "plan/StepReader.h"
#include "plan/UnitReports.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class StationOutput;
class TfrmMain;

// The window as a test station: each unit scanned into the Unit field runs the plan on the
// window's session through the runner labeller-cli uses, and its verdict stays on the screen.
// The window is locked from the moment the station opens; closing it is the way out, and a close
// during a unit's run waits for the run to stop.
class Station : public QObject
{
    Q_OBJECT

public:
    // The plan as labeller-cli run reads and checks it; none, with every one of its errors, a
    // line each, when it cannot be run.
    static std::optional<steps::Plan> readPlan(const QString &path, QString &errors);
    // Asks who works the station and locks window for it; none when the operator cancelled.
    // reports: the folder of each unit's reports; empty: [Reports] Folder of the settings file,
    // else "reports" beside that file.
    static Station *open(TfrmMain *window, const steps::Plan &plan, const QString &reports = {});
    // From the window: asks for a plan, says what is wrong with a refused one, then open().
    static Station *choosePlan(TfrmMain *window);

    ~Station() override;

    TfrmStation *panel() const { return m_panel; }
    const QString &operatorName() const { return m_operator; }
    bool isRunning() const { return m_running; }
    const QString &reportsFolder() const { return m_reports; }
    const QString &stationName() const { return m_tested.station; }
    // A unit's run, as the scanner's Enter starts it; returns at its verdict.
    void runUnit(const QString &unit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Station(TfrmMain *window, steps::Plan plan, QString operatorName, const QString &reports);
    // Why the port is not there for the plan; empty when it is open, or the plan needs none.
    QString portForPlan();
    // The unit's report files taken and its recording started; the reason when they cannot be,
    // and then nothing may be sent.
    QString startReports(const QString &unit, std::optional<unitreports::Files> &files);
    // The unit's JUnit XML and JSON summary; the reason when they could not be written.
    QString finishReports(const unitreports::Files &files, const QString &unit,
                          const Repetition &pass);
    UnitVerdict verdictOf(const QString &unit, const Repetition &pass, int failed) const;

    TfrmMain *m_window = nullptr;
    TfrmStation *m_panel = nullptr;
    const steps::Plan m_plan;
    const QString m_operator;
    QString m_reports;
    provenance::Provenance m_tested;
    std::unique_ptr<StationOutput> m_output;
    Interruption m_interruption;
    bool m_running = false;
    bool m_closeAfterRun = false;
};
