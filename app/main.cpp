#include "forms/fMain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("labeller-tester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Labeller Tester"));
    TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
