#include "plan/commands/CommandRows.h"

// A plan is read into its steps before any port opens (steps::readPlan): run has no handler.
StepCommand commands::run()
{
    return {QStringLiteral("run"),
            QStringLiteral("PLAN"),
            {},
            {},
            QStringLiteral("the steps of a plan file, one command a line, in order on\n"
                           "one open port (see Plans)"),
            true,
            true,
            nullptr,
            nullptr};
}
