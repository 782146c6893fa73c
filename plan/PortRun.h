#pragma once

#include "plan/Interruption.h"
#include "plan/PortResult.h"
#include "plan/Provenance.h"
#include "plan/Step.h"
#include "publish/PublishOptions.h"
#include "settings/Setup.h"

#include <QObject>

#include <memory>
#include <optional>

class RunOutput;
class PrinterSession;
class StepContext;
class StepRunner;
namespace publish {
class Publisher;
}

// The n of a port named "COMn" (any case, a colon allowed), whatever n is; none for a device
// path, and none for a COMn past the settings' eight that the system itself names (COM12 on
// Windows): that is a device too.
std::optional<int> comNumberIn(const QString &port);

// The steps on one port, on the thread the run was moved to: its own session, log and waits, so
// that several ports run side by side in one process. Opens the port for each pass and has a
// StepRunner run the steps on it; what a command does is its own file's. interrupt() may be called
// directly from any thread: a step that runs no event loop (check) sees it too.
class PortRun : public QObject
{
    Q_OBJECT

public:
    struct RunOptions
    {
        QString port; // COMn or a device path; empty: the one last chosen in the tester
        QString unit; // the unit under test there (a serial number), if named
        int baud = settings::kDefaultBaud;
        QString settings; // the settings file, for [Ports] and the last port
        QString log; // the line log's file; empty for none
        bool keepLog = false; // each step's entries for the report
        bool labelled = false; // several ports: lines and progress name theirs
        int repeat = 1; // passes through the steps; 0: no limit
        bool untilFail = false; // no pass after one that failed
        bool keepGoing = false; // a failed step does not end its pass
        // Each pass a unit's run with reports of its own in this folder (unitreports), its
        // record among them; empty for none.
        QString reports;
        QString plan; // the run's name in the reports
        provenance::Provenance tested;
        publish::PublishOptions publish; // the station's telemetry, when on
    };

    PortRun(RunOptions options, RunOutput &output, QObject *parent = nullptr);
    ~PortRun() override;

    // Runs every pass on this thread; returns once done, failed or interrupted.
    PortResult execute(const QList<Step> &steps);

public Q_SLOTS:
    void interrupt();

private:
    // The session, its runner and the port's lookup; false when the log cannot be written.
    bool prepare(bool showSteps);
    bool startLog(const QString &path); // false when it cannot be written
    // The run fails for a file it cannot write; false.
    bool failOutput(const QString &reason);
    void reportTraffic(); // JSON: each message and arrival
    bool startPublishing(); // false when the broker's TLS files cannot be used
    void publishOutcomes();
    void choosePort();
    // What the run says at its end, the log flushed, the ledger's counts taken.
    void finish();
    // None when the pass could not start: its reports cannot be written.
    std::optional<Repetition> pass(const QList<Step> &steps, bool usesPort);
    // The reason the port did not open, the failure counted; empty when it opened.
    QString openPort();
    void closePort(); // drains the line first

    RunOptions m_options;
    RunOutput &m_output;
    int m_slot = -1; // on the progress board
    Interruption m_interruption{this};
    std::unique_ptr<publish::Publisher> m_publisher; // outlives the session it speaks for
    PrinterSession *m_session = nullptr;
    std::unique_ptr<StepContext> m_context; // while the session lasts
    std::unique_ptr<StepRunner> m_runner;
    int m_comNumber = 0; // 0: a device path
    PortResult m_result;
};
