/*
 * Joins the command rows into one table, built on first use, and finds a row by its exact name;
 * pointers into it stay valid because the table is const once built.
 */
#include "cli/CommandTable.h"

#include "cli/commands/CommandRows.h"

namespace steps {

const QList<CliCommand> &commands()
{
    static const QList<CliCommand> kCommands = [] {
        QList<CliCommand> table{commands::status(), commands::watch(), commands::print()};
        table += commands::settings();
        table += {commands::raw(),  commands::send(),   commands::check(),
                  commands::wait(), commands::expect(), commands::run()};
        return table;
    }();
    return kCommands;
}

const CliCommand *commandNamed(const QString &name)
{
    for (const CliCommand &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

} // namespace steps
