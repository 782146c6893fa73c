// The device on a Unix system: Qt Serial Port for the line, with the few descriptor-level calls
// it lacks (the driver's queues, flock, low latency, the settings left at close, a write straight
// to the driver), and the blocking line of a lent descriptor over poll().
#include "serial/SystemPort.h"

#include "serial/LowLatency.h"

#include <QSerialPort>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace {

SystemPort::Refusal refusalOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return SystemPort::Refusal::NotFound;
    case QSerialPort::PermissionError:
        return SystemPort::Refusal::Denied;
    default:
        return SystemPort::Refusal::Other;
    }
}

bool meansLostDevice(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::UnknownError:
        return true;
    default:
        return false;
    }
}

// The lock that other serial programs (picocom, pyserial's exclusive mode) take; it goes with
// the descriptor.
bool lockExclusively(int descriptor)
{
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

qint64 ioctlCount(qintptr handle, unsigned long request)
{
    int count = 0;
    return ::ioctl(int(handle), request, &count) == 0 ? count : 0;
}

} // namespace

class SystemPort::Private
{
public:
    // Without a parent, so that it alone moves to a borrowing thread.
    QSerialPort port;
    // The driver's flags before this connection asked for low latency, to put back at close.
    std::optional<int> flagsFound;
};

SystemPort::SystemPort(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    connect(&d->port, &QSerialPort::readyRead, this, &SystemPort::readyRead);
    connect(&d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) {
                if (meansLostDevice(error))
                    Q_EMIT lost(d->port.errorString());
            });
}

SystemPort::~SystemPort()
{
    close(true);
}

std::optional<SystemPort::OpenFailure> SystemPort::open(const QString &device, int baud)
{
    QSerialPort &port = d->port;
    port.setPortName(device);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort locks the device and sets TIOCEXCL, so a second program or a second
    // instance of this one fails here.
    if (!port.open(QIODevice::ReadWrite))
        return openFailure(refusalOf(port.error()), device, port.errorString());
    // The lock file binds only programs that look for it, and TIOCEXCL binds no one running as
    // root (as bench tools often do). flock holds both ways whoever runs it, and goes when the
    // descriptor closes: on Disconnect and on a lost device alike.
    if (!lockExclusively(int(port.handle()))) {
        port.close();
        return openFailure(Refusal::LockHeld, device, {});
    }
    // A device without modem lines (a pseudo-terminal, some USB bridges) refuses these; that
    // is no reason to refuse the port.
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    d->flagsFound = serial::requestLowLatency(int(port.handle()));
    // What the driver took while nobody listened (a printer's chatter, or what it said as the
    // lines rose) answers nothing asked on this connection: read, it would pass for the answer
    // to the first status request.
    port.clear(QSerialPort::Input);
    port.clearError();
    return std::nullopt;
}

void SystemPort::close(bool discard)
{
    QSerialPort &port = d->port;
    if (!port.isOpen())
        return;
    const int descriptor = int(port.handle());
    if (discard)
        port.clear(QSerialPort::AllDirections);
    if (d->flagsFound)
        serial::restoreLowLatency(descriptor, *std::exchange(d->flagsFound, std::nullopt));
    // The driver keeps what the last close left and runs the next open on it before any program
    // can change it; QSerialPort puts back what it found, which on a fresh port is XON/XOFF: an
    // FT232 told so stops sending at the printer's 0x13 ("Take Up Full"). A second descriptor
    // outlives QSerialPort's, so that our own settings have the last word.
    termios ours{};
    const int keeper
        = ::tcgetattr(descriptor, &ours) == 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    port.close();
    if (keeper >= 0) {
        ::tcsetattr(keeper, TCSANOW, &ours);
        ::close(keeper);
    }
}

bool SystemPort::isOpen() const
{
    return d->port.isOpen();
}

qintptr SystemPort::handle() const
{
    return d->port.handle();
}

void SystemPort::write(const QByteArray &bytes)
{
    // With nothing queued, hand the bytes to the driver now rather than on the next pass of the
    // event loop (the descriptor is non-blocking). QSerialPort::flush() would do the same but
    // takes a full driver buffer for a write error.
    qsizetype direct = 0;
    if (d->port.bytesToWrite() == 0) {
        const ssize_t n = ::write(int(d->port.handle()), bytes.constData(), size_t(bytes.size()));
        direct = n > 0 ? qsizetype(n) : 0;
    }
    if (direct < bytes.size())
        d->port.write(bytes.constData() + direct, bytes.size() - direct);
}

qint64 SystemPort::bytesToWrite() const
{
    return d->port.bytesToWrite();
}

qint64 SystemPort::pendingInDriver() const
{
    return d->port.isOpen() ? ioctlCount(d->port.handle(), TIOCOUTQ) : 0;
}

bool SystemPort::waitForBytesWritten(int timeoutMs)
{
    return d->port.bytesToWrite() == 0 || d->port.waitForBytesWritten(timeoutMs);
}

void SystemPort::drainDriver()
{
    if (!d->port.isOpen())
        return;
    while (::tcdrain(int(d->port.handle())) != 0 && errno == EINTR) { }
}

qint64 SystemPort::bytesAvailable() const
{
    return d->port.bytesAvailable();
}

QByteArray SystemPort::readAll()
{
    return d->port.readAll();
}

void SystemPort::readWaiting()
{
    // QSerialPort reads through its own path, so its buffer and notifier stay in step.
    if (d->port.isOpen() && ioctlCount(d->port.handle(), FIONREAD) > 0)
        d->port.waitForReadyRead(0);
}

// QSerialPort reads only when its notifier or a wait says so: nothing is ever in flight.
void SystemPort::finishReads() { }

// Its socket notifiers go with it, to a thread that runs no event loop: silent until back.
void SystemPort::lendTo(QThread *borrower)
{
    d->port.moveToThread(borrower);
}

void SystemPort::giveBackTo(QThread *owner)
{
    Q_ASSERT(QThread::currentThread() == d->port.thread());
    d->port.moveToThread(owner);
}

// Moved back, the notifiers are enabled again by calls queued to this thread before the loan
// ended, so they run before anything posted from here on. A port closed meanwhile deletes its
// notifiers, and those calls with them.
void SystemPort::watchAgain()
{
    Q_ASSERT(d->port.thread() == thread());
}

namespace serial {

class BlockingLine::Private
{
public:
    Wait waitFor(short events, int timeoutMs);

    int handle = -1;
    // A pipe that wake() writes to, so that poll() ends: portable where an eventfd is not.
    int wakeRead = -1;
    int wakeWrite = -1;
};

BlockingLine::BlockingLine(qintptr handle)
    : d(std::make_unique<Private>())
{
    d->handle = int(handle);
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return;
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    d->wakeRead = ends[0];
    d->wakeWrite = ends[1];
}

BlockingLine::~BlockingLine()
{
    for (int end : {d->wakeRead, d->wakeWrite}) {
        if (end >= 0)
            ::close(end);
    }
}

bool BlockingLine::isAvailable() const
{
    return d->wakeRead >= 0;
}

BlockingLine::Wait BlockingLine::waitReadable(std::optional<std::chrono::milliseconds> timeout)
{
    return d->waitFor(POLLIN, timeout ? int(qMax<qint64>(0, timeout->count())) : -1);
}

BlockingLine::Wait BlockingLine::waitWritable(std::chrono::milliseconds timeout)
{
    return d->waitFor(POLLOUT, int(qMax<qint64>(0, timeout.count())));
}

BlockingLine::Wait BlockingLine::Private::waitFor(short events, int timeoutMs)
{
    pollfd fds[2] = {{handle, events, 0}, {wakeRead, POLLIN, 0}};
    int n = 0;
    do {
        n = ::poll(fds, 2, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Wait::Broken;
    if (fds[1].revents & POLLIN) {
        // Every wake so far is taken by this one return.
        char drained[64];
        while (::read(wakeRead, drained, sizeof drained) > 0) { }
        return Wait::Woken;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return Wait::Broken;
    return fds[0].revents & events ? Wait::Ready : Wait::TimedOut;
}

std::optional<QByteArray> BlockingLine::readAvailable()
{
    char buffer[kReadSize];
    ssize_t n = 0;
    do {
        n = ::read(d->handle, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
        return QByteArray(buffer, n);
    // A terminal read with nothing there ends at once with 0 (QSerialPort sets VMIN and VTIME
    // to 0); a device that went away says EIO.
    if (n == 0 || errno == EAGAIN)
        return QByteArray();
    return std::nullopt;
}

qsizetype BlockingLine::writeSome(const char *bytes, qsizetype size)
{
    ssize_t n = 0;
    do {
        n = ::write(d->handle, bytes, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return n;
    return errno == EAGAIN ? 0 : -1;
}

void BlockingLine::wake()
{
    // A full pipe holds a wake already.
    const char one = 1;
    [[maybe_unused]] const ssize_t written = ::write(d->wakeWrite, &one, 1);
}

// Waits here only poll: whatever was not read is still with the driver.
QByteArray BlockingLine::takeUnread()
{
    return {};
}

} // namespace serial
