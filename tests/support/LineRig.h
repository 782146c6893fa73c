#pragma once

#include "support/SimLine.h"
#include "support/WindowRig.h"
#include "support/Wire.h"

// A tester wired to the simulated labeller on the far side of a port (SimLine): what runs on
// Windows (under Wine) as on Linux.
class LineRig : public RigSimulator<SimLine>, public WindowRig
{
public:
    explicit LineRig(const QByteArray &setup = {},
                     TfrmMain::Clock clock = &QDateTime::currentDateTime);

    // The frames (not ENQ or stray bytes) the simulator has received, in order.
    QByteArrayList framesSeen() { return sim.frameBytesReceived(); }
};
