/*
 * Blocks termination signals before Qt starts, runs the command, and destroys LabellerCli at the
 * inner brace, before processEnd::leave() gets the exit code.
 */
#include "cli/LabellerCli.h"
#include "signals/ProcessEnd.h"
#include "signals/TerminationSignals.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const int terminationSignals = TerminationSignals::block();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("labeller-cli"));
    int code = 0;
    {
        LabellerCli cli(QCoreApplication::arguments(), terminationSignals);
        code = cli.run();
    }
    return processEnd::leave(code);
}
