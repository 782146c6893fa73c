/*
 * Ties each command word to its argument, its options, its help text, the PortRun method that
 * carries it out and, for some, a check of the argument. The checks look only at the words of a
 * Step and send nothing: an empty string accepts the step, any other text is the reason for
 * refusing it. The table is built once, on the first call of commands(): first the fixed rows,
 * then one row for each entry of printer::kCommands, put in after print. Its order is therefore
 * fixed by both lists.
 */
#include "cli/Commands.h"

#include "cli/PortRun.h"
#include "printer/Commands.h"

#include <algorithm>

namespace {

// Tests the value only where --expect was given, since the option may be left out and an empty
// value would then be refused as no status. The same expectedStatus() judges the argument of the
// expect command.
QString checkExpect(const Step &step)
{
    const QString expect = step.value(QStringLiteral("expect"));
    if (step.isSet(QStringLiteral("expect")) && !steps::expectedStatus(expect))
        return QStringLiteral("--expect takes a status text (ok, \"label ready\", ...) or a reply "
                              "byte in hex (0x1C), not \"%1\"")
            .arg(expect);
    return {};
}

// Unlike --expect, STATUS is the command's own argument, so there is no test for its absence:
// front() needs the step to hold at least one argument before this is called.
QString checkStatusArgument(const Step &step)
{
    if (!steps::expectedStatus(step.arguments.front()))
        return QStringLiteral("expect takes a status text (ok, \"label ready\", ...) or a reply "
                              "byte in hex (0x1C), not \"%1\"")
            .arg(step.arguments.front());
    return {};
}

// The argument's converted value is dropped here; only the error text matters, and it stays empty
// when the argument is good. The lookup's result is dereferenced without a test, which holds
// because this check is attached only to rows made from printer::kCommands, under the same names.
QString checkSetting(const Step &step)
{
    QString error;
    printer::commandArgument(*printer::commandNamed(step.command->name), step.arguments.front(),
                             &error);
    return error;
}

// Parses the bytes only to learn whether they can be read; the parser's own message becomes the
// reason.
QString checkRaw(const Step &step)
{
    QString error;
    return printer::parseBytes(step.arguments.front(), &error) ? QString() : error;
}

// toInt() reports through ok what is no whole number, so "2.5" and "two" are refused like -1. Both
// ends are allowed: 0 and kMostSeconds pass.
QString checkSeconds(const Step &step)
{
    bool ok = false;
    const int seconds = step.arguments.front().toInt(&ok);
    if (!ok || seconds < 0 || seconds > StepOption::kMostSeconds)
        return QStringLiteral("wait takes a whole number of seconds from 0 to %1, not \"%2\"")
            .arg(StepOption::kMostSeconds)
            .arg(step.arguments.front());
    return {};
}

} // namespace

namespace steps {

// The static is filled by a lambda that runs once, so every caller gets the same list and may keep
// references to its rows. The run row has neither method nor check: its argument names a file of
// steps, which are carried out in its place.
const QList<Command> &commands()
{
    static const QList<Command> kCommands = [] {
        QList<Command> commands{
            {QStringLiteral("status"),
             {},
             {QStringLiteral("expect")},
             QStringLiteral("[--expect STATUS]"),
             QStringLiteral("one status request; prints its own answer's text\n"
                            "(--expect ok, \"out of labels\", 0x1C: exit 6 on another)"),
             true,
             false,
             &PortRun::commandStatus,
             &checkExpect},
            {QStringLiteral("watch"),
             {},
             {QStringLiteral("seconds"), QStringLiteral("reconnect")},
             QStringLiteral("[--seconds N] [--reconnect]"),
             QStringLiteral("prints each change of status and the answer time, until N\n"
                            "seconds or Ctrl+C;\n"
                            "--reconnect keeps watching across a pulled cable, connecting\n"
                            "again once the device is back"),
             true,
             false,
             &PortRun::commandWatch,
             nullptr},
            {QStringLiteral("print"),
             {},
             {QStringLiteral("count"), QStringLiteral("timeout")},
             QStringLiteral("[--count N] [--timeout S]"),
             QStringLiteral("N print-label messages, one per \"Ok\" answer; gives up\n"
                            "after S seconds (default 10) without one"),
             true,
             false,
             &PortRun::commandPrint,
             nullptr},
            {QStringLiteral("raw"),
             QStringLiteral("BYTES"),
             {},
             {},
             QStringLiteral("bytes of your own, in hex (\"02 0F 53 36 30 03\"), or as\n"
                            "text after text: with \\xHH, \\r, \\n, \\t and \\\\ for bytes\n"
                            "('text:\\x02\\x0FS60\\x03'); a typing mistake is refused\n"
                            "with its column (exit 2); prints the printer's answer"),
             true,
             false,
             &PortRun::commandRaw,
             &checkRaw},
            {QStringLiteral("send"),
             QStringLiteral("FILE.dwn"),
             {QStringLiteral("retries"), QStringLiteral("empty-wait"),
              QStringLiteral("send-while-offline"), QStringLiteral("ignore-offline")},
             QStringLiteral("[--retries N] [--empty-wait SECONDS] [--send-while-offline]"),
             QStringLiteral("the format download, frame by frame; --retries: resends\n"
                            "of each frame; --send-while-offline: even when the\n"
                            "printer reads as offline (--ignore-offline, its old name)"),
             true,
             true,
             &PortRun::commandSend,
             nullptr},
            {QStringLiteral("check"),
             QStringLiteral("FILE.dwn"),
             {QStringLiteral("strict")},
             QStringLiteral("[--strict]"),
             QStringLiteral("reads the file as the download would; sends nothing\n"
                            "(--strict: a last frame without its end fails too)"),
             false,
             true,
             &PortRun::commandCheck,
             nullptr},
            {QStringLiteral("wait"),
             QStringLiteral("SECONDS"),
             {},
             {},
             QStringLiteral("keeps the port open that long, the poll going on"),
             true,
             false,
             &PortRun::commandWait,
             &checkSeconds},
            {QStringLiteral("expect"),
             QStringLiteral("STATUS"),
             {QStringLiteral("within")},
             QStringLiteral("[--within SECONDS]"),
             QStringLiteral("asks for the status until the printer says STATUS, for at\n"
                            "most SECONDS (default 10): exit 6 on another, 4 on silence"),
             true,
             false,
             &PortRun::commandExpect,
             &checkStatusArgument},
            {QStringLiteral("run"),
             QStringLiteral("PLAN"),
             {},
             {},
             QStringLiteral("the steps of a plan file, one command a line, in order on\n"
                            "one open port (see Plans)"),
             true,
             true,
             nullptr,
             nullptr},
        };
        // The printer's settings, after print, each from its row of printer::kCommands.
        auto at = std::find_if(commands.cbegin(), commands.cend(),
                               [](const Command &command) { return command.name == u"print"; })
            - commands.cbegin() + 1;
        // The place is kept as an index, not an iterator, because each insert may move the list's
        // storage. With print at index 2 the first setting goes in at 3, the next at 4, so they
        // keep the order of kCommands and raw follows the last. A setting with numeric values
        // shows them joined by "|", any other shows TEXT.
        for (const printer::Command &setting : printer::kCommands)
            commands.insert(at++,
                            {QString::fromLatin1(setting.name),
                             setting.takesNumber() ? printer::commandValues(setting).join(u'|')
                                                   : QStringLiteral("TEXT"),
                             {},
                             {},
                             QStringLiteral("the %1 frame")
                                 .arg(QString::fromLatin1(setting.what).replace(u' ', u'-')),
                             true,
                             false,
                             &PortRun::commandSetting,
                             &checkSetting});
        return commands;
    }();
    return kCommands;
}

} // namespace steps
