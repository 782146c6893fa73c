#pragma once

#include "plan/Passes.h"
#include "session/AnswerTimes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class EventWait;
class Interruption;
class RunOutput;
class PrinterSession;
struct PortResult;

// What a command's handler works with: the port's session, the output, how this port's lines
// are named, its report and the run's interruption. One per port's run, shared by its steps, so
// that a handler is a function of its own file and knows nothing of the run around it.
class StepContext : public QObject
{
    Q_OBJECT

public:
    // labelled: several ports, so that lines and the board name this one; slot: its board line.
    StepContext(PrinterSession &session, RunOutput &output, PortResult &result,
                const Interruption &interruption, bool labelled, int slot,
                QObject *parent = nullptr);

    PrinterSession &session() const { return m_session; }
    RunOutput &output() const { return m_output; }
    PortResult &result() const { return m_result; }
    const Interruption &interruption() const { return m_interruption; }
    bool isInterrupted() const;
    bool isLabelled() const { return m_labelled; }

    // Why the step now running failed or was skipped, for its report.
    const QString &reason() const { return m_reason; }
    void clearReason()
    {
        m_reason.clear();
        m_measurements.clear();
    }
    // The reason, said on standard error.
    void explain(const QString &line);
    int failWith(int code, const QString &line);
    // A figure of the step now running, for its report.
    void measure(const Measurement &measurement) { m_measurements.append(measurement); }
    const QList<Measurement> &measurements() const { return m_measurements; }
    // The answers the printer gave in this pass so far (the session's since markPass()).
    AnswerTimes passAnswerTimes() const;
    void markPass();

    void say(const QString &line);
    void note(const QString &line);
    void event(const char *name, QJsonObject fields);
    QString boardHead() const; // the port's name on the board, when there are several
    void show(const QString &text); // this port's line of the board

    // Runs the event loop until done() holds, Ctrl+C, the port is lost, wakeWait() or the time is
    // up; false unless done().
    bool waitFor(const std::function<bool()> &done,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Wakes the wait running now to look at its condition again.
    void wakeWait();
    // The exit code for a wait that ended without its answer: the port lost, or Ctrl+C.
    std::optional<int> waitBroken();

private:
    PrinterSession &m_session;
    RunOutput &m_output;
    PortResult &m_result;
    const Interruption &m_interruption;
    const bool m_labelled;
    const int m_slot;
    QString m_reason;
    QList<Measurement> m_measurements;
    AnswerTimes m_beforePass; // the session's answers when the pass began
    EventWait *m_wait = nullptr; // the wait running now
};
