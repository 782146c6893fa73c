#include "support/Rig.h"

#include "serial/TApdComPort.h"

#include <QFile>
#include <QTest>

Rig::Rig(const QByteArray &setup, TfrmMain::Clock clock)
    : clock(std::move(clock))
{
    PrinterStatus = 0;
    sim.setLink(linkPath());
    QFile ini(iniPath());
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write the test settings file");
    ini.write("[Ports]\nCOM1=" + linkPath().toUtf8() + '\n' + setup);
    ini.close();
    openWindow();
}

Rig::~Rig()
{
    // Destroyed before the simulator, as the window would be at the end of the program.
    window.reset();
}

void Rig::openWindow()
{
    window = std::make_unique<TfrmMain>(iniPath(), clock);
    window->show();
}

void Rig::closeWindow()
{
    window->close();
    window.reset();
}

bool Rig::connectPort()
{
    button("btnConnect")->click();
    return window->comPort->isOpen();
}
