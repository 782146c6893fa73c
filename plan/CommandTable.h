#pragma once

#include "plan/StepCommand.h"

#include <QList>
#include <QString>

namespace steps {

// Every command of labeller-cli, in the order --help lists them. Adding a command is a file of
// its own in plan/commands/ and its row here.
const QList<StepCommand> &commands();
const StepCommand *commandNamed(const QString &name);

} // namespace steps
