/*
 * Turns the table of printer commands into plan commands, one row for each entry, all sharing the
 * same check and handler. Both find their entry again by the name of the step's command, so a
 * row's name must stay equal to the name in the table. The check validates the argument when the
 * step is read, and the handler sends it and asks for confirmation.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "printer/Commands.h"
#include "serial/SerialError.h"
#include "session/PrinterSession.h"

// The printer's settings: one handler for every row of printer::kCommands, the setting being the
// one the step's command is named after.
namespace {

QString checkSetting(const Step &step)
{
    // Only the error text is wanted here; it stays empty for an argument the setting takes.
    QString error;
    printer::commandArgument(*printer::commandNamed(step.command->name), step.arguments.front(),
                             &error);
    return error;
}

int sendSetting(StepContext &context, const Step &step)
{
    // The dereference holds because settings() took the command's name from the same table.
    const printer::Command &setting = *printer::commandNamed(step.command->name);
    if (const auto code = answers::askStatusFirst(context, true))
        return *code;
    const QString &argument = step.arguments.front();
    try {
        context.session().sendCommand(setting, argument);
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    // The argument is converted again to show the form it is sent in, not the text as typed. No
    // error text is asked for, since checkSetting has already been through the same argument.
    return answers::confirm(
        context,
        QStringLiteral("%1 %2 sent")
            .arg(QLatin1String(setting.what),
                 QString::fromLatin1(*printer::commandArgument(setting, argument, nullptr))));
}

} // namespace

QList<StepCommand> commands::settings()
{
    QList<StepCommand> rows;
    // A new entry in the table becomes a command without a change here. In its help, a description
    // such as "print speed" would read "the print-speed frame".
    for (const printer::Command &setting : printer::kCommands)
        rows.append({QString::fromLatin1(setting.name),
                     setting.takesNumber() ? printer::commandValues(setting).join(u'|')
                                           : QStringLiteral("TEXT"),
                     {},
                     {},
                     QStringLiteral("the %1 frame")
                         .arg(QString::fromLatin1(setting.what).replace(u' ', u'-')),
                     true,
                     false,
                     &sendSetting,
                     &checkSetting});
    return rows;
}
