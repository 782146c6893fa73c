#include "serial/TApdComPort.h"

#include "clock/SteadyClock.h"
#include "serial/Diagnostics.h"

#include "serial/SerialError.h"

#include <QMetaObject>
#include <QThread>

Q_LOGGING_CATEGORY(lcPort, "labeller.port", QtWarningMsg)

namespace {

SerialError failure(const QString &text, SerialError::Cause cause = SerialError::Cause::Other,
                    const QString &device = {})
{
    qCDebug(lcPort) << "failure:" << text;
    return SerialError(text.toStdString(), cause, device);
}

} // namespace

TApdComPort::TApdComPort(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &SystemPort::readyRead, this, &TApdComPort::deliver);
    connect(&m_port, &SystemPort::lost, this, &TApdComPort::onLost);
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
    return serial::systemPortName(comNumber);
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
    if (const auto refused = m_port.open(device, m_baud))
        throw failure(tr("Cannot open %1: %2").arg(device, refused->reason), refused->cause,
                      device);

    m_device = device;
    m_opened = m_describing ? m_survey.describe(device) : DeviceDescription{};
    m_drained = false;
    m_input.clear();
    m_fresh = false;
    m_watching = true;
    qCDebug(lcPort) << "opened" << device << "at" << m_baud << "baud";
}

void TApdComPort::describeOpened()
{
    m_describing = true;
    if (isOpen())
        m_opened = m_survey.describe(m_device);
}

void TApdComPort::close()
{
    m_watching = false;
    if (m_port.isOpen()) {
        qCDebug(lcPort) << "closing" << m_device
                        << (m_drained ? "drained" : "discarding its queues");
        // After drain() nothing is waiting to go out; discarding then would only reach into
        // the far end of a pseudo-terminal and take what it has not read yet.
        m_port.close(!m_drained);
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
    m_port.write(bytes);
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

// Not yet sent: what the port still queues, and what the driver has not put on the line.
int TApdComPort::outBuffFree() const
{
    const qint64 pending = m_port.bytesToWrite() + m_port.pendingInDriver();
    return kOutputQueueSize - int(qMin<qint64>(pending, kOutputQueueSize));
}

void TApdComPort::takeArrivals()
{
    if (!m_port.isOpen() || m_port.bytesAvailable() == 0)
        return;
    arrive(m_port.readAll(), steady::nowNs());
}

void TApdComPort::arrive(const QByteArray &bytes, qint64 atNs)
{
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
    // The port's readyRead must not run the handler in the middle of the caller's write.
    m_holdDelivery = true;
    m_port.readWaiting();
    m_holdDelivery = false;
    takeArrivals();
    if (m_fresh)
        scheduleDelivery();
}

// Bytes that came while a handler ran (the port does not signal them while its own readyRead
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

// A vanished device makes the system report the same error over and over, as fast as the
// event loop turns. The first one is taken as the loss of the port.
void TApdComPort::onLost(const QString &reason)
{
    if (!m_watching)
        return;
    qCDebug(lcPort) << m_device << "lost:" << reason;
    m_watching = false;
    // Closed from the event loop: the port is still inside its own notifier here.
    QMetaObject::invokeMethod(this, &TApdComPort::announceLoss, Qt::QueuedConnection);
}

void TApdComPort::announceLoss()
{
    // Announced already (the borrower and the port can both find the device gone), or closed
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
    m_port.waitForBytesWritten(timeoutMs);
    m_port.drainDriver();
    m_drained = m_port.bytesToWrite() == 0;
}

qintptr TApdComPort::lendTo(QThread *borrower)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(!m_lent);
    if (!isOpen())
        throw failure(tr("The COM port is not open"));
    m_port.finishReads();
    deliver();
    // The borrower writes straight to the driver: nothing may wait in the port's queue.
    if (!m_port.waitForBytesWritten(1000))
        throw failure(tr("Output still queued on %1 does not go out").arg(m_device));
    m_lent = true;
    qCDebug(lcPort) << "descriptor of" << m_device << "lent to" << borrower;
    m_port.lendTo(borrower);
    return m_port.handle();
}

void TApdComPort::giveBackTo(QThread *owner)
{
    m_port.giveBackTo(owner);
}

void TApdComPort::resume(const QByteArray &unread, qint64 atNs)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(m_lent);
    // Before anything the port reads from now on.
    if (!unread.isEmpty())
        arrive(unread, atNs);
    m_port.watchAgain();
    m_lent = false;
    qCDebug(lcPort) << "descriptor of" << m_device << "back and watched";
    scheduleDelivery();
}

void TApdComPort::markLost()
{
    Q_ASSERT(QThread::currentThread() == thread() && !m_lent);
    qCDebug(lcPort) << m_device << "found gone by the borrower";
    // Now, even when the port saw it first and its announcement still waits in the event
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
        m_port.resume(m_unread, m_unreadAtNs);
}

void PortLoan::giveBack(const QByteArray &unread)
{
    Q_ASSERT(QThread::currentThread() == m_borrower);
    m_unread = unread;
    m_unreadAtNs = steady::nowNs();
    m_port.giveBackTo(m_owner);
    m_givenBack = true;
}
