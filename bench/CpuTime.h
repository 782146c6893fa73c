#pragma once

#include <sys/resource.h>

// CPU time in seconds, user and system, as getrusage counts it (in scheduler ticks): of this
// process (RUSAGE_SELF) or of the children waited for so far (RUSAGE_CHILDREN).
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
