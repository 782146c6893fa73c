// The record of the line: what writing it costs an entry, how long reading a full log's record
// takes, and how big a day of polling is, beside the tab-separated text the tester wrote before
// the record. Run by scripts/bench.

#include "Median.h"
#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "record/Record.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "session/SessionLogger.h"
#include "session/Timeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Sent = PrinterSession::Sent;

// A printer polled twice a second for the given time, its status changing every ten minutes,
// as the session announces it.
void poll(PrinterSession &session, qint64 seconds)
{
    qint64 atNs = steady::nowNs();
    Q_EMIT session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    for (qint64 i = 0; i < seconds * 2; ++i) {
        atNs += 500'000'000;
        Q_EMIT session.messageSent(
            Sent::StatusRequest, "\x05", atNs,
            session.ledger().written(Sent::StatusRequest, 1, atNs, PrinterSession::kPollInterval));
        atNs += 2'000'000 + i % 7 * 100'000;
        const QByteArray answer(1, char(i / 1200 % 2 ? 0x1C : 0x11));
        Q_EMIT session.bytesReceived(answer, atNs, session.ledger().arrived(answer, atNs));
    }
}

// The line the tester wrote for an entry before the record: date and time, since the entry
// before, way, hex, text, meaning. Kept here only to measure what the record costs in size.
qsizetype textLogLineSize(const LineLog::Entry &entry)
{
    const QString way = entry.direction == LineLog::Direction::ToPrinter
        ? QStringLiteral("→ printer")
        : entry.direction == LineLog::Direction::FromPrinter ? QStringLiteral("← printer")
                                                             : entry.writer;
    return QStringList{entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                       QStringLiteral("+%1 ms").arg(double(entry.deltaNs) / 1e6, 0, 'f', 1),
                       way,
                       printer::hexBytes(entry.bytes),
                       printer::readableBytes(entry.bytes),
                       entry.direction == LineLog::Direction::Event ? entry.text : entry.meaning}
               .join(u'\t')
               .toUtf8()
               .size()
        + 1;
}

// Writing: a day of polling with the log on, recorded to a file and not; the difference an
// entry is what the record costs, its words included.
bool benchDay(const QTemporaryDir &dir, QCoreApplication &app)
{
    constexpr qint64 kDay = qint64(24) * 3600;
    std::vector<double> plainNs, recordedNs;
    qint64 entries = 0;
    qint64 recordBytes = 0;
    qint64 textBytes = 0;
    for (int round = 0; round < 3; ++round) {
        for (const bool record : {false, true}) {
            PrinterSession session;
            const SessionLogger logger(&session, session.lineLog());
            const QString path = dir.filePath(QStringLiteral("day-%1.log").arg(round));
            if (record) {
                QString error;
                if (!session.recorder()->start(path, &error))
                    return false;
            }
            qint64 before = session.lineLog()->endSeq();
            QElapsedTimer clock;
            clock.start();
            poll(session, kDay);
            const double ns = double(clock.nsecsElapsed());
            entries = session.lineLog()->endSeq() - before;
            (record ? recordedNs : plainNs).push_back(ns / double(entries));
            if (record) {
                session.recorder()->stop();
                recordBytes = QFileInfo(path).size();
                QFile::remove(path);
            }
        }
    }
    // The text log's size for the same day, from the same entries.
    {
        PrinterSession session;
        const SessionLogger logger(&session, session.lineLog());
        QObject::connect(session.lineLog(), &LineLog::appended, &app, [&](qint64 seq) {
            textBytes += textLogLineSize(session.lineLog()->entry(seq));
        });
        poll(session, kDay);
    }
    std::printf("a day of polling: %lld entries\n", qlonglong(entries));
    std::printf("  logged, not recorded: median %.0f ns an entry\n", medianOf(plainNs));
    std::printf("  logged and recorded:  median %.0f ns an entry\n", medianOf(recordedNs));
    std::printf("  the record costs %.0f ns an entry\n", medianOf(recordedNs) - medianOf(plainNs));
    std::printf("  its size: %.1f MB; the text log of before: %.1f MB (%.2fx)\n",
                double(recordBytes) / 1e6, double(textBytes) / 1e6,
                double(recordBytes) / double(textBytes));
    return true;
}

// The writer alone: a full log's entries, their words made already, into memory.
void benchWriter()
{
    PrinterSession session;
    const SessionLogger logger(&session, session.lineLog());
    poll(session, LineLog::kMaxEntries / 4 + 10);
    const LineLog &log = *session.lineLog();
    QList<LineLog::Entry> made;
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        made.append(log.entry(seq));
    std::vector<double> lineNs;
    for (int round = 0; round < 5; ++round) {
        QByteArray out;
        record::Writer writer(made.front().atNs, log.firstSeq());
        QElapsedTimer clock;
        clock.start();
        for (const LineLog::Entry &entry : made)
            writer.line(entry, &out);
        lineNs.push_back(double(clock.nsecsElapsed()) / double(made.size()));
    }
    std::printf("record::Writer alone, a full log's entries into memory: median %.0f ns an "
                "entry\n",
                medianOf(lineNs));
}

// Reading: a full log's record (100 000 entries), from a file, five times.
bool benchReader(const QTemporaryDir &dir)
{
    PrinterSession session;
    const SessionLogger logger(&session, session.lineLog());
    poll(session, LineLog::kMaxEntries / 4 + 10);
    const QString path = dir.filePath(QStringLiteral("full.log"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !logformat::save(*session.lineLog(), file))
            return false;
    }
    std::vector<double> readMs;
    qint64 read = 0;
    for (int round = 0; round < 5; ++round) {
        read = 0;
        QString error;
        QString cut;
        QElapsedTimer clock;
        clock.start();
        if (!record::read(
                path, [&read](const record::Entry &) { ++read; }, &error, &cut)
            || !cut.isEmpty()) {
            std::printf("%s%s\n", qPrintable(error), qPrintable(cut));
            return false;
        }
        readMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("reading a record of %lld entries (%.1f MB): median %.0f ms of 5\n",
                qlonglong(read), double(QFileInfo(path).size()) / 1e6, medianOf(readMs));
    return true;
}

// A field of /proc/self/status, in KiB.
QByteArray statusField(QByteArrayView name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.sliced(name.size()).trimmed().chopped(3);
    return {};
}

// Reads a record as labeller-cli timeline does (into a timeline of all of it) or as --open does
// (into a line log, and the monitor's timeline from the log), in a process of its own.
int readOnly(const QString &how, const QString &path)
{
    QString error;
    QString cut;
    Timeline timeline;
    LineLog log;
    if (how == u"timeline") {
        if (!record::read(
                path, [&timeline](const record::Entry &entry) { timeline.add(entry); }, &error,
                &cut))
            return 1;
    } else {
        if (!log.readRecord(path, &error))
            return 1;
        for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
            timeline.add(log.facts(seq));
    }
    std::printf("%s\n", statusField("VmHWM:").constData());
    return 0;
}

// The peak resident memory of this program reading a record one way, in a process of its own
// that says its VmHWM when it is done.
double readingPeakMiB(const QString &how, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), how, path});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        qFatal("reading %s failed", qPrintable(path));
    return child.readAllStandardOutput().trimmed().toDouble() / 1024;
}

// What reading a record costs at its peak, for a record of a full log and for ones ten and thirty
// times as long: as labeller-cli timeline reads it and as --open does.
bool benchReadingMemory(const QTemporaryDir &dir)
{
    for (const qint64 entries :
         {LineLog::kMaxEntries, LineLog::kMaxEntries * 10, LineLog::kMaxEntries * 30}) {
        const QString path = dir.filePath(QStringLiteral("long.log"));
        {
            PrinterSession session;
            const SessionLogger logger(&session, session.lineLog());
            QString error;
            if (!session.recorder()->start(path, &error)) {
                std::printf("%s\n", qPrintable(error));
                return false;
            }
            poll(session, entries / 4);
            session.recorder()->stop();
        }
        std::printf("reading a record of %lld entries (%.0f MB), peak of the process: %.1f MiB "
                    "into a timeline of all of it, %.1f MiB into a line log and its timeline\n",
                    qlonglong(entries), double(QFileInfo(path).size()) / 1e6,
                    readingPeakMiB(QStringLiteral("timeline"), path),
                    readingPeakMiB(QStringLiteral("log"), path));
        QFile::remove(path);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return readOnly(QString::fromUtf8(argv[2]), QFile::decodeName(argv[3]));
    QTemporaryDir dir;
    if (!benchDay(dir, app))
        return 1;
    benchWriter();
    return benchReader(dir) && benchReadingMemory(dir) ? 0 : 1;
}
