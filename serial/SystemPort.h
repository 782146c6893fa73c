#pragma once

#include "serial/SerialError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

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
    // Why a device did not open: the cause, and the system's words for it.
    struct OpenFailure
    {
        SerialError::Cause cause;
        QString reason;
    };

    explicit SystemPort(QObject *parent = nullptr);
    ~SystemPort() override;

    std::optional<OpenFailure> open(const QString &device, int baud);
    // discard: output not yet sent and input not yet read are thrown away rather than left to
    // the driver.
    void close(bool discard);
    bool isOpen() const;
    // The open device's handle (a descriptor, or a Windows HANDLE) for the system calls beside
    // this class.
    qintptr handle() const;

    // Queues bytes; they go out from the event loop, or at once when nothing waits before them.
    void write(const QByteArray &bytes);
    // Bytes queued here that the driver has not taken yet.
    qint64 bytesToWrite() const;
    // Waits for the queue to reach the driver; false when it did not within timeoutMs.
    bool waitForBytesWritten(int timeoutMs);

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
