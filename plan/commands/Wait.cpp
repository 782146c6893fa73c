/*
 * Holds a plan for a given number of seconds while events go on being handled, and ends early if
 * the wait is broken.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"

namespace {

QString checkSeconds(const Step &step)
{
    // Text that is no whole number, such as "1.5", or one too large for an int clears the flag.
    bool ok = false;
    const int seconds = step.arguments.front().toInt(&ok);
    if (!ok || seconds < 0 || seconds > StepOption::kMostSeconds)
        return QStringLiteral("wait takes a whole number of seconds from 0 to %1, not \"%2\"")
            .arg(StepOption::kMostSeconds)
            .arg(step.arguments.front());
    return {};
}

int waitSeconds(StepContext &context, const Step &step)
{
    const int seconds = step.arguments.front().toInt();
    // The condition is never met, so only the time or a broken wait ends this; waitBroken then
    // tells which.
    context.waitFor([] { return false; }, std::chrono::seconds(seconds));
    if (const auto broken = context.waitBroken())
        return *broken;
    return Exit::Done;
}

} // namespace

StepCommand commands::wait()
{
    return {QStringLiteral("wait"),
            QStringLiteral("SECONDS"),
            {},
            {},
            QStringLiteral("keeps the port open that long, the poll going on"),
            true,
            false,
            &waitSeconds,
            &checkSeconds};
}
