// The driver's flags through TIOCGSERIAL and TIOCSSERIAL, which every Linux serial driver that
// has them takes from any user for the flags a user may change, as long as the rest of what it
// is handed back is what it said.
#include "serial/LowLatency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace serial {

std::optional<int> requestLowLatency(int descriptor)
{
    serial_struct info{};
    if (::ioctl(descriptor, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0)
        return std::nullopt;
    const int found = info.flags;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(descriptor, TIOCSSERIAL, &info) != 0)
        return std::nullopt;
    return found;
}

// A device already gone refuses both calls: it has no timer left to put back.
void restoreLowLatency(int descriptor, int flags)
{
    serial_struct info{};
    if (::ioctl(descriptor, TIOCGSERIAL, &info) != 0)
        return;
    info.flags = flags;
    ::ioctl(descriptor, TIOCSSERIAL, &info);
}

} // namespace serial
