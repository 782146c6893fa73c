#pragma once

#include "plan/Exit.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryFile;

// A figure a step measured, and the limits it was held to; texts as a report gives them.
struct Measurement
{
    QString name; // "answer-time p95"
    QString value; // empty: nothing to measure
    QString unit; // "ms", or empty
    QString low; // limits, empty for none
    QString high;
    QString expected; // for a value that is one of some (a reply byte), instead of limits
    bool passed = false;
};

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
    QList<Measurement> measurements;
};

// One pass through the steps.
struct Repetition
{
    QDateTime started;
    qint64 elapsedMs = 0;
    QList<StepResult> steps; // one per step, in order

    QDateTime ended() const { return started.addMSecs(elapsedMs); }
};

// Every pass of a port's run, in the same memory whatever their number (a soak of --repeat or
// --until-fail runs for days): each is counted as it ends and, where a report will list them,
// written to a temporary file, to be read back one at a time.
class Passes
{
public:
    struct Tally
    {
        qint64 passed = 0;
        qint64 failed = 0;
        qint64 errors = 0;
        qint64 skipped = 0;
        qint64 steps() const { return passed + failed + errors + skipped; }
    };

    // kept: each pass is kept to be read back; else only counted.
    explicit Passes(bool kept = false);

    void add(const Repetition &pass);
    qint64 count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Of every step of every pass.
    const Tally &tally() const { return m_tally; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    // Each pass kept, in order; the system's reason when one could not be kept or read back.
    std::optional<QString> forEach(const std::function<void(const Repetition &)> &each) const;

private:
    qint64 m_count = 0;
    Tally m_tally;
    qint64 m_elapsedMs = 0;
    bool m_kept = false;
    // Shared: a port's result is handed from its thread to the report by copy.
    std::shared_ptr<QTemporaryFile> m_file;
    QString m_failure; // why a pass could not be kept
};
