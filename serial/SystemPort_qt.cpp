// The device through Qt Serial Port, with the descriptor-level calls of SerialPlatform beside it.
#include "serial/SystemPort.h"

#include "serial/SerialPlatform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QThread>

namespace {

// QSerialPort says "permission" also for a device another program holds (its lock file, or
// EBUSY under TIOCEXCL): only a device this process may not read and write is a matter of rights.
SerialError::Cause causeOf(QSerialPort::SerialPortError error, const QString &device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return SerialError::Cause::Missing;
    case QSerialPort::PermissionError: {
        const QFileInfo info(device);
        return info.isReadable() && info.isWritable() ? SerialError::Cause::Busy
                                                      : SerialError::Cause::Permission;
    }
    default:
        return SerialError::Cause::Other;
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

} // namespace

class SystemPort::Private
{
public:
    // Without a parent, so that it alone moves to a borrowing thread.
    QSerialPort port;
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
    if (!port.open(QIODevice::ReadWrite)) {
        // QSerialPort's own words for a held device speak of permission; the operator needs to
        // hear that it is busy.
        const SerialError::Cause cause = causeOf(port.error(), device);
        return OpenFailure{cause,
                           cause == SerialError::Cause::Busy ? tr("another program has it open")
                                                             : port.errorString()};
    }
    // The lock file binds only programs that look for it, and TIOCEXCL binds no one running as
    // root (as bench tools often do). flock holds both ways whoever runs it, and goes when the
    // descriptor closes: on Disconnect and on a lost device alike.
    if (!serial::lockExclusively(port.handle())) {
        port.close();
        return OpenFailure{SerialError::Cause::Busy, tr("another program holds its lock")};
    }
    // A device without modem lines (a pseudo-terminal, some USB bridges) refuses these; that
    // is no reason to refuse the port.
    port.setDataTerminalReady(true);
    port.setRequestToSend(true);
    port.clearError();
    return std::nullopt;
}

void SystemPort::close(bool discard)
{
    if (!d->port.isOpen())
        return;
    if (discard)
        d->port.clear(QSerialPort::AllDirections);
    d->port.close();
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
    const qsizetype direct = d->port.bytesToWrite() == 0
        ? serial::writeNow(d->port.handle(), bytes.constData(), bytes.size())
        : 0;
    if (direct < bytes.size())
        d->port.write(bytes.constData() + direct, bytes.size() - direct);
}

qint64 SystemPort::bytesToWrite() const
{
    return d->port.bytesToWrite();
}

bool SystemPort::waitForBytesWritten(int timeoutMs)
{
    return d->port.bytesToWrite() == 0 || d->port.waitForBytesWritten(timeoutMs);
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
    if (d->port.isOpen() && serial::receivedInDriver(d->port.handle()) > 0)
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

void SystemPort::watchAgain()
{
    Q_ASSERT(d->port.thread() == thread());
    // Moving re-enables the notifiers through queued calls; have them now, before anything can
    // close the port under them.
    for (QSocketNotifier *notifier : d->port.findChildren<QSocketNotifier *>())
        QCoreApplication::sendPostedEvents(notifier, QEvent::MetaCall);
}
