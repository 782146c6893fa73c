#pragma once

#include "cli/Exit.h"
#include "session/AnswerTimes.h"
#include "session/MessageLedger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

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
