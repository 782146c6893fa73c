#include "cli/LabellerCli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("labeller-cli"));
    LabellerCli cli(QCoreApplication::arguments());
    return cli.run();
}
