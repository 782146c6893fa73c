// The device on Windows: opened overlapped and alone (no sharing), its line set through a DCB.
// While the port watches it, one read is always in flight and a queue is written one overlapped
// write at a time, both followed from the event loop through QWinEventNotifier; while it is lent,
// the blocking line waits on the same kind of operation together with an event that cuts it short.
#include "serial/SystemPort.h"

#include "serial/Overlapped_win.h"

#include <QThread>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <optional>

namespace {

using serial::win::Overlapped;
using serial::win::setReadWait;

constexpr DWORD kChunk = 4096;
// A driver that ends a read at once with nothing, or takes no byte of a write, is asked again
// after this long rather than at once: it would otherwise hold the event loop's thread.
constexpr int kRetryMs = 10;

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("system error %1").arg(code);
    LocalFree(text);
    return message;
}

SystemPort::Refusal refusalOf(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SystemPort::Refusal::NotFound;
    // Windows opens a COM port for one program at a time and answers any other with these.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SystemPort::Refusal::Denied;
    default:
        return SystemPort::Refusal::Other;
    }
}

// 8N1 at baud, no flow control of any kind, DTR and RTS raised, errors not stopping the line.
bool setLine(HANDLE handle, int baud)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return SetCommState(handle, &dcb);
}

COMSTAT queues(HANDLE handle)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle, &errors, &stat))
        return {};
    return stat;
}

} // namespace

class SystemPort::Private
{
public:
    explicit Private(SystemPort *q)
        : q(q)
    {
        retry.setSingleShot(true);
        QObject::connect(&retry, &QTimer::timeout, q, [this] { readAndWrite(); });
    }

    void startRead();
    void readDone(bool wait);
    void startWrite();
    void writeDone(bool wait);
    // From the event loop: whatever ended is taken and the next operation started.
    void readAndWrite();
    void fail(DWORD code);

    SystemPort *q;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr; // the port's named lock, held while open
    Overlapped reading;
    Overlapped writing;
    // Only while the port is open, made on the thread that opens it: none is left registered with
    // the system when the port closes, whichever thread then ends or moves it.
    std::unique_ptr<QWinEventNotifier> readNotifier;
    std::unique_ptr<QWinEventNotifier> writeNotifier;
    // The next read, or the next write of a stalled queue, once the event loop has had its turn.
    QTimer retry;
    bool readDeferred = false;
    bool writeStalled = false;

    void watch(bool on)
    {
        if (readNotifier)
            readNotifier->setEnabled(on);
        if (writeNotifier)
            writeNotifier->setEnabled(on);
        if (!on) {
            retry.stop();
            readDeferred = writeStalled = false;
        }
    }
    char readBuffer[kChunk];
    QByteArray input;
    QByteArray queued; // not yet handed to WriteFile
    QByteArray inFlight; // handed to WriteFile, not yet done
    bool watching = false; // a read is kept in flight
};

// Each read waits for a first byte and ends when the line pauses, with all that came: one in
// flight stands for "tell me when something comes". One that ends at once is taken, and the next
// starts from the event loop: a driver whose reads never wait cannot hold the thread.
void SystemPort::Private::startRead()
{
    if (!watching || handle == INVALID_HANDLE_VALUE || reading.isPending() || readDeferred)
        return;
    if (const auto failed = reading.read(handle, readBuffer, kChunk))
        return fail(*failed);
    if (!reading.hasEnded())
        return;
    const qsizetype before = input.size();
    readDone(true);
    readDeferred = true;
    if (!retry.isActive())
        retry.start(input.size() > before ? 0 : kRetryMs);
}

void SystemPort::Private::readDone(bool wait)
{
    const auto end = reading.end(handle, wait);
    if (!end)
        return;
    input.append(readBuffer, qsizetype(end->moved));
    if (end->code != ERROR_SUCCESS)
        fail(end->code);
}

void SystemPort::Private::startWrite()
{
    if (writing.isPending() || queued.isEmpty() || handle == INVALID_HANDLE_VALUE || writeStalled)
        return;
    inFlight = queued.left(kChunk);
    queued.remove(0, inFlight.size());
    if (const auto failed = writing.write(handle, inFlight.constData(), DWORD(inFlight.size())))
        return fail(*failed);
    if (!writing.hasEnded())
        return;
    const qint64 before = q->bytesToWrite();
    writeDone(true);
    if (queued.isEmpty())
        return;
    // The rest goes from the event loop, after a pause when the driver took nothing.
    writeStalled = true;
    if (!retry.isActive())
        retry.start(q->bytesToWrite() < before ? 0 : kRetryMs);
}

void SystemPort::Private::writeDone(bool wait)
{
    const auto end = writing.end(handle, wait);
    if (!end)
        return;
    // What the driver did not take goes first next time.
    queued.prepend(inFlight.mid(qsizetype(end->moved)));
    inFlight.clear();
    if (end->code != ERROR_SUCCESS)
        fail(end->code);
}

void SystemPort::Private::readAndWrite()
{
    readDeferred = writeStalled = false;
    if (watching)
        readDone(false);
    writeDone(false);
    startRead();
    startWrite();
    // Also what a read that ended at once took before this turn.
    if (!input.isEmpty())
        Q_EMIT q->readyRead();
}

void SystemPort::Private::fail(DWORD code)
{
    // Cut short by us: the port stops watching, not a loss.
    if (code == ERROR_OPERATION_ABORTED && !watching)
        return;
    Q_EMIT q->lost(systemMessage(code));
}

SystemPort::SystemPort(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{ }

SystemPort::~SystemPort()
{
    close(true);
}

std::optional<SystemPort::OpenFailure> SystemPort::open(const QString &device, int baud)
{
    const QString path
        = device.startsWith(u"\\\\.\\") ? device : QStringLiteral("\\\\.\\") + device;
    // No sharing: Windows then refuses the port to any other program while it is open here.
    HANDLE handle
        = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                      0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return openFailure(refusalOf(code), device, systemMessage(code));
    }
    // Windows itself refuses a second opening of a COM port, but not every layer that stands in
    // for it does (Wine's does not): a named lock for each port keeps two of these programs off
    // one printer either way, and goes when the port closes.
    const QString lockName
        = QStringLiteral("Local\\labeller-tester-port-%1").arg(path.mid(4).toUpper().remove(u'\\'));
    HANDLE lock = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(lockName.utf16()));
    if (!lock || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (lock)
            CloseHandle(lock);
        CloseHandle(handle);
        return openFailure(Refusal::LockHeld, device, {});
    }
    if (!setLine(handle, baud) || !setReadWait(handle, INFINITE)) {
        const DWORD code = GetLastError();
        CloseHandle(lock);
        CloseHandle(handle);
        return openFailure(Refusal::Other, device, systemMessage(code));
    }
    // What the driver took while nobody listened answers nothing asked on this connection:
    // read, it would pass for the answer to the first status request.
    PurgeComm(handle, PURGE_RXCLEAR);
    d->handle = handle;
    d->lock = lock;
    d->readNotifier = std::make_unique<QWinEventNotifier>(d->reading.event());
    d->writeNotifier = std::make_unique<QWinEventNotifier>(d->writing.event());
    connect(d->readNotifier.get(), &QWinEventNotifier::activated, this,
            [this] { d->readAndWrite(); });
    connect(d->writeNotifier.get(), &QWinEventNotifier::activated, this,
            [this] { d->readAndWrite(); });
    d->input.clear();
    d->queued.clear();
    d->watching = true;
    d->watch(true);
    d->startRead();
    return std::nullopt;
}

void SystemPort::close(bool discard)
{
    if (d->handle == INVALID_HANDLE_VALUE)
        return;
    d->watching = false;
    d->watch(false);
    if (discard)
        PurgeComm(d->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    // Nothing of ours may stay in flight on a handle about to close: the system would still
    // be completing it into this object's buffers.
    d->reading.cancel(d->handle);
    d->writing.cancel(d->handle);
    d->readNotifier.reset();
    d->writeNotifier.reset();
    CloseHandle(d->handle);
    CloseHandle(d->lock);
    d->handle = INVALID_HANDLE_VALUE;
    d->lock = nullptr;
    d->input.clear();
    d->queued.clear();
    d->inFlight.clear();
}

bool SystemPort::isOpen() const
{
    return d->handle != INVALID_HANDLE_VALUE;
}

qintptr SystemPort::handle() const
{
    return qintptr(d->handle);
}

void SystemPort::write(const QByteArray &bytes)
{
    d->queued += bytes;
    d->startWrite();
}

qint64 SystemPort::bytesToWrite() const
{
    return d->queued.size() + d->inFlight.size();
}

qint64 SystemPort::pendingInDriver() const
{
    return isOpen() ? queues(d->handle).cbOutQue : 0;
}

bool SystemPort::waitForBytesWritten(int timeoutMs)
{
    const quint64 until = GetTickCount64() + quint64(qMax(0, timeoutMs));
    for (;;) {
        // The caller waits here: what the event loop would write next goes now.
        d->writeStalled = false;
        const qint64 before = bytesToWrite();
        d->startWrite();
        if (!d->writing.isPending()) {
            // Everything is with the driver, or it took nothing of the last write.
            if (bytesToWrite() == 0 || bytesToWrite() == before)
                return bytesToWrite() == 0;
            continue;
        }
        const qint64 left = qint64(until - GetTickCount64());
        if (left <= 0 || WaitForSingleObject(d->writing.event(), DWORD(left)) != WAIT_OBJECT_0)
            return false;
        d->writeDone(false);
    }
}

void SystemPort::drainDriver()
{
    if (isOpen())
        FlushFileBuffers(d->handle);
}

qint64 SystemPort::bytesAvailable() const
{
    return d->input.size();
}

QByteArray SystemPort::readAll()
{
    return std::exchange(d->input, {});
}

void SystemPort::readWaiting()
{
    const qsizetype before = d->input.size();
    if (d->reading.hasEnded()) {
        d->readDone(true);
        d->startRead();
    }
    if (d->input.size() > before)
        Q_EMIT readyRead();
}

void SystemPort::finishReads()
{
    d->watching = false;
    if (d->readNotifier)
        d->readNotifier->setEnabled(false);
    d->retry.stop();
    d->readDeferred = false;
    if (const auto end = d->reading.cancel(d->handle))
        d->input.append(d->readBuffer, qsizetype(end->moved));
}

void SystemPort::lendTo(QThread *)
{
    d->watching = false;
    d->watch(false);
}

// Nothing of the port lives on the borrowing thread.
void SystemPort::giveBackTo(QThread *) { }

void SystemPort::watchAgain()
{
    // The borrower set its own time-outs for its waits.
    setReadWait(d->handle, INFINITE);
    d->watching = true;
    d->watch(true);
    d->startRead();
}

namespace serial {

class BlockingLine::Private
{
public:
    explicit Private(qintptr handle)
        : handle(HANDLE(handle))
        , wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    { }
    ~Private()
    {
        if (wake)
            CloseHandle(wake);
    }
    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    // A read of at most size bytes into unread, until it ends, timeoutMs passes or the wake
    // comes. How many bytes came, and whether the wake did; nothing when the line is gone.
    std::optional<std::pair<DWORD, bool>> read(DWORD size, DWORD timeoutMs);

    HANDLE handle;
    HANDLE wake; // auto-reset: a wake nobody waited for yet ends the next wait
    Overlapped reading;
    Overlapped writing;
    char buffer[kReadSize];
    QByteArray unread; // taken by a wait, not yet returned by readAvailable()
};

std::optional<std::pair<DWORD, bool>> BlockingLine::Private::read(DWORD size, DWORD timeoutMs)
{
    if (reading.read(handle, buffer, size))
        return std::nullopt;
    const auto [end, woken] = reading.finish(handle, timeoutMs, wake);
    // A read whose time ran out with nothing ends in success on Windows, in ERROR_TIMEOUT under
    // Wine: either way the line is there and was silent.
    if (!end
        || (end->code != ERROR_SUCCESS && end->code != ERROR_OPERATION_ABORTED
            && end->code != ERROR_TIMEOUT))
        return std::nullopt;
    unread.append(buffer, qsizetype(end->moved));
    return std::pair{end->moved, woken};
}

BlockingLine::BlockingLine(qintptr handle)
    : d(std::make_unique<Private>(handle))
{ }

BlockingLine::~BlockingLine() = default;

bool BlockingLine::isAvailable() const
{
    return d->wake && d->reading.event() && d->writing.event();
}

// Windows has no wait for a byte that leaves the byte where it is: the wait is a read, and what
// it took is held for readAvailable().
BlockingLine::Wait BlockingLine::waitReadable(std::optional<std::chrono::milliseconds> timeout)
{
    if (!d->unread.isEmpty() || queues(d->handle).cbInQue > 0)
        return Wait::Ready;
    const DWORD ms = timeout ? DWORD(qBound<qint64>(0, timeout->count(), MAXDWORD - 1)) : INFINITE;
    if (ms == 0)
        return Wait::TimedOut;
    if (!setReadWait(d->handle, ms))
        return Wait::Broken;
    const auto got = d->read(kReadSize, ms);
    if (!got)
        return Wait::Broken;
    const auto [moved, woken] = *got;
    if (moved > 0) {
        if (woken)
            SetEvent(d->wake); // the bytes first; the wake is for the next wait
        return Wait::Ready;
    }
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
    const qint64 waiting = qMin<qint64>(queues(d->handle).cbInQue, kReadSize - d->unread.size());
    if (waiting > 0) {
        // The bytes are there: the read ends at once with them.
        const auto got = d->read(DWORD(waiting), INFINITE);
        if (!got)
            return std::nullopt;
        if (got->second)
            SetEvent(d->wake);
    }
    return std::exchange(d->unread, {});
}

qsizetype BlockingLine::writeSome(const char *bytes, qsizetype size)
{
    // A printer that stops reading leaves the write pending: after a while it is cut short
    // with what went, and the caller decides whether to wait longer.
    constexpr DWORD kWriteWaitMs = 50;
    if (d->writing.write(d->handle, bytes, DWORD(size)))
        return -1;
    const auto [end, woken] = d->writing.finish(d->handle, kWriteWaitMs, d->wake);
    if (woken)
        SetEvent(d->wake);
    if (!end || (end->code != ERROR_SUCCESS && end->code != ERROR_OPERATION_ABORTED))
        return -1;
    return qsizetype(end->moved);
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
