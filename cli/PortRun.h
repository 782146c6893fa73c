#pragma once

#include <array>

#include "cli/Exit.h"
#include "cli/Step.h"
#include "session/PrinterSession.h"
#include "settings/Setup.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class EventWait;
class Output;

// The n of a port named "COMn" (any case, a colon allowed), whatever n is; none for a device
// path.
std::optional<int> comNumberIn(const QString &port);

// What became of one step.
struct StepResult
{
    // Error: it could not start (the port did not open), which says nothing of the printer.
    enum class State { Passed, Failed, Error, Skipped };
    State state = State::Skipped;
    int code = Exit::Done;
    QString reason; // failed or skipped: why
    qint64 elapsedMs = 0;
    QString log; // the line log's entries while it ran, one a line
};

// One pass through the steps.
struct Repetition
{
    QDateTime started;
    qint64 elapsedMs = 0;
    QList<StepResult> steps; // one per step, in order
};

struct PortResult
{
    QString port; // as given: COMn or a device path
    QString unit; // the unit under test, if named
    QString device; // where it was opened, or would have been
    int code = Exit::Done;
    QString reason; // the first failure, in words
    QList<Repetition> repetitions;
    int framesSent = 0;
    int framesAnswered = 0;
    int labels = 0;
    qint64 elapsedMs = 0;
    AnswerTimes answerTimes; // of every message the printer answered
    qint64 unanswered = 0; // messages it did not answer in time, of every kind
    std::array<qint64, MessageLedger::kSentKinds> unansweredByKind{}; // indexed by Sent

    struct Tally
    {
        int passed = 0;
        int failed = 0;
        int errors = 0;
        int skipped = 0;
    };
    Tally tally() const; // of every step of every pass
};

// The steps on one port, on the thread the run was moved to: its own session, log and waits, so
// that several ports run side by side in one process. interrupt() may be called directly from
// any thread: a step that runs no event loop (check) sees it too.
class PortRun : public QObject, private DownloadQuestions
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
    };

    PortRun(RunOptions options, Output &output, QObject *parent = nullptr);
    ~PortRun() override;

    // Runs every pass on this thread; returns once done, failed or interrupted.
    PortResult execute(const QList<Step> &steps);

    // The handlers of the command table.
    int commandStatus(const Step &step);
    int commandWatch(const Step &step);
    int commandPrint(const Step &step);
    // A setting of printer::kCommands, the one the step's command is named after.
    int commandSetting(const Step &step);
    int commandRaw(const Step &step);
    int commandSend(const Step &step);
    int commandCheck(const Step &step);
    int commandWait(const Step &step);
    int commandExpect(const Step &step);

public Q_SLOTS:
    void interrupt();

Q_SIGNALS:
    void interrupted();

private:
    bool prepare(); // the session and the port's lookup; false when the log cannot be written
    Repetition pass(const QList<Step> &steps, bool usesPort);
    void openPort(); // throws SerialError
    // Asks for the printer's status first; an exit code when that fails, or when the printer does
    // not answer and needAnswer.
    std::optional<int> askStatusFirst(bool needAnswer);
    // One status request and its own answer, none when it went unanswered. Throws SerialError.
    std::optional<quint8> askStatus();
    // Waits until the printer answered message or its time ran out: the answer byte, if any.
    std::optional<quint8> answerTo(const MessageLedger::Message &message);
    void awaitNothingOwed();
    // The exit code for a wait that ended without its answer: the port lost, or Ctrl+C.
    std::optional<int> waitBroken();
    // Runs the event loop until done() holds, Ctrl+C, the port is lost, or the time is up;
    // false unless done().
    bool waitFor(const std::function<bool()> &done,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Proves that the printer heard what was sent: every answer awaited, then a status request
    // answered.
    int confirm(const QString &what);
    void closePort(); // drains the line first

    bool skipDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

    QString boardHead() const; // the port's name on the board, when there are several
    void say(const QString &line);
    void sayAt(const QString &line); // with the time
    void note(const QString &line);
    int failWith(int code, const QString &line);
    void event(const char *name, QJsonObject fields);
    void reportTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                       const QString &what);
    void showProgress(qint64 bytesRead, qint64 fileSize, int framesAnswered);
    void sayTenthsUpTo(int tenth, int framesAnswered); // piped progress
    void showWaiting(int frame, qint64 waitedMs);
    void showBar(const QString &tail); // the download's bar on the board

    RunOptions m_options;
    Output &m_output;
    int m_slot = -1; // on the progress board
    PrinterSession *m_session = nullptr;
    int m_comNumber = 0; // 0: a device path
    std::atomic<bool> m_interrupted = false; // set by interrupt() from any thread
    QString m_reason; // the last failure said
    QString m_logFailure; // why the log could not be written, once it could not
    QElapsedTimer m_downloadClock;
    int m_lastTenth = -1; // piped progress: the last tenth said
    int m_percent = 0; // of the file read
    int m_framesAnswered = 0;
    int m_retryFrame = 0; // the frame that m_retriesLeft counts for
    int m_retriesLeft = 0;
    int m_emptyWaitSeconds = 60;
    bool m_sendWhileOffline = false;
    EventWait *m_wait = nullptr; // the wait running now
    bool m_withdrawn = false; // the download's question was withdrawn
    PortResult m_result;
};
