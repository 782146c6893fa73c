#pragma once

#include "printer/Protocol.h"

#include "serial/TApdComPort.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class LineLog;
class PrinterSession;
class QTemporaryDir;

// The line to the simulated labeller as the tests of the session and of the windows use it.

// A status request, as the simulator records it.
inline const QByteArray kEnq(1, printer::kEnq);

// The printer's status bytes as the operator must see them, the one table of every test: the
// status bar's text, the class the panel shows ("ready", "waiting", "fault"), and whether the
// printer is empty.
struct KnownStatus
{
    int code;
    const char *text;
    const char *kind;
    bool empty;
};
inline constexpr KnownStatus kKnownStatuses[] = {
    {0x04, "Ok", "ready", false},
    {0x07, "Format Problem", "fault", false},
    {0x11, "Ok", "ready", true},
    {0x12, "Ok", "ready", true},
    {0x13, "Take Up Full", "waiting", false},
    {0x14, "Buffer Full", "waiting", false},
    {0x19, "Out of Labels", "fault", false},
    {0x1C, "Label Ready", "waiting", false},
    {0x1D, "Buffer Full", "waiting", false},
};
// A _data() row's name for a status byte: "0x1C Label Ready".
QByteArray statusRowName(const KnownStatus &status);

// Runs what from the event loop as soon as the simulator has received a message that which
// accepts; once. Sim is the simulator of this process (SimLabeller) or one on the far side of a
// port (SimLine).
template<typename Sim>
void whenSimReceives(Sim &sim, std::function<bool(const QByteArray &)> which,
                     std::function<void()> what)
{
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(&sim, &Sim::messageReceived, &sim,
                                   [connection, which, what](const QByteArray &bytes) {
                                       if (!which(bytes))
                                           return;
                                       QObject::disconnect(*connection);
                                       delete connection;
                                       QTimer::singleShot(0, what);
                                   });
}

// Writes content as the format file label.dwn in dir; returns its path.
QString writeFormatFile(const QTemporaryDir &dir, const QByteArray &content);

// A printer that stops reading: the simulator takes no more bytes, and messages of 1000 bytes go
// until the line's buffers are full and the port's output queue has begun to hold them.
// write(n) puts one message of n bytes on the port. Returns the bytes written.
template<typename Sim>
qint64 stallUntilQueued(Sim &sim, const TApdComPort &port,
                        const std::function<void(int bytes)> &write)
{
    sim.setReading(false);
    qint64 written = 0;
    // Bounded, so that a queue that never fills ends in the caller's check, not in a hang.
    for (int i = 0; i < 1000 && port.outBuffFree() == TApdComPort::kOutputQueueSize; ++i) {
        write(1000);
        written += 1000;
    }
    return written;
}
// As stallUntilQueued(), then one message of exactly the room left: the queue is full to its
// last byte.
template<typename Sim>
void stallAndFillQueue(Sim &sim, const TApdComPort &port,
                       const std::function<void(int bytes)> &write)
{
    stallUntilQueued(sim, port, write);
    write(port.outBuffFree());
}

// What a download left behind that a clean end does not: empty once none runs and the poll goes
// again.
QStringList downloadLeftovers(const PrinterSession &session);

// The replies the auto-print rule tells apart, as the rows of a data-driven test: "reply" (int),
// and "prints" (bool), whether a label answers it.
void autoPrintReplyRows();

// The printer settings' lines as the tester writes them into a [Setup] that has none: the last
// row of settings::kPrinterSettings first, each at its value in values (by key) or else at its
// default, so that a file pinned byte for byte still says what a setting added later writes.
QByteArray printerSettingLines(const QHash<QByteArray, QByteArray> &values);

// The words of every entry a log holds, oldest first.
QStringList meaningsOf(const LineLog &log);
