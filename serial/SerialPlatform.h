#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

// The few operating-system calls the port component makes beside SystemPort. Where the system
// has no such call, each says so, and the component falls back on SystemPort or refuses.
namespace serial {

// The system's own name for COM port number (1 for COM1): what the number means when the
// settings map it to nothing else.
QString systemPortName(int number);

// Hands bytes to the driver at once on a non-blocking descriptor; how many it took (0 when it
// took none or the system has no such call).
qsizetype writeNow(qintptr handle, const char *bytes, qsizetype size);

// Bytes the driver holds that have not yet gone out on the line (0 where it cannot be asked).
qint64 pendingInDriver(qintptr handle);

// Bytes the driver has received that nobody has read yet (0 where it cannot be asked).
qint64 receivedInDriver(qintptr handle);

// Blocks until the driver has put everything written on the line.
void drainDriver(qintptr handle);

// Takes, without waiting, the exclusive advisory lock that other serial programs (picocom,
// pyserial's exclusive mode) take on a device; false when another holder has it. The lock goes
// with the open descriptor: closing it gives the lock up. True where the system has no such lock.
bool lockExclusively(qintptr handle);

// The link in byIdFolder (udev's /dev/serial/by-id) that names device by its adapter's maker and
// serial number: unlike ttyUSB0 it stays the same whatever order adapters are plugged in. The
// device itself where there is none.
QString stableDevicePath(const QString &device,
                         const QString &byIdFolder = QStringLiteral("/dev/serial/by-id"));

// The device a path leads to (links followed), as the system names it; empty when it leads to
// none.
QString deviceNode(const QString &path);

// This process may read and write the device.
bool isUsable(const QString &node);

// The number of the device a path leads to (links followed), which changes when another device
// takes the name; 0 when it leads to no device or the system cannot tell.
quint64 deviceNumber(const QString &path);

// Where on its bus the hardware behind a serial node sits (for a USB adapter, its hub port and
// interface), from the system's device tree; the same socket gives the same place. Empty for a
// device with no such place (a pseudo-terminal) or where the system cannot tell.
QString busPlace(const QString &node);

// The number the USB bus gave the device whose interface sits at place (a busPlace()): a new
// one each time it is plugged in, so a device pulled and put back between two looks is told
// from one that never went. 0 where there is none or the system cannot tell.
int usbDeviceNumber(const QString &place);

// Blocking reads and writes on an open port's descriptor, for a thread of its own: each wait
// sleeps in the system until the line has bytes (or room), the time is up, or wake() is called
// from another thread.
class BlockingLine
{
public:
    enum class Wait { Ready, TimedOut, Woken, Broken };

    explicit BlockingLine(qintptr handle);
    ~BlockingLine();
    BlockingLine(const BlockingLine &) = delete;
    BlockingLine &operator=(const BlockingLine &) = delete;

    // False where the system offers no such calls.
    bool isAvailable() const;

    // Without a timeout it waits for as long as it takes.
    Wait waitReadable(std::optional<std::chrono::milliseconds> timeout);
    Wait waitWritable(std::chrono::milliseconds timeout);
    // What the driver has received, without waiting (empty when nothing), at most kReadSize
    // bytes: fewer, and the driver had no more; nothing at all when the line is gone.
    static constexpr qsizetype kReadSize = 4096;
    std::optional<QByteArray> readAvailable();
    // Bytes taken by the driver without waiting, or -1 when the line is gone.
    qsizetype writeSome(const char *bytes, qsizetype size);

    // From any thread: the running wait, or else the next one, returns Woken.
    void wake();

    // Bytes the line took from the driver that readAvailable() has not returned yet: on a system
    // whose waits read, what came as the last wait was cut short. For whoever has the port next.
    QByteArray takeUnread();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace serial
