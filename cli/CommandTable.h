#pragma once

#include "cli/Step.h"

#include <QList>
#include <QString>
#include <QStringList>

class StepContext;

// A command of labeller-cli: one row of the table, one handler.
struct CliCommand
{
    QString name;
    QString argument; // its name in the help; empty: the command takes none
    QStringList options; // names of the options it takes
    QString usage; // help: the part after the name
    QString help; // help: what it does; lines joined by '\n'
    bool usesPort = true;
    bool argumentIsPath = false; // in a plan, relative to the plan's folder
    int (*handler)(StepContext &, const Step &) = nullptr;
    // What is wrong with the arguments, found before anything is sent; empty when nothing.
    QString (*check)(const Step &) = nullptr;
};

namespace steps {

// Every command of labeller-cli, in the order --help lists them. Adding a command is a file of
// its own in cli/commands/ and its row here.
const QList<CliCommand> &commands();
const CliCommand *commandNamed(const QString &name);

} // namespace steps
