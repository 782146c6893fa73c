// Figures for publishing to an MQTT broker, run by scripts/bench: a download's CPU a frame in
// labeller-cli with --publish against without, at full speed (or paced at 19200 baud), alternating
// rounds (each frame's share, the program's start and end taken out);
// and what a publish call costs the session's thread, the broker there and gone.
//
//   bench_publish [--rounds N] [--frames N] [--paced] [--calls N] [--calls-only]

#include "CpuTime.h"
#include "Median.h"
#include "SimProcess.h"
#include "publish/Publisher.h"
#include "support/Broker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kFrameSize = 50;

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

QString formatFile(const QTemporaryDir &dir, int count)
{
    QByteArray content;
    for (int i = 0; i < count; ++i)
        content += '\x02' + QByteArray::number(i).rightJustified(kFrameSize - 2, 'x') + "\x03\r\n";
    QString path = dir.filePath(QStringLiteral("bench.dwn"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// labeller-cli send, with the options given: the CPU it took, user and system, in µs.
double sendCpuUs(const QStringList &options, const QString &device, const QString &file,
                 const QString &settings)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
              options + QStringList{"--settings", settings, "--port", device, "send", file});
    if (!cli.waitForFinished(600'000) || cli.exitCode() != 0)
        qFatal("labeller-cli send failed: %s", cli.readAllStandardError().constData());
    return (cpuSeconds(RUSAGE_CHILDREN) - before) * 1e6;
}

// A frame's CPU without the program's start and end: the difference between a long download and
// a short one, over the frames between them.
double cpuUsPerFrame(const QStringList &options, const QString &device, const QString &shortFile,
                     const QString &longFile, const QString &settings, int frames)
{
    const double shortUs = sendCpuUs(options, device, shortFile, settings);
    return (sendCpuUs(options, device, longFile, settings) - shortUs) / frames;
}

void downloadCpu(const Broker &broker, int rounds, int count, bool paced)
{
    QTemporaryDir shortDir;
    QTemporaryDir longDir;
    const int kShort = count / 8;
    const QString shortFile = formatFile(shortDir, kShort);
    const QString longFile = formatFile(longDir, kShort + count);
    const QString settings = shortDir.filePath(QStringLiteral("bench.ini"));
    QFile(settings).open(QIODevice::WriteOnly);
    SimProcess sim(paced ? QStringList{QStringLiteral("--pace")} : QStringList{});
    const QStringList publishing{"--publish", broker.plainUrl(QStringLiteral("bench")), "--station",
                                 "bench"};
    std::vector<double> off;
    std::vector<double> on;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        off.push_back(cpuUsPerFrame({}, sim.device, shortFile, longFile, settings, count));
        on.push_back(cpuUsPerFrame(publishing, sim.device, shortFile, longFile, settings, count));
        ratios.push_back(on.back() / off.back());
    }
    std::printf("labeller-cli send %s, %d rounds, CPU a frame over the %d frames a download of "
                "%d has more than one of %d: without --publish %.1f us, with %.1f us (medians); "
                "ratio per round min / median / max %.3f / %.3f / %.3f\n",
                paced ? "at 19200 baud" : "at full speed", rounds, count, kShort + count, kShort,
                medianOf(off), medianOf(on), *std::min_element(ratios.begin(), ratios.end()),
                medianOf(ratios), *std::max_element(ratios.begin(), ratios.end()));
}

// What publishStatus costs its caller, in ns a call: median of 10 blocks of calls.
double publishCallNs(publish::Publisher &publisher, int calls)
{
    std::vector<double> blocks;
    const int perBlock = std::max(calls / 10, 1);
    for (int block = 0; block < 10; ++block) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < perBlock; ++i)
            publisher.publishStatus(i % 2 == 0 ? 0x11 : 0x1C);
        blocks.push_back(double(clock.nsecsElapsed()) / perBlock);
    }
    return medianOf(blocks);
}

void callCost(Broker &broker, int calls)
{
    publish::PublishOptions options;
    options.url = broker.plainUrl(QStringLiteral("bench"));
    options.station = QStringLiteral("calls");
    publish::Publisher publisher(options, {QStringLiteral("bench_publish"), QStringLiteral("0")});
    QEventLoop loggedIn;
    QObject::connect(&publisher, &publish::Publisher::loggedIn, &loggedIn, &QEventLoop::quit);
    loggedIn.exec();
    const double up = publishCallNs(publisher, calls);
    broker.stop();
    const double gone = publishCallNs(publisher, calls);
    std::printf("publishStatus on the session's thread, %d calls: %.0f ns a call with the broker "
                "there, %.0f ns with it gone\n",
                calls, up, gone);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    Broker broker;
    if (!broker.start())
        qFatal("mosquitto did not start: %s", qPrintable(broker.log()));
    if (!arguments.contains(QStringLiteral("--calls-only")))
        downloadCpu(broker, option(arguments, QStringLiteral("--rounds"), 9),
                    option(arguments, QStringLiteral("--frames"), 8000),
                    arguments.contains(QStringLiteral("--paced")));
    callCost(broker, option(arguments, QStringLiteral("--calls"), 1'000'000));
    return 0;
}
