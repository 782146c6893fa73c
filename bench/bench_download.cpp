// Figures for the format download, run by scripts/bench: the tester's download side by side
// with a bare blocking client, labeller-cli's send the same way, both paced at 19200 baud, the
// window during a fast download, one unanswered wait, and peak memory.
//
//   bench_download [--rounds N] [--frames N] [--speed-only]
//   bench_download --paced-cpu-only [--rounds N] [--frames N]
//   bench_download --peak-rss FILE       (internal) download FILE, print the peak RSS in KiB

#include "CpuTime.h"
#include "Median.h"
#include "SimProcess.h"
#include "blocking_client.h"
#include "forms/fMain.h"
#include "serial/TApdComPort.h"
#include "session/MessageLedger.h"
#include "session/PrinterSession.h"
#include "session/SessionLogger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrameSize = 50;

QByteArray frames(int count, int size)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(count) * size);
    for (int i = 0; i < count; ++i)
        bytes += '\x02' + QByteArray(size - 2, char('A' + i % 26)) + '\x03';
    return bytes;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// A connected tester whose COM 1 is device, with the printer's first reply in.
std::unique_ptr<TfrmMain> connectedTester(const QTemporaryDir &dir, const QString &device)
{
    writeFile(dir, QStringLiteral("bench.ini"), "[Ports]\nCOM1=" + device.toUtf8() + "\n");
    auto window = std::make_unique<TfrmMain>(dir.filePath(QStringLiteral("bench.ini")));
    window->show();
    window->findChild<QAbstractButton *>(QStringLiteral("btnConnect"))->click();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (window->session()->status() == 0x11)
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    if (window->session()->status() != 0x11)
        qFatal("the simulated printer did not answer");
    return window;
}

double timedDownload(TfrmMain &window, const QString &file)
{
    QElapsedTimer clock;
    clock.start();
    window.SendFormatFile(file);
    return double(clock.nsecsElapsed()) / 1e9;
}

// A tester of its own, connected to device, downloads file.
double testerDownloadSeconds(const QString &device, const QString &file)
{
    QTemporaryDir dir;
    auto window = connectedTester(dir, device);
    return timedDownload(*window, file);
}

double blockingDownloadSeconds(const QString &device, const QByteArray &bytes, int count)
{
    QElapsedTimer clock;
    clock.start();
    if (blocking_download(qPrintable(device), bytes.constData(), count, kFrameSize) != 0)
        qFatal("the blocking client failed");
    return double(clock.nsecsElapsed()) / 1e9;
}

// count frames as a format file has them, one a line.
QByteArray formatFile(int count)
{
    const QByteArray bytes = frames(count, kFrameSize);
    QByteArray content;
    for (qsizetype i = 0; i < bytes.size(); i += kFrameSize)
        content += bytes.mid(i, kFrameSize) + "\r\n";
    return content;
}

// A download side by side with the bare client: alternating blocks of frames, each against a
// simulator of its own, so that the machine's swings hit both alike. download(device, file)
// returns its seconds; the ratio of each round is its rate over the client's.
void sideBySide(const char *name, int rounds, int count,
                const std::function<double(const QString &, const QString &)> &download)
{
    QTemporaryDir dir;
    const QByteArray bytes = frames(count, kFrameSize);
    const QString path = writeFile(dir, QStringLiteral("block.dwn"), formatFile(count));
    SimProcess forClient({});
    SimProcess forDownload({});
    QList<double> ratios;
    double bestClient = 1e9;
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double c = blockingDownloadSeconds(forClient.device, bytes, count);
        const double t = download(forDownload.device, path);
        ratios.append(c / t);
        bestClient = std::min(bestClient, c);
        best = std::min(best, t);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s, %d rounds of %d frames of %d bytes, printer answering at once:\n"
                "  best of each: %.0f frames/s, blocking client %.0f frames/s; ratio per round "
                "min %.2f, median %.2f, max %.2f\n",
                name, rounds, count, kFrameSize, count / best, count / bestClient, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
}

// The window's download, on one connected tester for all rounds.
void testerSideBySide(int rounds, int count)
{
    QTemporaryDir settings;
    std::unique_ptr<TfrmMain> window;
    sideBySide("tester download", rounds, count, [&](const QString &device, const QString &path) {
        if (!window)
            window = connectedTester(settings, device);
        return timedDownload(*window, path);
    });
}

// labeller-cli's send as a script runs it; its time is the download's own, from its summary.
double cliSendSeconds(const QString &device, const QString &path)
{
    // Empty settings of its own: the defaults, and nothing of the operator's.
    static const QString settings = [] {
        QString ini = QDir::temp().filePath(QStringLiteral("bench-labeller-cli.ini"));
        QFile(ini).open(QIODevice::WriteOnly);
        return ini;
    }();
    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
              {QStringLiteral("--port"), device, QStringLiteral("--settings"), settings,
               QStringLiteral("send"), path});
    if (!cli.waitForFinished(600'000) || cli.exitCode() != 0)
        qFatal("labeller-cli send failed: %s", cli.readAllStandardError().constData());
    // Its summary, the last line: "N of N frames answered in S s".
    const QList<QByteArray> words
        = cli.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (words.size() < 2)
        qFatal("labeller-cli printed no summary");
    return words[words.size() - 2].toDouble();
}

// A download on a line paced at 19200 baud, against the wire time of its bytes (each frame
// and its one-byte answer, 10 bits a byte).
void paced(const char *name, const QTemporaryDir &dir,
           const std::function<double(const QString &, const QString &)> &download)
{
    constexpr int kCount = 1000;
    const QString path = writeFile(dir, QStringLiteral("paced.dwn"), formatFile(kCount));
    SimProcess sim({QStringLiteral("--pace")});
    const double seconds = download(sim.device, path);
    const double wire = double(kCount) * (kFrameSize + 1) * 10 / 19200;
    std::printf("%s of %d frames at 19200 baud: %.2f s against %.2f s of wire time, ratio %.3f\n",
                name, kCount, seconds, wire, seconds / wire);
}

// CPU a frame on a line paced at 19200 baud, where the line sets the time: the bare client's
// process and the tester's, each against a simulator of its own, the tester connected first;
// rounds of each in turn, so that the machine's swings hit both alike.
void pacedCpu(int count, int rounds)
{
    QTemporaryDir dir;
    const QByteArray bytes = frames(count, kFrameSize);
    const QString path = writeFile(dir, QStringLiteral("paced-cpu.dwn"), formatFile(count));
    SimProcess forClient({QStringLiteral("--pace")});
    SimProcess forTester({QStringLiteral("--pace")});
    QTemporaryDir settings;
    auto window = connectedTester(settings, forTester.device);
    std::vector<double> client;
    std::vector<double> tester;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double before = cpuSeconds();
        blockingDownloadSeconds(forClient.device, bytes, count);
        client.push_back((cpuSeconds() - before) * 1e6 / count);
        before = cpuSeconds();
        timedDownload(*window, path);
        tester.push_back((cpuSeconds() - before) * 1e6 / count);
        ratios.push_back(tester.back() / client.back());
    }
    const auto spread = [](std::vector<double> values, int decimals) {
        std::sort(values.begin(), values.end());
        return QStringLiteral("%1 / %2 / %3")
            .arg(values.front(), 0, 'f', decimals)
            .arg(medianOf(values), 0, 'f', decimals)
            .arg(values.back(), 0, 'f', decimals);
    };
    std::printf("CPU a frame at 19200 baud, %d rounds of %d frames, min / median / max: the tester "
                "%s us, the bare client %s us, ratio per round %s\n",
                rounds, count, qPrintable(spread(tester, 0)), qPrintable(spread(client, 0)),
                qPrintable(spread(ratios, 2)));
}

// A download at full speed: how late a 10 ms timer of the window's event loop runs meanwhile,
// and how long the progress window's Cancel takes to end it.
void responsiveness(const QTemporaryDir &dir)
{
    const QString file = writeFile(dir, QStringLiteral("long.dwn"), frames(200'000, kFrameSize));
    SimProcess sim({});
    QTemporaryDir settings;
    auto window = connectedTester(settings, sim.device);
    qint64 worstLateUs = 0;
    QElapsedTimer sinceProbe;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        worstLateUs = std::max(worstLateUs, sinceProbe.nsecsElapsed() / 1000 - 10'000);
        sinceProbe.start();
    });
    QElapsedTimer sinceCancel;
    QTimer::singleShot(2000, window.get(), [&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *cancel = widget->findChild<QAbstractButton *>(QStringLiteral("btnCancel"));
                cancel && widget->isVisible()) {
                sinceCancel.start();
                cancel->click();
            }
    });
    sinceProbe.start();
    probe.start(10);
    window->SendFormatFile(file);
    probe.stop();
    std::printf("during a download at full speed: the window's 10 ms timer at most %.1f ms late; "
                "Cancel to the download ended: %.1f ms\n",
                double(worstLateUs) / 1000, double(sinceCancel.nsecsElapsed()) / 1e6);
}

// CPU spent while the download waits five seconds for a reply that never comes.
void unansweredWait(const QTemporaryDir &dir)
{
    const QString file = writeFile(dir, QStringLiteral("one.dwn"), frames(1, kFrameSize));
    SimProcess sim({QStringLiteral("--no-frame-replies")});
    QTemporaryDir settings;
    auto window = connectedTester(settings, sim.device);
    double cpuAtQuestion = 0;
    double secondsAtQuestion = 0;
    QElapsedTimer clock;
    const double before = cpuSeconds();
    // The time-out question is answered Cancel as soon as it is up.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            cpuAtQuestion = cpuSeconds();
            secondsAtQuestion = double(clock.nsecsElapsed()) / 1e9;
            box->button(QMessageBox::Cancel)->click();
        }
    });
    watch.start(1000); // sparse, so the watch itself costs nothing worth counting
    clock.start();
    window->SendFormatFile(file);
    std::printf("CPU during one unanswered reply wait: %.3f s (question after %.1f s)\n",
                cpuAtQuestion - before, secondsAtQuestion);
}

long peakRssKiB(const QString &file)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-rss"), file});
    if (!child.waitForFinished(600'000))
        qFatal("the download of %s did not finish", qPrintable(file));
    return child.readAllStandardOutput().trimmed().toLong();
}

int peakRssMode(const QString &file)
{
    const SimProcess sim({});
    testerDownloadSeconds(sim.device, file);
    // VmHWM, not ru_maxrss: the latter keeps the peak of the process we were forked from.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            std::printf("%ld\n", line.mid(6).trimmed().split(' ').front().toLong());
    }
    return 0;
}

// What the ledger adds to a frame on the exchange's side, without the line: the frame written,
// its answer paired, the checks before the next write.
void ledgerCost()
{
    constexpr int kFrames = 200'000;
    MessageLedger ledger;
    ledger.setLineRate(19200);
    QElapsedTimer clock;
    clock.start();
    qint64 atNs = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
        ledger.owed(atNs);
        const auto sent = ledger.written(MessageLedger::Sent::FormatFrame, kFrameSize, atNs,
                                         std::nullopt, frame);
        ledger.frameAnswered(frame, sent.id);
        ledger.arrived(QByteArray(1, '\x11'), atNs += 1000);
        ledger.frameAnswered(frame, sent.id);
    }
    std::printf("the ledger's own cost per frame: %.0f ns\n",
                double(clock.nsecsElapsed()) / kFrames);
}

// What the line log adds to a frame on the session's side: the frame and its answer announced
// as the session announces them, each made an entry, with nobody showing or recording them.
void logCost()
{
    constexpr int kFrames = 100'000;
    PrinterSession session;
    const SessionLogger logger(&session, session.lineLog());
    MessageLedger ledger;
    const QByteArray frame = QByteArray(1, '\x02') + QByteArray(kFrameSize - 2, 'A') + '\x03';
    const QByteArray answer(1, '\x11');
    QElapsedTimer clock;
    clock.start();
    qint64 atNs = 0;
    for (int number = 1; number <= kFrames; ++number) {
        const auto sent = ledger.written(MessageLedger::Sent::FormatFrame, frame.size(), atNs,
                                         std::nullopt, number);
        Q_EMIT session.messageSent(MessageLedger::Sent::FormatFrame, frame, atNs, sent);
        atNs += 1000;
        Q_EMIT session.bytesReceived(answer, atNs, ledger.arrived(answer, atNs));
    }
    const qint64 elapsed = clock.nsecsElapsed();
    // The ledger's part is measured above; only the log's is wanted here.
    clock.restart();
    MessageLedger again;
    for (int number = 1; number <= kFrames; ++number) {
        again.written(MessageLedger::Sent::FormatFrame, frame.size(), atNs, std::nullopt, number);
        again.arrived(answer, atNs += 1000);
    }
    std::printf("the line log's cost per entry on the session's side: %.0f ns\n",
                double(elapsed - clock.nsecsElapsed()) / (2 * kFrames));
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == u"--peak-rss")
        return peakRssMode(args[2]);
    const auto option = [&args](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    const int count = option("--frames", 1000);

    if (args.contains(QStringLiteral("--paced-cpu-only"))) {
        pacedCpu(option("--frames", 500), option("--rounds", 3));
        return 0;
    }
    QTemporaryDir dir;
    ledgerCost();
    logCost();
    if (args.contains(QStringLiteral("--costs-only")))
        return 0;
    testerSideBySide(option("--rounds", 10), count);
    if (args.contains(QStringLiteral("--speed-only")))
        return 0;
    sideBySide("labeller-cli send", 5, 5000, cliSendSeconds);
    paced("labeller-cli send", dir, cliSendSeconds);
    paced("tester download", dir, testerDownloadSeconds);

    responsiveness(dir);
    unansweredWait(dir);

    const QString small = writeFile(dir, QStringLiteral("small.dwn"), frames(10, 1000));
    const QString big = writeFile(dir, QStringLiteral("big.dwn"), frames(50 * 1000, 1000));
    const long smallKiB = peakRssKiB(small);
    const long bigKiB = peakRssKiB(big);
    std::printf("peak memory: %ld KiB for a 10 KB file, %ld KiB for a 50 MB file (%+.1f MiB)\n",
                smallKiB, bigKiB, double(bigKiB - smallKiB) / 1024);
    return 0;
}
