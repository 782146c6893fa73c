/*
 * Calls TerminationSignals::block() before the application object exists and hands its result to
 * LabellerCli, whose run() gives the exit code.
 */
#include "cli/LabellerCli.h"
#include "signals/TerminationSignals.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const int terminationSignals = TerminationSignals::block();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("labeller-cli"));
    LabellerCli cli(QCoreApplication::arguments(), terminationSignals);
    return cli.run();
}
