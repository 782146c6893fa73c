/*
 * Writes straight to the driver and asks what it still holds through Unix calls; elsewhere both
 * answer 0.
 */
#include "serial/SerialPlatform.h"

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace serial {

#ifdef Q_OS_UNIX

qsizetype writeNow(qintptr handle, const char *bytes, qsizetype size)
{
    const ssize_t n = ::write(int(handle), bytes, size_t(size));
    // A failed write, even on a lost device, counts as 0 bytes taken, just like a full queue.
    return n > 0 ? qsizetype(n) : 0;
}

qint64 pendingInDriver(qintptr handle)
{
#ifdef TIOCOUTQ
    int inDriver = 0;
    if (::ioctl(int(handle), TIOCOUTQ, &inDriver) == 0)
        return inDriver;
#endif
    Q_UNUSED(handle);
    return 0;
}

#else

qsizetype writeNow(qintptr, const char *, qsizetype)
{
    return 0;
}

qint64 pendingInDriver(qintptr)
{
    return 0;
}

#endif

} // namespace serial
