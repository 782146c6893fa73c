#pragma once

#include <optional>

namespace serial {

// A USB adapter holds what it receives until its buffer fills or its latency timer runs out
// (16 ms on an FTDI chip), longer than a whole frame's answer takes on the line: a download
// would wait that long for every answer. Linux's drivers take a flag for handing bytes on at
// once (ftdi_sio then sets the chip's timer to 1 ms). Asks for it on an open descriptor and
// returns the driver's flags as they were, for restoreLowLatency before the descriptor closes;
// nothing where the driver has no such flag (a pseudo-terminal), or where it is on already.
std::optional<int> requestLowLatency(int descriptor);
void restoreLowLatency(int descriptor, int flags);

} // namespace serial
