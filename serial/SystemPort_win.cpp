// The device on Windows: opened overlapped and alone (no sharing), its line set through a DCB,
// one read always in flight while watched, and a queue written one overlapped write at a time,
// both followed from the event loop through QWinEventNotifier.
#include "serial/SystemPort.h"

#include "serial/WinComm.h"

#include <QThread>
#include <QWinEventNotifier>

#include <optional>

namespace {

using serial::win::systemMessage;

constexpr DWORD kReadChunk = 4096;

SerialError::Cause causeOf(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SerialError::Cause::Missing;
    // Windows opens a COM port for one program at a time and answers any other with this.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialError::Cause::Busy;
    default:
        return SerialError::Cause::Other;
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

struct Overlapped
{
    OVERLAPPED ov{};
    bool pending = false;

    Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(ov.hEvent); }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;

    // After ReadFile or WriteFile on ov gave result: under way (or through already), unless it
    // failed at once, with the system's code in *code.
    bool begin(BOOL result, DWORD *code)
    {
        if (!result && GetLastError() != ERROR_IO_PENDING) {
            *code = GetLastError();
            return false;
        }
        pending = true;
        return true;
    }

    struct Outcome
    {
        DWORD moved;
        DWORD code; // ERROR_SUCCESS when it went through
    };
    // The operation's end, waited for or not; nothing while none is under way or it still is.
    std::optional<Outcome> end(HANDLE handle, bool wait)
    {
        if (!pending)
            return std::nullopt;
        DWORD moved = 0;
        const bool ok = GetOverlappedResult(handle, &ov, &moved, wait);
        const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        if (code == ERROR_IO_INCOMPLETE)
            return std::nullopt;
        pending = false;
        ResetEvent(ov.hEvent);
        return Outcome{moved, code};
    }
};

} // namespace

class SystemPort::Private
{
public:
    explicit Private(SystemPort *q)
        : q(q)
    { }

    void startRead();
    void readDone(bool wait);
    void startWrite();
    void writeDone(bool wait);
    void cancel(Overlapped &io, void (Private::*done)(bool));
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

    void watch(bool on)
    {
        if (readNotifier)
            readNotifier->setEnabled(on);
        if (writeNotifier)
            writeNotifier->setEnabled(on);
    }
    char readBuffer[kReadChunk];
    QByteArray input;
    QByteArray queued; // not yet handed to WriteFile
    QByteArray inFlight; // handed to WriteFile, not yet done
    bool watching = false; // a read is kept in flight
};

// Each read waits for a first byte and ends when the line pauses, with all that came: one in
// flight stands for "tell me when something comes".
void SystemPort::Private::startRead()
{
    while (watching && handle != INVALID_HANDLE_VALUE && !reading.pending) {
        DWORD code = ERROR_SUCCESS;
        if (!reading.begin(ReadFile(handle, readBuffer, kReadChunk, nullptr, &reading.ov), &code))
            return fail(code);
        if (!HasOverlappedIoCompleted(&reading.ov))
            return;
        readDone(true);
    }
}

void SystemPort::Private::readDone(bool wait)
{
    const auto end = reading.end(handle, wait);
    if (!end)
        return;
    input.append(readBuffer, qsizetype(end->moved));
    // Cancelled by us: the port stops watching, not a loss.
    if (end->code != ERROR_SUCCESS && !(end->code == ERROR_OPERATION_ABORTED && !watching))
        fail(end->code);
}

void SystemPort::Private::startWrite()
{
    while (!writing.pending && !queued.isEmpty() && handle != INVALID_HANDLE_VALUE) {
        inFlight = queued.left(kReadChunk);
        queued.remove(0, inFlight.size());
        DWORD code = ERROR_SUCCESS;
        if (!writing.begin(WriteFile(handle, inFlight.constData(), DWORD(inFlight.size()), nullptr,
                                     &writing.ov),
                           &code))
            return fail(code);
        if (!HasOverlappedIoCompleted(&writing.ov))
            return;
        writeDone(true);
    }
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

void SystemPort::Private::cancel(Overlapped &io, void (Private::*done)(bool))
{
    if (!io.pending)
        return;
    CancelIoEx(handle, &io.ov);
    (this->*done)(true);
}

void SystemPort::Private::fail(DWORD code)
{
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
        return OpenFailure{causeOf(code),
                           causeOf(code) == SerialError::Cause::Busy
                               ? tr("another program has it open")
                               : systemMessage(code)};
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
        return OpenFailure{SerialError::Cause::Busy, tr("another program holds its lock")};
    }
    if (!setLine(handle, baud) || !serial::win::setReadWait(handle, INFINITE)) {
        const DWORD code = GetLastError();
        CloseHandle(lock);
        CloseHandle(handle);
        return OpenFailure{SerialError::Cause::Other, systemMessage(code)};
    }
    d->handle = handle;
    d->lock = lock;
    d->readNotifier = std::make_unique<QWinEventNotifier>(d->reading.ov.hEvent);
    d->writeNotifier = std::make_unique<QWinEventNotifier>(d->writing.ov.hEvent);
    connect(d->readNotifier.get(), &QWinEventNotifier::activated, this, [this] {
        const qsizetype before = d->input.size();
        d->readDone(false);
        d->startRead();
        if (d->input.size() > before)
            Q_EMIT readyRead();
    });
    connect(d->writeNotifier.get(), &QWinEventNotifier::activated, this, [this] {
        d->writeDone(false);
        d->startWrite();
    });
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
    d->cancel(d->reading, &Private::readDone);
    d->cancel(d->writing, &Private::writeDone);
    d->readNotifier.reset();
    d->writeNotifier.reset();
    CloseHandle(d->handle);
    CloseHandle(d->lock);
    d->handle = INVALID_HANDLE_VALUE;
    d->lock = nullptr;
    d->input.clear();
    d->queued.clear();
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

bool SystemPort::waitForBytesWritten(int timeoutMs)
{
    const qint64 until = GetTickCount64() + quint64(qMax(0, timeoutMs));
    while (d->writing.pending) {
        const qint64 left = until - qint64(GetTickCount64());
        if (left <= 0 || WaitForSingleObject(d->writing.ov.hEvent, DWORD(left)) != WAIT_OBJECT_0)
            return false;
        d->writeDone(false);
        d->startWrite();
    }
    return bytesToWrite() == 0;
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
    if (d->reading.pending && HasOverlappedIoCompleted(&d->reading.ov)) {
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
    d->cancel(d->reading, &Private::readDone);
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
    serial::win::setReadWait(d->handle, INFINITE);
    d->watching = true;
    d->watch(true);
    d->startRead();
}
