#pragma once

#include "sim/SimLabeller.h"
#include "support/WindowRig.h"
#include "support/Wire.h"

// A tester wired to a simulated labeller of this process, whose COM 1 is a link that follows the
// simulator's pseudo-terminal (also across reopen()).
class Rig : public RigSimulator<SimLabeller>, public WindowRig
{
public:
    explicit Rig(const QByteArray &setup = {}, TfrmMain::Clock clock = &QDateTime::currentDateTime);

    QString linkPath() const { return dir.filePath(QStringLiteral("com1")); }
    // The frames (not ENQ or stray bytes) the simulator has received, in order.
    QByteArrayList framesSeen() const { return sim.frameBytesReceived(); }
};
