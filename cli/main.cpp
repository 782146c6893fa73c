#include "cli/LabellerCli.h"
#include "cli/TimelineCommand.h"
#include "session/TerminationSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

int main(int argc, char *argv[])
{
    // Drawing needs fonts, which only a GUI application has; no display is needed for that.
    if (argc > 1 && std::strcmp(argv[1], "timeline") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("labeller-cli"));
        return drawTimeline(QCoreApplication::arguments());
    }
    const int terminationSignals = TerminationSignals::block();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("labeller-cli"));
    LabellerCli cli(QCoreApplication::arguments(), terminationSignals);
    return cli.run();
}
