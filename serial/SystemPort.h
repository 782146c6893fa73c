#pragma once

#include "serial/SerialError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QThread;

// The system's serial device as the port component drives it: opened with the line settings the
// printer wants (8N1, no flow control, DTR and RTS raised), written without blocking, read from the
// event loop. On Windows our own overlapped port; elsewhere Qt Serial Port. Everything runs on the
// thread that owns it, except while its handle is lent.
class SystemPort : public QObject
{
    Q_OBJECT

public:
    // Why a device did not open: the cause, and the words for it.
    struct OpenFailure
    {
        SerialError::Cause cause;
        QString reason;
    };
    // What the system said when a device would not open, as each system's file reads it.
    enum class Refusal { NotFound, Denied, LockHeld, Other };
    // The one place where a refusal becomes a cause and words: systemWords are the system's own,
    // kept where they tell the operator more than ours would.
    static OpenFailure openFailure(Refusal refusal, const QString &device,
                                   const QString &systemWords);

    explicit SystemPort(QObject *parent = nullptr);
    ~SystemPort() override;

    std::optional<OpenFailure> open(const QString &device, int baud);
    // discard: output not yet sent and input not yet read are thrown away rather than left to
    // the driver. The line keeps the settings it was opened with (the driver's next open runs on
    // them), and the driver's own flags are put back as they were found.
    void close(bool discard);
    bool isOpen() const;
    // The open device's handle (a descriptor, or a Windows HANDLE), for a BlockingLine.
    qintptr handle() const;

    // Queues bytes; they go out from the event loop, or at once when nothing waits before them.
    void write(const QByteArray &bytes);
    // Bytes queued here that the driver has not taken yet.
    qint64 bytesToWrite() const;
    // Bytes the driver holds that have not yet gone out on the line (0 where it cannot be asked).
    qint64 pendingInDriver() const;
    // Waits for the queue to reach the driver; false when it did not within timeoutMs.
    bool waitForBytesWritten(int timeoutMs);
    // Blocks until the driver has put everything it took on the line.
    void drainDriver();

    qint64 bytesAvailable() const;
    QByteArray readAll();
    // Takes now whatever the driver has received, announced by readyRead() before returning.
    void readWaiting();
    // Ends any read the port has in flight, keeping what it took: from here on, each byte
    // received is either in bytesAvailable() or still with the driver. Before a loan.
    void finishReads();

    // The handle goes to borrower, which reads and writes it directly: the port stops watching it.
    void lendTo(QThread *borrower);
    // On the borrowing thread, when it is done with the handle.
    void giveBackTo(QThread *owner);
    // On the owning thread, once given back: watched again.
    void watchAgain();

Q_SIGNALS:
    void readyRead();
    // The device went away under the open port (cable pulled, far end hung up); may come more
    // than once for one loss.
    void lost(const QString &reason);

private:
    class Private;
    std::unique_ptr<Private> d;
};

namespace serial {

// Blocking reads and writes on a lent port's handle, for a thread of its own: each wait sleeps in
// the system until the line has bytes (or room), the time is up, or wake() is called from another
// thread. Lives beside the port in each system's file, since it drives the same handle.
class BlockingLine
{
public:
    enum class Wait { Ready, TimedOut, Woken, Broken };

    explicit BlockingLine(qintptr handle);
    ~BlockingLine();
    BlockingLine(const BlockingLine &) = delete;
    BlockingLine &operator=(const BlockingLine &) = delete;

    // False when the system would not give it what it waits with.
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
