/*
 * Counts the steps of every pass by state; each comparison adds 1 or 0, so a step lands in just
 * one of the four counts.
 */
#include "cli/PortResult.h"

PortResult::Tally PortResult::tally() const
{
    Tally tally;
    for (const Repetition &repetition : repetitions)
        for (const StepResult &step : repetition.steps) {
            tally.passed += step.state == StepResult::State::Passed;
            tally.failed += step.state == StepResult::State::Failed;
            tally.errors += step.state == StepResult::State::Error;
            tally.skipped += step.state == StepResult::State::Skipped;
        }
    return tally;
}
