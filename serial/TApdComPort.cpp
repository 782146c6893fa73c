#include "serial/TApdComPort.h"

#include "clock/SteadyClock.h"
#include "serial/Diagnostics.h"

#include "serial/SerialError.h"
#include "serial/SerialPlatform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

Q_LOGGING_CATEGORY(lcPort, "labeller.port", QtWarningMsg)

namespace {

SerialError failure(const QString &text, SerialError::Cause cause = SerialError::Cause::Other,
                    const QString &device = {})
{
    qCDebug(lcPort) << "failure:" << text;
    return SerialError(text.toStdString(), cause, device);
}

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

TApdComPort::TApdComPort(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &TApdComPort::deliver);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TApdComPort::onError);
}

TApdComPort::~TApdComPort()
{
    close();
}

QString TApdComPort::deviceFor(int comNumber, const PortLookup &lookup)
{
    if (lookup) {
        QString mapped = lookup(comNumber);
        if (!mapped.isEmpty())
            return mapped;
    }
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(comNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(comNumber - 1);
#endif
}

void TApdComPort::setOpen(bool open)
{
    Q_ASSERT(QThread::currentThread() == thread() && !m_lent);
    if (open == isOpen())
        return;
    if (open)
        this->open();
    else
        close();
}

void TApdComPort::open()
{
    QString device;
    if (m_comNumber == 0 && m_promptForPort && m_portPrompt) {
        const auto chosen = m_portPrompt();
        if (!chosen)
            throw failure(tr("No COM port was chosen"));
        device = *chosen;
    } else if (m_comNumber == 0) {
        throw failure(tr("No COM port was chosen"));
    } else {
        device = deviceFor(m_comNumber);
    }
    openDevice(device);
}

void TApdComPort::openDevice(const QString &device)
{
    Q_ASSERT(QThread::currentThread() == thread() && !m_lent && !isOpen());
    m_port.setPortName(device);
    m_port.setBaudRate(m_baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort locks the device and sets TIOCEXCL, so a second program or a second
    // instance of this one fails here.
    if (!m_port.open(QIODevice::ReadWrite)) {
        // QSerialPort's own words for a held device speak of permission; the operator needs to
        // hear that it is busy.
        const SerialError::Cause cause = causeOf(m_port.error(), device);
        const QString reason = cause == SerialError::Cause::Busy ? tr("another program has it open")
                                                                 : m_port.errorString();
        throw failure(tr("Cannot open %1: %2").arg(device, reason), cause, device);
    }
    // The lock file binds only programs that look for it, and TIOCEXCL binds no one running as
    // root (as bench tools often do). flock holds both ways whoever runs it, and goes when the
    // descriptor closes: on Disconnect and on a lost device alike.
    if (!serial::lockExclusively(m_port.handle())) {
        m_port.close();
        throw failure(tr("Cannot open %1: another program holds its lock").arg(device),
                      SerialError::Cause::Busy, device);
    }
    // A device without modem lines (a pseudo-terminal, some USB bridges) refuses these; that
    // is no reason to refuse the port.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.clearError();

    m_device = device;
    m_opened = m_survey.describe(device);
    m_drained = false;
    m_input.clear();
    m_fresh = false;
    m_watching = true;
    qCDebug(lcPort) << "opened" << device << "at" << m_baud << "baud";
}

void TApdComPort::close()
{
    m_watching = false;
    if (m_port.isOpen()) {
        qCDebug(lcPort) << "closing" << m_device
                        << (m_drained ? "drained" : "discarding its queues");
        // After drain() nothing is waiting to go out; discarding then would only reach into
        // the far end of a pseudo-terminal and take what it has not read yet.
        if (!m_drained)
            m_port.clear(QSerialPort::AllDirections);
        m_port.close();
    }
    m_input.clear();
    m_fresh = false;
}

void TApdComPort::putString(const QByteArray &bytes)
{
    // While lent, the borrower writes: a second writer would interleave with its frames.
    Q_ASSERT(QThread::currentThread() == thread() && !m_lent);
    if (!isOpen())
        throw failure(tr("The COM port is not open"));
    if (bytes.isEmpty())
        return;
    m_drained = false;
    if (bytes.size() > outBuffFree())
        throw failure(tr("Output buffer overflow: %1 bytes do not fit the %2 bytes free")
                          .arg(bytes.size())
                          .arg(outBuffFree()));
    // With nothing queued, hand the bytes to the driver now rather than on the next pass of the
    // event loop (the descriptor is non-blocking). QSerialPort::flush() would do the same but
    // takes a full driver buffer for a write error.
    const qsizetype direct = m_port.bytesToWrite() == 0
        ? serial::writeNow(m_port.handle(), bytes.constData(), bytes.size())
        : 0;
    if (direct < bytes.size())
        m_port.write(bytes.constData() + direct, bytes.size() - direct);
}

char TApdComPort::getChar()
{
    if (!m_inHandler || m_handlerRead >= m_input.size())
        throw failure(tr("No received byte is waiting"));
    return m_input.at(m_handlerRead++);
}

int TApdComPort::inBuffUsed() const
{
    return int(m_input.size() - (m_inHandler ? m_handlerRead : 0));
}

// Not yet sent: what QSerialPort still holds, and what the driver has not put on the line.
int TApdComPort::outBuffFree() const
{
    qint64 pending = m_port.bytesToWrite();
    if (m_port.isOpen())
        pending += serial::pendingInDriver(m_port.handle());
    return kOutputQueueSize - int(qMin<qint64>(pending, kOutputQueueSize));
}

void TApdComPort::takeArrivals()
{
    if (!m_port.isOpen() || m_port.bytesAvailable() == 0)
        return;
    const QByteArray bytes = m_port.readAll();
    const qint64 atNs = steady::nowNs();
    // Like a driver's receive buffer: what does not fit is lost to the handler, though it was
    // on the line.
    m_input += bytes.left(kInputBufferSize - m_input.size());
    m_fresh = true;
    Q_EMIT received(bytes, atNs);
}

void TApdComPort::takeWaiting()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_port.isOpen() || m_lent)
        return;
    if (serial::receivedInDriver(m_port.handle()) > 0) {
        // QSerialPort reads through its own path, so its buffer and notifier stay in step; its
        // readyRead must not run the handler in the middle of the caller's write.
        m_holdDelivery = true;
        m_port.waitForReadyRead(0);
        m_holdDelivery = false;
    }
    takeArrivals();
    if (m_fresh)
        scheduleDelivery();
}

// Bytes that came while a handler ran (QSerialPort does not signal them while its own readyRead
// is on the stack) are picked up from the event loop once the handler has returned.
void TApdComPort::scheduleDelivery()
{
    if (m_deliveryQueued || m_inHandler)
        return;
    m_deliveryQueued = true;
    QMetaObject::invokeMethod(this, &TApdComPort::deliver, Qt::QueuedConnection);
}

void TApdComPort::deliver()
{
    if (m_lent)
        return;
    // Read at once even when the handler cannot run yet, so that received() keeps the true
    // order of arrivals and writes.
    takeArrivals();
    if (m_holdDelivery)
        return;
    m_deliveryQueued = false;
    if (m_inHandler)
        return;
    if (!m_fresh || m_input.isEmpty())
        return;
    m_fresh = false;
    m_inHandler = true;
    m_handlerRead = 0;
    const auto count = quint16(qMin<qsizetype>(m_input.size(), 0xFFFF));
    struct HandlerDone
    {
        TApdComPort *port;
        ~HandlerDone()
        {
            port->m_input.remove(0, qMin(port->m_handlerRead, port->m_input.size()));
            port->m_inHandler = false;
            if (port->m_fresh || port->m_port.bytesAvailable() > 0)
                port->scheduleDelivery();
        }
    } done{this};
    Q_EMIT triggerAvail(this, count);
}

// A vanished device makes QSerialPort report the same error over and over, as fast as the
// event loop turns. The first one is taken as the loss of the port.
void TApdComPort::onError(QSerialPort::SerialPortError error)
{
    if (!m_watching || !meansLostDevice(error))
        return;
    qCDebug(lcPort) << m_device << "lost:" << error << m_port.errorString();
    m_watching = false;
    // Closed from the event loop: QSerialPort is still inside its own notifier here.
    QMetaObject::invokeMethod(this, &TApdComPort::announceLoss, Qt::QueuedConnection);
}

void TApdComPort::announceLoss()
{
    // Announced already (the borrower and QSerialPort can both find the device gone), or closed
    // on purpose meanwhile.
    if (!m_port.isOpen())
        return;
    close();
    Q_EMIT portLost(m_device);
}

void TApdComPort::drain(int timeoutMs)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!isOpen())
        return;
    if (m_port.bytesToWrite() > 0)
        m_port.waitForBytesWritten(timeoutMs);
    serial::drainDriver(m_port.handle());
    m_drained = m_port.bytesToWrite() == 0;
}

qintptr TApdComPort::lendTo(QThread *borrower)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(!m_lent);
    if (!isOpen())
        throw failure(tr("The COM port is not open"));
    deliver();
    // The borrower writes straight to the driver: nothing may wait in QSerialPort's buffer.
    if (m_port.bytesToWrite() > 0 && !m_port.waitForBytesWritten(1000))
        throw failure(tr("Output still queued on %1 does not go out").arg(m_device));
    m_lent = true;
    qCDebug(lcPort) << "descriptor of" << m_device << "lent to" << borrower;
    // Its socket notifiers go with it, to a thread that runs no event loop: silent until back.
    m_port.moveToThread(borrower);
    return m_port.handle();
}

void TApdComPort::giveBackTo(QThread *owner)
{
    Q_ASSERT(QThread::currentThread() == m_port.thread());
    m_port.moveToThread(owner);
}

void TApdComPort::resume()
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(m_lent && m_port.thread() == thread()); // lent, and given back
    // Moving re-enables the notifiers through queued calls; have them now, before anything can
    // close the port under them.
    for (QSocketNotifier *notifier : m_port.findChildren<QSocketNotifier *>())
        QCoreApplication::sendPostedEvents(notifier, QEvent::MetaCall);
    m_lent = false;
    qCDebug(lcPort) << "descriptor of" << m_device << "back and watched";
    scheduleDelivery();
}

void TApdComPort::markLost()
{
    Q_ASSERT(QThread::currentThread() == thread() && !m_lent);
    qCDebug(lcPort) << m_device << "found gone by the borrower";
    // Now, even when QSerialPort saw it first and its announcement still waits in the event
    // loop: whoever closes the port before then would otherwise silence the loss.
    m_watching = false;
    announceLoss();
}

PortLoan::PortLoan(TApdComPort &port, QThread *borrower)
    : m_port(port)
    , m_owner(QThread::currentThread())
    , m_borrower(borrower)
    , m_descriptor(port.lendTo(borrower))
{ }

PortLoan::~PortLoan()
{
    // A borrower that never ran cannot give it back, and the port cannot be taken back from its
    // thread: the borrower is started as soon as the loan is made.
    Q_ASSERT(m_givenBack);
    Q_ASSERT(QThread::currentThread() == m_owner);
    if (m_givenBack)
        m_port.resume();
}

void PortLoan::giveBack()
{
    Q_ASSERT(QThread::currentThread() == m_borrower);
    m_port.giveBackTo(m_owner);
    m_givenBack = true;
}
