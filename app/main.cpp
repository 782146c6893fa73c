#include "forms/fMain.h"
#include "session/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before any window or display is needed: a shell, a package script, a CI job.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            QCoreApplication app(argc, argv);
            std::printf("labeller-tester %s\nsettings: %s\n", LABELLER_VERSION,
                        qPrintable(TfrmMain::defaultSettings().path()));
            return 0;
        }
    }
    const int terminationSignals = TerminationSignals::block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("labeller-tester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Labeller Tester"));
    QApplication::setApplicationVersion(QStringLiteral(LABELLER_VERSION));
    TfrmMain frmMain;
    // Ctrl+C and a polite kill close the window as its close box would: settings written.
    TerminationSignals termination(terminationSignals);
    QObject::connect(&termination, &TerminationSignals::arrived, &frmMain, &QWidget::close);
    frmMain.show();
    return app.exec();
}
