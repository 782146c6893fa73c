/*
 * Helpers shared by the tests: they react to what the simulated labeller receives, stall it until
 * the port's output queue fills, write format files, and build the rows and text that tests
 * compare with. Nothing is kept between calls; state lives in the simulator, port and session
 * passed in.
 */
#include "support/Wire.h"

#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"
#include "settings/PrinterSettings.h"
#include "sim/SimLabeller.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

void whenSimReceives(SimLabeller &sim, std::function<bool(const QByteArray &)> which,
                     std::function<void()> what)
{
    // On the heap because the lambda is made before connect() returns the handle it later needs to
    // disconnect itself.
    auto *connection = new QMetaObject::Connection;
    *connection = QObject::connect(&sim, &SimLabeller::messageReceived, &sim,
                                   [connection, which, what](const QByteArray &bytes) {
                                       if (!which(bytes))
                                           return;
                                       QObject::disconnect(*connection);
                                       delete connection;
                                       // Deferred so that what runs after the simulator's signal
                                       // has returned, not in the middle of it.
                                       QTimer::singleShot(0, what);
                                   });
}

// A second call with the same dir replaces label.dwn, so a path returned earlier then leads to the
// new content.
QString writeFormatFile(const QTemporaryDir &dir, const QByteArray &content)
{
    QFile file(dir.filePath(QStringLiteral("label.dwn")));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the format file");
    return file.fileName();
}

qint64 stallUntilQueued(SimLabeller &sim, const TApdComPort &port,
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

void stallAndFillQueue(SimLabeller &sim, const TApdComPort &port,
                       const std::function<void(int bytes)> &write)
{
    stallUntilQueued(sim, port, write);
    // Must read the room after the stall, since the queue already holds part of the messages.
    write(port.outBuffFree());
}

QStringList downloadLeftovers(const PrinterSession &session)
{
    QStringList left;
    if (session.isDownloading())
        left.append(QStringLiteral("a download still runs"));
    if (!session.isPolling())
        left.append(QStringLiteral("the poll has not started again"));
    return left;
}

QByteArray statusRowName(const KnownStatus &status)
{
    // Only the digits are upper-cased and padded: code 0x07 gives "7", then "07", and the name
    // "0x07 Format Problem".
    return QByteArray("0x") + QByteArray::number(status.code, 16).rightJustified(2, '0').toUpper()
        + ' ' + status.text;
}

void autoPrintReplyRows()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("prints");
    // "Ok", the printer empty or not; a label waiting to be taken, a full take-up, faults.
    for (const KnownStatus &status : kKnownStatuses)
        QTest::newRow(statusRowName(status).constData())
            << status.code << (QByteArrayView(status.kind) == "ready");
}

QByteArray printerSettingLines(const QHash<QByteArray, QByteArray> &values)
{
    QByteArray lines;
    for (auto row = std::rbegin(settings::kPrinterSettings);
         row != std::rend(settings::kPrinterSettings); ++row) {
        const QByteArray key = QString::fromUtf16(row->key).toLatin1();
        // A key in values that the table lacks is ignored; empty values give every default.
        lines += key + '=' + values.value(key, row->byDefault) + '\n';
    }
    return lines;
}
