#pragma once

#include "cli/CliCommand.h"
#include "cli/Step.h"

#include <QList>

// Each command's row of the table, made in the command's own file beside its handler.
namespace commands {

CliCommand status();
CliCommand watch();
CliCommand print();
// The printer's settings, a row for each of printer::kCommands.
QList<CliCommand> settings();
CliCommand raw();
CliCommand send();
CliCommand check();
CliCommand wait();
CliCommand expect();
CliCommand run();

} // namespace commands
