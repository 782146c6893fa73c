/*
 * Reads the steady clock, and dates a stamp by taking its age off the current wall clock.
 */
#include "clock/SteadyClock.h"

#include <chrono>

namespace steady {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 wallMs(qint64 atNs)
{
    // A stamp 2,500,000,000 ns old gives the present time less 2500 ms.
    return QDateTime::currentMSecsSinceEpoch() - (nowNs() - atNs) / 1'000'000;
}

QDateTime wallTime(qint64 atNs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs(atNs));
}

} // namespace steady
