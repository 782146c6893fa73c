// Figures for labeller-cli, run by scripts/bench: its start and peak memory beside a program on
// Qt Core alone, its peak in a download and over a growing number of passes; on several printers,
// each printer's download when two download at once against the same download alone, and the CPU of
// watching 1, 4 and 8 idle printers.
//
//   bench_cli [--rounds N] [--frames N] [--watch-seconds N] [--start-rounds N] [--start-only]
//             [--passes N] [--passes-only]

#include "CpuTime.h"
#include "cli/ArgumentVector.h"
#include "Median.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kFrameSize = 50;

QString formatFile(const QTemporaryDir &dir, int count)
{
    QByteArray content;
    for (int i = 0; i < count; ++i) {
        const QByteArray frame = QByteArray::number(i).rightJustified(kFrameSize - 2, 'x');
        content += '\x02' + frame + "\x03\r\n";
    }
    QString path = dir.filePath(QStringLiteral("bench.dwn"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString settingsFile()
{
    static const QString settings = [] {
        QString ini = QDir::temp().filePath(QStringLiteral("bench-labeller-cli.ini"));
        QFile(ini).open(QIODevice::WriteOnly);
        return ini;
    }();
    return settings;
}

QString program(const char *name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QString::fromLatin1(name);
}

// Runs labeller-cli on the devices with the command; its standard output.
QString cli(const QStringList &devices, const QStringList &command)
{
    QStringList arguments{QStringLiteral("--settings"), settingsFile()};
    for (const QString &device : devices)
        arguments << QStringLiteral("--port") << device;
    QProcess process;
    process.start(program("../labeller-cli"), arguments + command);
    if (!process.waitForFinished(600'000) || process.exitCode() != 0)
        qFatal("labeller-cli failed: %s", process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Each device's download time, from its summary: "[DEVICE: ]FILE: N of N frames answered in S s".
QList<double> downloadSeconds(const QString &out, const QStringList &devices)
{
    QList<double> seconds;
    static const QRegularExpression kSummary(
        QStringLiteral(R"(^(?:(.*): )?[^:\n]+: (\d+) of \2 frames answered in ([0-9.]+) s$)"),
        QRegularExpression::MultilineOption);
    for (const QString &device : devices) {
        double found = -1;
        for (auto it = kSummary.globalMatch(out); it.hasNext();) {
            const auto match = it.next();
            if (devices.size() == 1 || match.captured(1) == device)
                found = match.captured(3).toDouble();
        }
        if (found < 0)
            qFatal("no summary for %s in:\n%s", qPrintable(device), qPrintable(out));
        seconds.append(found);
    }
    return seconds;
}

// Per round: each printer alone, then both at once; the ratio is a printer's rate at once
// over its rate alone.
void sideBySide(const char *name, const QStringList &simOptions, int rounds, int frames)
{
    QTemporaryDir dir;
    const QString path = formatFile(dir, frames);
    SimProcess a(simOptions);
    SimProcess b(simOptions);
    QList<double> ratios;
    double bestAlone = 1e9;
    double bestTogether = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double aloneA
            = downloadSeconds(cli({a.device}, {QStringLiteral("send"), path}), {a.device}).front();
        const double aloneB
            = downloadSeconds(cli({b.device}, {QStringLiteral("send"), path}), {b.device}).front();
        const QList<double> together = downloadSeconds(
            cli({a.device, b.device}, {QStringLiteral("send"), path}), {a.device, b.device});
        ratios << aloneA / together[0] << aloneB / together[1];
        bestAlone = std::min({bestAlone, aloneA, aloneB});
        bestTogether = std::min({bestTogether, together[0], together[1]});
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s, %d rounds of %d frames of %d bytes:\n"
                "  best alone %.0f frames/s, best at once %.0f frames/s; ratio per printer and "
                "round min %.2f, median %.2f, max %.2f\n",
                name, rounds, frames, kFrameSize, frames / bestAlone, frames / bestTogether,
                ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

struct WholeRun
{
    double ms = 0;
    double peakMiB = 0;
};

// One run of a program, its output thrown away: the wall time from its start to its end, and its
// peak resident memory as the kernel counts it for that child alone (no QProcess in between).
WholeRun wholeRun(const QString &path, const QStringList &arguments)
{
    const ArgumentVector argv(path, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.program(), &actions, nullptr, argv.argv(), environ) != 0)
        qFatal("cannot start %s", argv.program());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s %s failed", argv.program(), qPrintable(arguments.join(u' ')));
    return {ms, double(usage.ru_maxrss) / 1024};
}

// labeller-cli --version against a program on Qt Core alone that prints a version, in alternating
// rounds; then the peak of a download of 5000 frames.
void startAndMemory(int rounds)
{
    const QStringList version{QStringLiteral("--settings"), settingsFile(),
                              QStringLiteral("--version")};
    std::vector<double> cliMs;
    std::vector<double> referenceMs;
    double cliPeak = 0;
    double referencePeak = 0;
    for (int round = 0; round < rounds; ++round) {
        const WholeRun reference = wholeRun(program("bench_cli_reference"), {});
        const WholeRun cli = wholeRun(program("../labeller-cli"), version);
        referenceMs.push_back(reference.ms);
        cliMs.push_back(cli.ms);
        referencePeak = std::max(referencePeak, reference.peakMiB);
        cliPeak = std::max(cliPeak, cli.peakMiB);
    }
    std::printf("start, %d alternating rounds: labeller-cli --version median %.1f ms, peak %.1f "
                "MiB; Qt Core alone median %.1f ms, peak %.1f MiB; ratio of medians %.2f\n",
                rounds, medianOf(cliMs), cliPeak, medianOf(referenceMs), referencePeak,
                medianOf(cliMs) / medianOf(referenceMs));
    QTemporaryDir dir;
    const QString path = formatFile(dir, 5000);
    SimProcess sim({});
    std::vector<double> peaks(3);
    for (double &peak : peaks)
        peak = wholeRun(program("../labeller-cli"),
                        {QStringLiteral("--settings"), settingsFile(), QStringLiteral("--port"),
                         sim.device, QStringLiteral("send"), path})
                   .peakMiB;
    std::printf("send of 5000 frames, 3 runs: peak %.1f / %.1f / %.1f MiB\n", peaks[0], peaks[1],
                peaks[2]);
}

// labeller-cli watching N printers that answer "Ok" twice a second, for the given seconds.
void idleWatch(int seconds)
{
    for (const int ports : {1, 4, 8}) {
        std::vector<std::unique_ptr<SimProcess>> sims;
        QStringList devices;
        for (int i = 0; i < ports; ++i)
            devices << sims.emplace_back(std::make_unique<SimProcess>(QStringList{}))->device;
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        cli(devices,
            {QStringLiteral("--quiet"), QStringLiteral("watch"), QStringLiteral("--seconds"),
             QString::number(seconds)});
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
        std::printf("watch, %d printer%s for %d s: %.3f s CPU, %.4f s per printer\n", ports,
                    ports == 1 ? "" : "s", seconds, cpu, cpu / ports);
    }
}

} // namespace

// The peak of a soak, labeller-cli --repeat N status against one simulator, for N growing
// tenfold up to most, with and without a report that lists every pass.
void passesMemory(int most)
{
    SimProcess sim({});
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("soak.xml"));
    for (int passes = 100; passes <= most; passes *= 10) {
        const QStringList soak{QStringLiteral("--settings"), settingsFile(),
                               QStringLiteral("--port"),     sim.device,
                               QStringLiteral("--quiet"),    QStringLiteral("--repeat"),
                               QString::number(passes),      QStringLiteral("status")};
        const double alone = wholeRun(program("../labeller-cli"), soak).peakMiB;
        const double reported = wholeRun(program("../labeller-cli"),
                                         QStringList{QStringLiteral("--report"), report} + soak)
                                    .peakMiB;
        std::printf("--repeat %d status: peak %.1f MiB, with --report %.1f MiB (%.1f MB of "
                    "report)\n",
                    passes, alone, reported, double(QFileInfo(report).size()) / 1e6);
    }
}

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    startAndMemory(option("--start-rounds", 21));
    if (args.contains(QStringLiteral("--start-only")))
        return 0;
    passesMemory(option("--passes", 10'000));
    if (args.contains(QStringLiteral("--passes-only")))
        return 0;
    const int rounds = option("--rounds", 3);
    sideBySide("two printers paced at 19200 baud", {QStringLiteral("--pace")}, rounds,
               option("--frames", 300));
    sideBySide("two printers answering at once", {}, rounds, 5000);
    idleWatch(option("--watch-seconds", 30));
    return 0;
}
