/*
 * Starts the window rig on the port name its simulator reports.
 */
#include "support/LineRig.h"

LineRig::LineRig(const QByteArray &setup, TfrmMain::Clock clock)
    : WindowRig(std::move(clock))
{
    start(sim.portName(), setup);
}
