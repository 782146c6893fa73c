// Figures for the connected tester: reply latency, CPU of polling, CPU after the far end hangs
// up, CPU of watching for the lost device and the time to reconnect once it is back, time to the
// first painted window, the line log's memory and what the line monitor costs. Run by
// scripts/bench.
//
//   bench_spine [--seconds-of-polling N] [--seconds-of-watching N] [--replies N] [--rounds N]
//               [--seconds-per-round N]
//   bench_spine --monitor-only [--rounds N] [--seconds-per-round N]
//   bench_spine --memory-only [--monitor-closed]

#include "CpuTime.h"
#include "forms/fMain.h"
#include "forms/TimelineView.h"
#include "forms/fMonitor.h"
#include "session/LineLog.h"
#include "serial/TApdComPort.h"
#include "sim/SimLabeller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <malloc.h>

namespace {

// The main thread's time on a CPU, to the nanosecond: getrusage() counts in scheduler ticks, too
// coarse for a poll that costs tens of microseconds.
double threadCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return cpuSeconds();
    return double(stat.readAll().split(' ').front().toLongLong()) / 1e9;
}

// Runs the event loop for ms; a message box still up then is answered, so the loop can end.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, [&loop] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                box->done(QMessageBox::Ok);
        }
        loop.quit();
    });
    loop.exec();
}

QString mapCom1(const QTemporaryDir &dir, const QString &device)
{
    QString ini = dir.filePath(QStringLiteral("bench.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the settings file");
    file.write("[Ports]\nCOM1=" + device.toUtf8() + "\n");
    return ini;
}

void showAndConnect(TfrmMain &window)
{
    window.show();
    window.findChild<QAbstractButton *>(QStringLiteral("btnConnect"))->click();
    if (!window.session()->isOpen())
        qFatal("Connect failed");
}

// Reply byte on the line to the session's status and the status text set, in an in-process
// loop.
void replyLatency(int replies)
{
    QTemporaryDir dir;
    SimLabeller sim;
    sim.setSilent(true);
    TfrmMain window(mapCom1(dir, sim.devicePath()));
    showAndConnect(window);

    QList<double> micros;
    QElapsedTimer clock;
    QEventLoop loop;
    // Connected after the window's own handler, so it runs once that one has finished.
    QObject::connect(window.session(), &PrinterSession::statusChanged, &loop, [&] {
        micros.append(double(clock.nsecsElapsed()) / 1000.0);
        loop.quit();
    });
    const char bytes[] = {0x1C, 0x11, 0x07, 0x19};
    for (int i = 0; i < replies; ++i) {
        clock.start();
        sim.send(QByteArray(1, bytes[i % 4]));
        loop.exec();
    }
    std::sort(micros.begin(), micros.end());
    std::printf("reply byte to status text: p50 %.0f us, p99 %.0f us, max %.0f us (%d replies)\n",
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(),
                replies);
}

// A megabyte of random bytes as fast as the line takes it: the poll's rhythm, how late a
// 10 ms timer of the window's event loop runs, and the tester's CPU, over the next 5 s.
void garbageFlood(QProcess &sim, TfrmMain &window)
{
    QList<qint64> ticks;
    QElapsedTimer clock;
    clock.start();
    auto *poll = window.findChild<QTimer *>(QStringLiteral("Timer"));
    const auto tick
        = QObject::connect(poll, &QTimer::timeout, &window, [&] { ticks.append(clock.elapsed()); });
    qint64 worstLateMs = 0;
    QElapsedTimer sinceProbe;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe,
                     [&] { worstLateMs = std::max(worstLateMs, sinceProbe.restart() - 10); });
    const double before = cpuSeconds();
    sim.write("garbage 1048576\n");
    sinceProbe.start();
    probe.start(10);
    pump(5000);
    probe.stop();
    QObject::disconnect(tick);
    qint64 longestGap = 0;
    for (qsizetype i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    std::printf("garbage flood of 1 MiB, line monitor %s: %lld poll ticks in 5 s, longest gap "
                "%lld ms; a 10 ms timer ran at most %lld ms late; CPU %.3f s (status \"%s\")\n",
                window.monitor() ? "open" : "closed", qlonglong(ticks.size()),
                qlonglong(longestGap), qlonglong(worstLateMs), cpuSeconds() - before,
                qPrintable(window.statusPanelText()));
}

// The simulator as a process of its own, so that only the tester's CPU is counted, serving at
// link, which follows its device when it comes back.
void startSimulator(QProcess &sim, const QString &link)
{
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim"),
              {QStringLiteral("--quiet"), QStringLiteral("--link"), link});
    if (!sim.waitForReadyRead(5000))
        qFatal("the simulator did not start");
    sim.readLine(); // the device behind the link
}

void pollingAndHangUp(int seconds, int secondsWatching)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    QProcess sim;
    startSimulator(sim, link);

    TfrmMain window(mapCom1(dir, link));
    showAndConnect(window);
    pump(1000); // settle

    double before = cpuSeconds();
    pump(seconds * 1000);
    std::printf("CPU for %d s of polling a printer answering Ok: %.3f s (status \"%s\")\n", seconds,
                cpuSeconds() - before, qPrintable(window.statusPanelText()));

    garbageFlood(sim, window);
    window.showMonitor(true);
    pump(1000);
    garbageFlood(sim, window);

    // The lost-port warning stays up, as it would on a bench nobody is watching.
    before = cpuSeconds();
    sim.write("hangup\n");
    pump(10'000);
    std::printf("CPU in the 10 s after the far end hung up: %.3f s (port %s)\n",
                cpuSeconds() - before, window.session()->isOpen() ? "still open" : "closed");

    before = cpuSeconds();
    pump(secondsWatching * 1000);
    const double watching = cpuSeconds() - before;
    std::printf("CPU while watching %d s for the device to come back: %.3f s (%.4f s per minute; "
                "port %s)\n",
                secondsWatching, watching, watching * 60 / qMax(1, secondsWatching),
                window.session()->isOpen() ? "open" : "closed");

    QElapsedTimer sinceBack;
    sinceBack.start();
    sim.write("reopen\n");
    QEventLoop reconnected;
    QObject::connect(window.session(), &PrinterSession::opened, &reconnected, &QEventLoop::quit);
    QTimer::singleShot(5000, &reconnected, &QEventLoop::quit);
    reconnected.exec();
    std::printf("device back to connected again: %.0f ms (port %s)\n",
                double(sinceBack.nsecsElapsed()) / 1e6,
                window.session()->isOpen() ? "open" : "still closed");
    sim.write("quit\n");
    sim.waitForFinished(2000);
}

// The least a Qt program can do to poll: a timer writing ENQ and a port reading what comes.
double minimalPollerCpu(const QString &device, int seconds)
{
    QSerialPort port(device);
    port.setBaudRate(19200);
    if (!port.open(QIODevice::ReadWrite))
        qFatal("the minimal poller cannot open %s", qPrintable(device));
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &port, [&port] { port.write("\x05"); });
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&port] { port.readAll(); });
    timer.start(500);
    pump(1000); // settle
    const double before = threadCpuSeconds();
    pump(seconds * 1000);
    return threadCpuSeconds() - before;
}

// Idle polling of the whole tester (window, session, line log always on) against the minimal
// poller, in alternating rounds against one simulator process, so that whatever else the machine
// does falls on both alike.
void pollingSideBySide(int rounds, int seconds)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    QProcess sim;
    startSimulator(sim, link);
    double minimal = 0;
    double tester = 0;
    for (int round = 0; round < rounds; ++round) {
        const double m = minimalPollerCpu(link, seconds);
        TfrmMain window(mapCom1(dir, link));
        showAndConnect(window);
        pump(1000); // settle
        const double before = threadCpuSeconds();
        pump(seconds * 1000);
        const double t = threadCpuSeconds() - before;
        std::printf("  round %d, %d s of polling: minimal Qt poller %.4f s CPU, tester %.4f s "
                    "(status \"%s\", %lld log entries)\n",
                    round + 1, seconds, m, t, qPrintable(window.statusPanelText()),
                    qlonglong(window.session()->lineLog()->size()));
        minimal += m;
        tester += t;
    }
    std::printf("idle polling side by side, %d rounds of %d s: minimal Qt poller %.4f s, tester "
                "%.4f s CPU (main thread): %.2fx\n",
                rounds, seconds, minimal, tester, tester / qMax(minimal, 1e-9));
    sim.write("quit\n");
    sim.waitForFinished(2000);
}

// The tester polling a steady printer with the line monitor closed, open with its timeline's pane
// hidden, open with the timeline still (Follow off) and open following, one round of each in
// turn against one simulator, so that whatever else the machine does falls on all alike: what
// the monitor and drawing the timeline live cost the main thread.
void monitorCost(int rounds, int seconds)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    QProcess sim;
    startSimulator(sim, link);
    enum Look { Closed, Hidden, Still, Following, Looks };
    static const char *const kNames[Looks]
        = {"monitor closed", "timeline hidden", "timeline still", "timeline following"};
    std::array<double, Looks> cpu{};
    for (int round = 0; round < rounds * Looks; ++round) {
        const Look look = Look(round % Looks);
        TfrmMain window(mapCom1(dir, link));
        showAndConnect(window);
        if (look != Closed) {
            window.showMonitor(true);
            TimelineView *timeline = window.monitor()->timeline();
            timeline->parentWidget()->setVisible(look != Hidden);
            timeline->setFollowing(true);
        }
        pump(1000); // settle
        // As the operator unticks Follow: the view stays where following had brought it.
        if (look == Still) {
            TimelineView *timeline = window.monitor()->timeline();
            timeline->catchUp(); // at the newest entry
            timeline->setFollowing(false);
            pump(1000);
        }
        const double before = threadCpuSeconds();
        pump(seconds * 1000);
        cpu[look] += threadCpuSeconds() - before;
    }
    std::printf("the tester polling a steady printer, %d rounds of %d s each look, CPU of the main "
                "thread:\n",
                rounds, seconds);
    for (int look = 0; look < Looks; ++look)
        std::printf("  %-18s %.4f s: %.2fx the monitor closed, %.2fx the timeline hidden\n",
                    kNames[look], cpu[look], cpu[look] / qMax(cpu[Closed], 1e-9),
                    cpu[look] / qMax(cpu[Hidden], 1e-9));
    sim.write("quit\n");
    sim.waitForFinished(2000);
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

// A long day of polling as the line log sees it, fed straight from the session's signals, the
// status changing at every answer so that no entry is hidden as poll traffic: the process's
// memory (and the part of it malloc hands out) once the log is full and after twice as many
// entries again, with the monitor closed or open, its rows and timeline taking in the entries in
// batches as they do live.
void logMemory(bool monitor)
{
    QTemporaryDir dir;
    TfrmMain window(dir.filePath(QStringLiteral("memory.ini")));
    window.show();
    window.showMonitor(monitor);
    pump(200); // drawn once
    PrinterSession *session = window.session();
    MessageLedger &ledger = session->ledger();
    qint64 atNs = 0;
    const auto polls = [&](int count) {
        for (int i = 0; i < count; ++i) {
            atNs += 500'000'000;
            Q_EMIT session->messageSent(PrinterSession::Sent::StatusRequest, "\x05", atNs,
                                        ledger.written(PrinterSession::Sent::StatusRequest, 1, atNs,
                                                       PrinterSession::kPollInterval));
            const QByteArray answer(1, char(i % 2 ? 0x11 : 0x1C));
            atNs += 1'000'000;
            Q_EMIT session->bytesReceived(answer, atNs, ledger.arrived(answer, atNs));
            // Live, the rows take in an entry or two at a time and the timeline a second's worth:
            // here the timeline 100 polls and the rows 1000, not the whole day at once.
            if (i % 100 == 0 && monitor)
                window.monitor()->timeline()->catchUp();
            if (i % 1000 == 0)
                pump(60); // the rows' batch of 50 ms runs
        }
        pump(100);
    };
    const long before = residentKiB();
    polls(50'000); // 100 000 entries: the log is full
    const long full = residentKiB();
    const size_t fullHeap = mallinfo2().uordblks;
    polls(100'000); // a day and more of polling
    const long later = residentKiB();
    const size_t laterHeap = mallinfo2().uordblks;
    polls(100'000); // and another
    const long again = residentKiB();
    const size_t againHeap = mallinfo2().uordblks;
    const auto mib = [](double kib) {
        return kib / 1024;
    };
    std::printf("line log memory, monitor %s: %ld KiB before, %ld KiB with the log full (%+.1f "
                "MiB), %ld KiB after 200 000 more entries (%+.1f MiB; in use %+.1f MiB), %ld KiB "
                "after 200 000 more again (%+.1f MiB; in use %+.1f MiB); %lld entries dropped\n",
                monitor ? "open" : "closed", before, full, mib(double(full - before)), later,
                mib(double(later - full)), mib((double(laterHeap) - double(fullHeap)) / 1024),
                again, mib(double(again - later)),
                mib((double(againHeap) - double(laterHeap)) / 1024),
                qlonglong(window.session()->lineLog()->dropped()));
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const QString &name, int fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    {
        QTemporaryDir dir;
        TfrmMain window(dir.filePath(QStringLiteral("start.ini")));
        window.show();
        QEventLoop shown;
        QTimer::singleShot(0, &shown, &QEventLoop::quit); // after the first paint
        shown.exec();
        std::printf("start to window shown: %.1f ms (platform %s)\n",
                    double(sinceStart.nsecsElapsed()) / 1e6,
                    qPrintable(QGuiApplication::platformName()));
    }
    if (args.contains(QStringLiteral("--monitor-only"))) {
        monitorCost(option(QStringLiteral("--rounds"), 3),
                    option(QStringLiteral("--seconds-per-round"), 20));
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-only"))) {
        logMemory(!args.contains(QStringLiteral("--monitor-closed")));
        return 0;
    }
    replyLatency(option(QStringLiteral("--replies"), 2000));
    pollingSideBySide(option(QStringLiteral("--rounds"), 3),
                      option(QStringLiteral("--seconds-per-round"), 20));
    pollingAndHangUp(option(QStringLiteral("--seconds-of-polling"), 60),
                     option(QStringLiteral("--seconds-of-watching"), 60));
    logMemory(false);
    logMemory(true);
    monitorCost(option(QStringLiteral("--rounds"), 3),
                option(QStringLiteral("--seconds-per-round"), 20));
    return 0;
}
