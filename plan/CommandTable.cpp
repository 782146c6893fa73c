/*
 * Gathers every command into one list, built at first use and never changed after, so a pointer
 * found by exact name in it stays valid until the program exits; an unknown name gives null.
 */
#include "plan/CommandTable.h"

#include "plan/commands/CommandRows.h"

namespace steps {

const QList<StepCommand> &commands()
{
    static const QList<StepCommand> kCommands = [] {
        QList<StepCommand> table{commands::status(), commands::watch(), commands::print()};
        table += commands::settings();
        table += {commands::raw(),  commands::send(),   commands::check(),
                  commands::wait(), commands::expect(), commands::run()};
        return table;
    }();
    return kCommands;
}

const StepCommand *commandNamed(const QString &name)
{
    for (const StepCommand &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

} // namespace steps
