#pragma once

#include "cli/Interruption.h"
#include "cli/PortResult.h"
#include "cli/Step.h"
#include "publish/PublishOptions.h"
#include "settings/Setup.h"

#include <QObject>

#include <memory>
#include <optional>

class Output;
class PrinterSession;
class StepContext;
namespace publish {
class Publisher;
}

// The n of a port named "COMn" (any case, a colon allowed), whatever n is; none for a device
// path, and none for a COMn past the settings' eight that the system itself names (COM12 on
// Windows): that is a device too.
std::optional<int> comNumberIn(const QString &port);

// The steps on one port, on the thread the run was moved to: its own session, log and waits, so
// that several ports run side by side in one process. Opens the port for each pass, runs each
// step's handler from the command table and keeps what became of it for the report; what a
// command does is its own file's. interrupt() may be called directly from any thread: a step
// that runs no event loop (check) sees it too.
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
        publish::PublishOptions publish; // the station's telemetry, when on
    };

    PortRun(RunOptions options, Output &output, QObject *parent = nullptr);
    ~PortRun() override;

    // Runs every pass on this thread; returns once done, failed or interrupted.
    PortResult execute(const QList<Step> &steps);

public Q_SLOTS:
    void interrupt();

private:
    bool prepare(); // the session and the port's lookup; false when the log cannot be written
    bool startLog(); // false when it cannot be written
    void reportTraffic(); // JSON: each message and arrival
    bool startPublishing(); // false when the broker's TLS files cannot be used
    void choosePort();
    // What the run says at its end, the log flushed, the ledger's counts taken.
    void finish();
    Repetition pass(const QList<Step> &steps, bool usesPort);
    // The reason the port did not open, the failure counted; empty when it opened.
    QString openPort();
    StepResult runStep(const Step &step);
    void closePort(); // drains the line first

    RunOptions m_options;
    Output &m_output;
    int m_slot = -1; // on the progress board
    Interruption m_interruption{this};
    std::unique_ptr<publish::Publisher> m_publisher; // outlives the session it speaks for
    PrinterSession *m_session = nullptr;
    std::unique_ptr<StepContext> m_context; // while the session lasts
    int m_comNumber = 0; // 0: a device path
    QString m_logFailure; // why the log could not be written, once it could not
    PortResult m_result;
};
