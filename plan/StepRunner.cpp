/*
 * Runs one pass of steps in order and turns what each handler returns into a StepResult. The loop
 * in run() decides whether a step is run at all; runStep() times the handler and gathers its
 * reason, measurements and log lines, and holdToTimeLimit() may then fail a step that passed. The
 * context is shared by the steps of a pass, so its reason is cleared before each handler and read
 * straight after it.
 */
#include "plan/StepRunner.h"

#include "plan/Exit.h"
#include "plan/PortResult.h"
#include "plan/StepCommand.h"
#include "plan/StepContext.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"

#include <QElapsedTimer>

#include <algorithm>

StepRunner::StepRunner(StepContext &context, Options options, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_options(options)
{ }

Repetition StepRunner::run(const QList<Step> &steps, const QString &cannotStart)
{
    Repetition repetition;
    // In universal time: the time zone is read only by a report that says the local time.
    repetition.started = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    // Asked of the whole pass, not of one step: a plan that only checks files runs on with the
    // session closed, while in a mixed plan a lost port also stops the later steps that would not
    // need it.
    const bool usesPort = std::any_of(steps.cbegin(), steps.cend(),
                                      [](const Step &s) { return s.command->usesPort; });
    PortResult &total = m_context.result();
    m_context.markPass();
    // Once this is set no further handler is called, but the loop goes on so that the remaining
    // steps still get a result and both signals. With three steps and the second failing without
    // keepGoing, the states are Passed, Failed, Skipped and failed is 1.
    QString stopped = cannotStart; // why the steps left are not run
    int failed = -1;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        Q_EMIT stepStarted(int(i), step);
        StepResult result;
        if (!stopped.isEmpty()) {
            // The open that failed is the first step's failure: a report shows it where it hurt.
            const bool first = !cannotStart.isEmpty() && i == 0;
            result.state = first ? StepResult::State::Error : StepResult::State::Skipped;
            result.code = first ? Exit::PortFailed : Exit::Done;
            result.reason = first ? stopped : QStringLiteral("not run: ") + stopped;
        } else {
            if (m_options.showSteps)
                m_context.show(QStringLiteral("%1%2").arg(m_context.boardHead(), step.text));
            result = runStep(step);
            if (result.code != Exit::Done) {
                // The highest code is kept but the first reason: under keepGoing, a step ending
                // with 4 and a later one with 9 give 9 with the first step's words.
                total.code = qMax(total.code, result.code);
                if (total.reason.isEmpty())
                    total.reason = result.reason;
            }
            // Interruption and a lost port are tested before the failure they may have caused, so
            // the skipped steps name the cause, and keepGoing overrides neither.
            if (m_context.isInterrupted())
                stopped = QStringLiteral("interrupted");
            else if (usesPort && !m_context.session().isOpen())
                stopped = QStringLiteral("the port was lost");
            else if (result.code != Exit::Done && !m_options.keepGoing)
                stopped = QStringLiteral("an earlier step failed");
        }
        if (failed < 0 && result.state != StepResult::State::Passed
            && result.state != StepResult::State::Skipped)
            failed = int(i);
        repetition.steps.append(result);
        Q_EMIT stepFinished(int(i), step, result);
    }
    repetition.elapsedMs = clock.elapsed();
    Q_EMIT finished(failed < 0, failed);
    return repetition;
}

void StepRunner::holdToTimeLimit(const Step &step, StepResult &result)
{
    const std::optional<double> limit = step.milliseconds(QStringLiteral("time-limit"));
    if (!limit)
        return;
    // A step exactly on its limit passes: 500 ms against 500 is within, 501 is not. The
    // measurement is added for a step that failed otherwise too, but that step keeps its own code
    // and reason.
    const bool within = double(result.elapsedMs) <= *limit;
    result.measurements.append({QStringLiteral("time"),
                                QString::number(result.elapsedMs),
                                QStringLiteral("ms"),
                                {},
                                QString::number(*limit),
                                {},
                                within});
    if (within || result.code != Exit::Done)
        return;
    result.code = Exit::OutOfLimits;
    result.state = StepResult::State::Failed;
    result.reason = QStringLiteral("took %1 ms, more than its time limit of %2 ms")
                        .arg(result.elapsedMs)
                        .arg(*limit);
    m_context.explain(result.reason);
}

StepResult StepRunner::runStep(const Step &step)
{
    StepResult result;
    const LineLog *log = m_context.session().lineLog();
    // Taken before the handler runs, so that the log kept below begins with this step's first
    // entry.
    const qint64 logFrom = log->endSeq();
    m_context.clearReason();
    QElapsedTimer stepClock;
    stepClock.start();
    Q_ASSERT(step.command->handler); // run PLAN is read into its steps, never run itself
    result.code = step.command->handler(m_context, step);
    result.elapsedMs = stepClock.elapsed();
    result.state
        = result.code == Exit::Done ? StepResult::State::Passed : StepResult::State::Failed;
    result.reason = m_context.reason();
    result.measurements = m_context.measurements();
    // Must follow the assignment of the measurements, which would otherwise overwrite the time
    // appended here. It also precedes the log check, so a step over its limit is reported as slow
    // rather than as lost from the log.
    holdToTimeLimit(step, result);
    if (!m_logFailure.isEmpty() && result.code == Exit::Done) {
        result.code = Exit::OutputFailed;
        result.state = StepResult::State::Error;
        result.reason = m_logFailure;
    }
    if (m_options.keepLog) {
        QList<qint64> seqs;
        // The start is raised to the oldest entry the log still holds, and endSeq() is one past
        // the last. With logFrom 100, firstSeq 140 and endSeq 150, entries 140 to 149 are kept.
        for (qint64 seq = qMax(logFrom, log->firstSeq()); seq < log->endSeq(); ++seq)
            seqs.append(seq);
        result.log = QString::fromUtf8(logformat::lines(*log, seqs));
    }
    return result;
}
