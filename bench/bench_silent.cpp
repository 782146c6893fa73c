// Memory of a session whose printer never answers: the poll at a 1 ms interval against a silent
// simulated labeller, the process's resident size after every tenth of the requests. A printer
// switched off for a day must cost what one switched off for a minute costs. Run by
// scripts/bench.
//
//   bench_silent [--requests N] [--logging]

#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"
#include "session/SessionLogger.h"
#include "sim/SimLabeller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pages = statm.readAll().split(' ').value(1).toLongLong();
    return double(pages * ::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--requests"));
    const qint64 requests = at >= 0 ? arguments.value(at + 1).toLongLong() : 100'000;
    const bool logging = arguments.contains(QStringLiteral("--logging"));

    SimLabeller sim;
    sim.setSilent(true);
    // The simulator keeps what it received for tests to look at; here that is not measured.
    QObject::connect(&sim, &SimLabeller::messageReceived, &sim, [&sim] { sim.clearMessages(); });
    PrinterSession session;
    std::optional<SessionLogger> logger;
    if (logging)
        logger.emplace(&session, session.lineLog());
    session.setPollInterval(std::chrono::milliseconds(1));
    const QString device = sim.devicePath();
    session.port()->setPortPrompt([device] { return std::optional(device); });
    session.open(0, 19200);

    std::printf("%lld status requests to a silent printer, every 1 ms, the line log %s\n", requests,
                logging ? "on" : "off");
    std::printf("%10s  %12s\n", "requests", "resident MiB");
    QEventLoop loop;
    qint64 sent = 0;
    QObject::connect(&session, &PrinterSession::messageSent, &loop, [&](PrinterSession::Sent kind) {
        if (kind != PrinterSession::Sent::StatusRequest)
            return;
        ++sent;
        if (sent % (requests / 10) == 0)
            std::printf("%10lld  %12.1f\n", sent, residentMiB());
        if (sent >= requests)
            loop.quit();
    });
    loop.exec();
    session.close();
    return 0;
}
