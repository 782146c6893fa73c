// ExitProcess first stops every other thread wherever it is, then unloads each DLL. The threads
// it stops include the system's thread-pool workers that ran Qt's QWinEventNotifier callbacks,
// which leave the pool in a burst when the port's and the signals' notifiers go at the end of a
// run: one stopped inside the C++ runtime's own thread-exit code leaves a lock of libgcc's or
// winpthreads' held, and the unloading then waits on it for ever (under Wine, at the end of one
// run in a few and of most runs with a download). Nothing of ours waits on that unloading, so the
// process ends without it.
#include "signals/ProcessEnd.h"

#include <cstdio>

#include <windows.h>

int processEnd::leave(int code)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}
