// Where the system has no such flag for its drivers, the adapter keeps its own timer.
#include "serial/LowLatency.h"

namespace serial {

std::optional<int> requestLowLatency(int)
{
    return std::nullopt;
}

void restoreLowLatency(int, int) { }

} // namespace serial
