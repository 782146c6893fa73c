#include "forms/fMain.h"
#include "session/TerminationSignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const int terminationSignals = TerminationSignals::block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("labeller-tester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Labeller Tester"));
    TfrmMain frmMain;
    // Ctrl+C and a polite kill close the window as its close box would: settings written.
    TerminationSignals termination(terminationSignals);
    QObject::connect(&termination, &TerminationSignals::arrived, &frmMain, &QWidget::close);
    frmMain.show();
    return app.exec();
}
