#pragma once

#include "plan/StepCommand.h"
#include "plan/Step.h"

#include <QList>

// Each command's row of the table, made in the command's own file beside its handler.
namespace commands {

StepCommand status();
StepCommand watch();
StepCommand print();
// The printer's settings, a row for each of printer::kCommands.
QList<StepCommand> settings();
StepCommand raw();
StepCommand send();
StepCommand check();
StepCommand wait();
StepCommand expect();
StepCommand run();

} // namespace commands
