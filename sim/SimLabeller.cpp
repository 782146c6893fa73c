#include "sim/SimLabeller.h"

#include "clock/SteadyClock.h"
#include "printer/Protocol.h"
#include "sim/RawPty.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <stdexcept>
#include <utility>

#include <cerrno>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using printer::kEnq;
using printer::kEtx;
using printer::kStx;

using steady::nowNs;

int baudOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 9600;
    }
}

} // namespace

// A frame cut short (a format file that ends inside one) is taken as complete after this much
// silence, as a printer's receive time-out would.
constexpr std::chrono::milliseconds kFrameIdle(100);

SimLabeller::SimLabeller(QObject *parent)
    : QObject(parent)
    , m_frameIdle(new QTimer(this))
{
    m_frameIdle->setSingleShot(true);
    m_frameIdle->setInterval(kFrameIdle);
    connect(m_frameIdle, &QTimer::timeout, this, [this] {
        if (m_inFrame)
            finishMessage(m_lineFreeAtNs);
    });
    openPty();
}

SimLabeller::~SimLabeller()
{
    closePty();
    releaseHeldNumber();
    // Only while it is still ours: another simulator may have made the link its own since.
    if (!m_linkPath.isEmpty() && QFileInfo(m_linkPath).symLinkTarget() == m_devicePath)
        QFile::remove(m_linkPath);
}

void SimLabeller::openPty()
{
    const RawPty pty = openRawPty();
    m_master = pty.master;
    m_slave = pty.slave;
    m_devicePath = pty.devicePath;
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SimLabeller::readMaster);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimLabeller::flushOutput);
    m_pending.clear();
    m_inFrame = false;
    m_output.clear();
}

void SimLabeller::closePty()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

void SimLabeller::setLink(const QString &linkPath)
{
    m_linkPath = linkPath;
    linkDevice(m_devicePath, linkPath);
}

void SimLabeller::setReading(bool on)
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
    // Held output as well: otherwise the pseudo-terminal frees room by itself, a little at a
    // time, and a full queue would not stay full.
    if (m_slave >= 0)
        ::tcflow(m_slave, on ? TCOON : TCOOFF);
}

void SimLabeller::discardQueued()
{
    if (m_slave >= 0)
        ::tcflush(m_slave, TCIOFLUSH);
    m_output.clear();
    m_pending.clear();
    m_inFrame = false;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

// The master's end is what the tester hears go; the slave is kept a while (see m_heldSlave).
void SimLabeller::hangUp()
{
    if (isHungUp())
        return;
    m_heldSlave = std::exchange(m_slave, -1);
    closePty();
}

void SimLabeller::vanish()
{
    closePty();
    releaseHeldNumber();
}

void SimLabeller::reopen()
{
    closePty();
    openPty(); // under another number while the old one is still held
    releaseHeldNumber();
    if (!m_linkPath.isEmpty())
        setLink(m_linkPath);
}

void SimLabeller::releaseHeldNumber()
{
    if (m_heldSlave >= 0)
        ::close(m_heldSlave);
    m_heldSlave = -1;
}

int SimLabeller::baud() const
{
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
        return 9600;
    return baudOf(::cfgetospeed(&tio));
}

qint64 SimLabeller::byteTimeNs() const
{
    return m_pacing ? 10 * 1'000'000'000LL / baud() : 0;
}

qsizetype SimLabeller::countOf(const QByteArray &bytes) const
{
    return std::count_if(m_messages.cbegin(), m_messages.cend(),
                         [&](const Message &m) { return m.bytes == bytes; });
}

QList<SimLabeller::Message> SimLabeller::framesReceived() const
{
    QList<Message> frames;
    for (const Message &m : m_messages)
        if (m.bytes.startsWith(kStx))
            frames.append(m);
    return frames;
}

QByteArrayList SimLabeller::frameBytesReceived() const
{
    QByteArrayList bytes;
    for (const Message &m : framesReceived())
        bytes.append(m.bytes);
    return bytes;
}

void SimLabeller::readMaster()
{
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    const qint64 now = nowNs();
    const qint64 byteTime = byteTimeNs();
    for (ssize_t i = 0; i < n; ++i) {
        m_lineFreeAtNs = std::max(now, m_lineFreeAtNs) + byteTime;
        const char byte = buffer[i];
        if (m_inFrame) {
            m_pending += byte;
            if (byte == kEtx)
                finishMessage(m_lineFreeAtNs);
        } else if (byte == kStx) {
            m_inFrame = true;
            m_pending = QByteArray(1, byte);
        } else {
            // ENQ, or a stray byte between frames: each is a message of its own.
            m_pending = QByteArray(1, byte);
            finishMessage(m_lineFreeAtNs);
        }
    }
    if (m_inFrame)
        m_frameIdle->start();
}

void SimLabeller::finishMessage(qint64 atNs)
{
    m_frameIdle->stop();
    const QByteArray bytes = std::exchange(m_pending, {});
    const bool frame = m_inFrame;
    m_inFrame = false;
    m_messages.append({bytes, atNs, m_repliesOwed});
    Q_EMIT messageReceived(bytes);
    if (m_silent)
        return;
    if (m_script) {
        for (const Answer &answer : m_script(bytes)) {
            if (!answer.waitNs) {
                reply(answer.bytes, answer.delayMs, atNs, answer.owed);
                continue;
            }
            // Unpaced, the message is here as soon as it was written: its last bit would have
            // left the tester's line later by its time on that line.
            const qint64 lineEndNs
                = m_pacing ? atNs : atNs + bytes.size() * 10'000'000'000LL / baud();
            replyAt(answer.bytes, lineEndNs + *answer.waitNs, answer.owed, true);
        }
    } else if (frame) {
        if (m_answerFrames)
            reply(QByteArray(1, char(m_frameReply.value_or(m_status))), m_replyDelayMs, atNs);
    } else if (bytes.size() == 1 && bytes.front() == kEnq) {
        reply(QByteArray(1, char(m_status)), m_replyDelayMs, atNs);
    }
}

void SimLabeller::reply(const QByteArray &bytes, int delayMs, qint64 messageEndNs, bool owed)
{
    if (bytes.isEmpty())
        return;
    replyAt(bytes, messageEndNs + delayMs * 1'000'000LL + bytes.size() * byteTimeNs(), owed,
            m_pacing);
}

void SimLabeller::replyAt(const QByteArray &bytes, qint64 due, bool owed, bool precise)
{
    const qint64 waitNs = due - nowNs();
    if (waitNs <= 0) {
        send(bytes);
        return;
    }
    // Timers fire in whole milliseconds and often late: on a paced line that would stretch
    // every exchange. The timer wakes us a little early and the rest is slept to the
    // microsecond, so the reply leaves when the line would have delivered it.
    constexpr qint64 kEarlyNs = 2'000'000;
    const qint64 timerMs = precise ? std::max<qint64>(0, waitNs - kEarlyNs) / 1'000'000
                                   : (waitNs + 999'999) / 1'000'000;
    if (owed)
        ++m_repliesOwed;
    QTimer::singleShot(
        std::chrono::milliseconds(timerMs), Qt::PreciseTimer, this,
        [this, bytes, due, owed, precise] {
            if (precise) {
                const timespec until{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
            }
            if (owed)
                --m_repliesOwed;
            send(bytes);
        });
}

void SimLabeller::send(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_output += bytes;
    flushOutput();
}

void SimLabeller::sendGarbage(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    send(bytes);
}

void SimLabeller::flushOutput()
{
    while (!m_output.isEmpty()) {
        const ssize_t n = ::write(m_master, m_output.constData(), size_t(m_output.size()));
        if (n <= 0)
            break;
        m_output.remove(0, n);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_output.isEmpty());
}
