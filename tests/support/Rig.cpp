/*
 * Points the simulator's link at linkPath() before start() uses that path.
 */
#include "support/Rig.h"

Rig::Rig(const QByteArray &setup, TfrmMain::Clock clock)
    : WindowRig(std::move(clock))
{
    sim.setLink(linkPath());
    start(linkPath(), setup);
}
