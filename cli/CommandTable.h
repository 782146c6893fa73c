#pragma once

#include "cli/CliCommand.h"

#include <QList>
#include <QString>

namespace steps {

// Every command of labeller-cli, in the order --help lists them. Adding a command is a file of
// its own in cli/commands/ and its row here.
const QList<CliCommand> &commands();
const CliCommand *commandNamed(const QString &name);

} // namespace steps
