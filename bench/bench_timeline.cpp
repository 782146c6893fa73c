// The timeline over a full line log (100 000 entries of a printer polled twice a second, with
// a change of status every minute, a label now and then and a download): how long it takes to
// build from the log, what it keeps beyond the log, how long a repaint takes at each zoom, and
// how long labeller-cli takes to draw the same log saved to a file. Run by scripts/bench.

#include "Median.h"
#include "clock/SteadyClock.h"
#include "draw/TimelinePainter.h"
#include "printer/Commands.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "session/SessionLogger.h"
#include "session/Timeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

using Sent = PrinterSession::Sent;

// The session's announcements of a long polling session, as the session makes them.
void fill(PrinterSession &session)
{
    // Simulated time: it starts at the present and moves only by the gaps passed in below, so
    // hours of polling are logged without waiting for them.
    qint64 atNs = steady::nowNs();
    // The clock moves first, so the ledger and the signal carry the same time. A format frame is
    // written with no interval, the other kinds with the poll interval.
    const auto sent = [&](Sent kind, const QByteArray &bytes, qint64 afterNs, int frame = 0) {
        atNs += afterNs;
        Q_EMIT session.messageSent(
            kind, bytes, atNs,
            session.ledger().written(
                kind, bytes.size(), atNs,
                kind == Sent::FormatFrame
                    ? std::nullopt
                    : std::optional<std::chrono::nanoseconds>(PrinterSession::kPollInterval),
                frame));
    };
    // Answers advance the same clock as requests, which keeps the times in the log ascending.
    const auto received = [&](quint8 status, qint64 afterNs) {
        atNs += afterNs;
        const QByteArray bytes(1, char(status));
        Q_EMIT session.bytesReceived(bytes, atNs, session.ledger().arrived(bytes, atNs));
    };
    Q_EMIT session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    const QByteArray label = printer::printLabelMessage(QDateTime::currentDateTime());
    // Ends only because a logger listening to the session fills the log; without one the size
    // would never reach the limit. The size is checked once per pass, and a pass emits at least
    // two messages.
    for (int i = 0; session.lineLog()->size() < LineLog::kMaxEntries; ++i) {
        sent(Sent::StatusRequest, "\x05", 500'000'000);
        // The status changes every 120 polls, about a minute at half a second each: passes 0 to
        // 119 give 0x11, 120 to 239 give 0x1C, 240 to 359 give 0x07, then 0x11 again. The delay
        // varies from 2.0 to 2.6 ms.
        received(i / 120 % 3 == 0       ? 0x11
                     : i / 120 % 3 == 1 ? 0x1C
                                        : 0x07,
                 2'000'000 + i % 7 * 100'000);
        // True on the first pass too, then about every 49 s of simulated time.
        if (i % 97 == 0) {
            sent(Sent::AutoPrint, label, 10'000'000);
            received(0x11, 3'000'000);
        }
        // Reached once, about four hours in and well before the log is full, as a pass without a
        // label or download adds two entries.
        if (i == 30'000) {
            Q_EMIT session.downloadStarted(QStringLiteral("ship.dwn"), 5000);
            // Each frame is 1 + 48 + 1 = 50 bytes, so 100 of them make the 5000 announced above.
            for (int frame = 1; frame <= 100; ++frame) {
                sent(Sent::FormatFrame, "\x02" + QByteArray(48, 'F') + "\x03", 1'000'000, frame);
                received(0x11, 4'000'000);
            }
            Q_EMIT session.downloadFinished({PrinterSession::DownloadEnd::Finished,
                                             QStringLiteral("ship.dwn"), 100, 100, 0, 500});
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Line buffering shows each figure as it is measured, even when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    PrinterSession session;
    // Must exist before fill() and outlive it: it turns the session's signals into log entries.
    const SessionLogger logger(&session, session.lineLog());
    fill(session);
    const LineLog &log = *session.lineLog();
    std::printf("the log: %lld entries\n", qlonglong(log.size()));

    // Taken once the log is full, so the difference further down counts what the timeline
    // allocates and not the log.
    const size_t before = mallinfo2().uordblks;
    QElapsedTimer clock;
    clock.start();
    Timeline timeline;
    // Starts at firstSeq() rather than 0, since a log that has dropped entries no longer holds its
    // earliest; endSeq() is one past the last.
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        timeline.add(log.facts(seq));
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;
    const double keptMiB = double(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    std::printf("built from the full log: %.0f ms; it keeps %.2f MiB beyond the log (%zu runs, "
                "%zu marks, %zu answers)\n",
                buildMs, keptMiB, timeline.runs().size(), timeline.marks().size(),
                timeline.answers().size());

    QImage image(1200, 260, QImage::Format_ARGB32_Premultiplied);
    const QRectF area(0, 0, image.width(), image.height());
    const qint64 whole = timeline.endMs() - timeline.startMs();
    std::printf("the log spans %.1f hours\n", double(whole) / 3.6e6);
    for (const auto &[name, span] : {std::pair{"the whole log", whole},
                                     {"an hour", qint64(3'600'000)},
                                     {"a minute", qint64(60'000)},
                                     {"a second", qint64(1000)}}) {
        std::vector<double> times;
        for (int round = 0; round < 20; ++round) {
            // Cleared before the clock restarts, so the figure covers only the painting.
            image.fill(Qt::white);
            clock.restart();
            QPainter painter(&image);
            TimelinePainter(timeline, timeline.endMs() - span, timeline.endMs())
                .paint(painter, area, QGuiApplication::palette());
            // Ended by hand so that finishing the painting falls inside the measured time; the
            // destructor would run after the clock is read.
            painter.end();
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("a repaint of %s, 1200 x 260: median %.2f ms, max %.2f ms\n", name,
                    medianOf(times), *std::max_element(times.begin(), times.end()));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !logformat::save(log, file))
        return 1;
    // Flushes what is still buffered, as another process reads the file next.
    file.close();
    std::vector<double> runs;
    for (int round = 0; round < 5; ++round) {
        QProcess cli;
        // Covers the whole run of the process: start, reading the log, drawing and writing the
        // PNG.
        clock.restart();
        cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
                  {QStringLiteral("timeline"), path, QStringLiteral("-o"),
                   dir.filePath(QStringLiteral("station.png"))});
        if (!cli.waitForFinished(60'000) || cli.exitCode() != 0)
            return 1;
        runs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("labeller-cli timeline of that log saved (%.1f MB) to PNG: median %.0f ms of 5\n",
                double(QFileInfo(path).size()) / 1e6, medianOf(runs));
    return 0;
}
