// The port's system calls on Windows: the driver's queues through ClearCommError, the COM names
// the system knows, and waits on an overlapped read together with an event that cuts them short.
#include "serial/SerialPlatform.h"

#include "serial/WinComm.h"

#include <vector>

namespace serial {

namespace {

COMSTAT queues(qintptr handle)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(HANDLE(handle), &errors, &stat))
        return {};
    return stat;
}

// "COM7" for "COM7" and "\\.\COM7".
QString comName(const QString &path)
{
    return path.startsWith(u"\\\\.\\") ? path.mid(4) : path;
}

} // namespace

QString systemPortName(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

// Overlapped handles take no write outside the port's own queue.
qsizetype writeNow(qintptr, const char *, qsizetype)
{
    return 0;
}

qint64 pendingInDriver(qintptr handle)
{
    return queues(handle).cbOutQue;
}

qint64 receivedInDriver(qintptr handle)
{
    return queues(handle).cbInQue;
}

void drainDriver(qintptr handle)
{
    FlushFileBuffers(HANDLE(handle));
}

// Opened without sharing, the port is this process's alone already.
bool lockExclusively(qintptr)
{
    return true;
}

// A COM name stays with its adapter: Windows gives the same adapter the same number.
QString stableDevicePath(const QString &device, const QString &)
{
    return device;
}

QString deviceNode(const QString &path)
{
    const QString name = comName(path);
    if (name.isEmpty())
        return {};
    std::vector<wchar_t> target(1024);
    if (QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target.data(),
                        DWORD(target.size()))
        == 0)
        return {};
    return name;
}

// Windows tells only by opening it.
bool isUsable(const QString &)
{
    return true;
}

quint64 deviceNumber(const QString &)
{
    return 0;
}

QString busPlace(const QString &)
{
    return {};
}

int usbDeviceNumber(const QString &)
{
    return 0;
}

class BlockingLine::Private
{
public:
    explicit Private(qintptr handle)
        : handle(HANDLE(handle))
    {
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Private()
    {
        for (HANDLE event : {wake, reading.hEvent, writing.hEvent}) {
            if (event)
                CloseHandle(event);
        }
    }
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    // Runs an overlapped operation started on io (started: its call returned TRUE, or FALSE with
    // ERROR_IO_PENDING) until it is done, the time is up or the wake event comes; the time
    // being up or the wake cancel it. How many bytes it moved, or nothing when the line is gone.
    std::optional<DWORD> finish(OVERLAPPED &io, bool started, DWORD timeoutMs, bool &woken);

    HANDLE handle;
    HANDLE wake; // auto-reset: a wake nobody waited for yet ends the next wait
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    char buffer[kReadSize];
    QByteArray unread; // taken by a wait, not yet returned by readAvailable()
};

std::optional<DWORD> BlockingLine::Private::finish(OVERLAPPED &io, bool started, DWORD timeoutMs,
                                                   bool &woken)
{
    woken = false;
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return std::nullopt;
    const HANDLE events[2] = {io.hEvent, wake};
    const DWORD result = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (result != WAIT_OBJECT_0) {
        woken = result == WAIT_OBJECT_0 + 1;
        CancelIoEx(handle, &io);
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(handle, &io, &moved, TRUE)
        && GetLastError() != ERROR_OPERATION_ABORTED)
        return std::nullopt;
    return moved;
}

BlockingLine::BlockingLine(qintptr handle)
    : d(std::make_unique<Private>(handle))
{ }

BlockingLine::~BlockingLine() = default;

bool BlockingLine::isAvailable() const
{
    return d->wake && d->reading.hEvent && d->writing.hEvent;
}

// Windows has no wait for a byte that leaves the byte where it is: the wait is a read, and what
// it took is held for readAvailable().
BlockingLine::Wait BlockingLine::waitReadable(std::optional<std::chrono::milliseconds> timeout)
{
    if (!d->unread.isEmpty() || receivedInDriver(qintptr(d->handle)) > 0)
        return Wait::Ready;
    const DWORD ms = timeout ? DWORD(qBound<qint64>(0, timeout->count(), MAXDWORD - 1)) : INFINITE;
    if (ms == 0)
        return Wait::TimedOut;
    if (!win::setReadWait(d->handle, ms))
        return Wait::Broken;
    bool woken = false;
    const BOOL started = ReadFile(d->handle, d->buffer, kReadSize, nullptr, &d->reading);
    const std::optional<DWORD> got = d->finish(d->reading, started, ms, woken);
    if (!got)
        return Wait::Broken;
    d->unread.append(d->buffer, qsizetype(*got));
    if (woken && *got > 0)
        SetEvent(d->wake); // the bytes first; the wake is for the next wait
    if (*got > 0)
        return Wait::Ready;
    return woken ? Wait::Woken : Wait::TimedOut;
}

// A write waits in writeSome() itself, a little at a time: there is no asking the driver for
// room without writing.
BlockingLine::Wait BlockingLine::waitWritable(std::chrono::milliseconds)
{
    return Wait::Ready;
}

std::optional<QByteArray> BlockingLine::readAvailable()
{
    QByteArray bytes = std::exchange(d->unread, {});
    const qint64 waiting
        = qMin<qint64>(receivedInDriver(qintptr(d->handle)), kReadSize - bytes.size());
    if (waiting <= 0)
        return bytes;
    // The bytes are there: the read ends at once with them.
    bool woken = false;
    const BOOL started = ReadFile(d->handle, d->buffer, DWORD(waiting), nullptr, &d->reading);
    const std::optional<DWORD> got = d->finish(d->reading, started, INFINITE, woken);
    if (woken)
        SetEvent(d->wake);
    if (!got)
        return std::nullopt;
    bytes.append(d->buffer, qsizetype(*got));
    return bytes;
}

qsizetype BlockingLine::writeSome(const char *bytes, qsizetype size)
{
    bool woken = false;
    // A printer that stops reading leaves the write pending: after a while it is cut short
    // with what went, and the caller decides whether to wait longer.
    constexpr DWORD kWriteWaitMs = 50;
    const BOOL started = WriteFile(d->handle, bytes, DWORD(size), nullptr, &d->writing);
    const std::optional<DWORD> put = d->finish(d->writing, started, kWriteWaitMs, woken);
    if (woken)
        SetEvent(d->wake);
    if (!put)
        return -1;
    return qsizetype(*put);
}

void BlockingLine::wake()
{
    SetEvent(d->wake);
}

QByteArray BlockingLine::takeUnread()
{
    return std::exchange(d->unread, {});
}

} // namespace serial
