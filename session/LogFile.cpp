#include "session/LogFile.h"

#include "session/LineMeaning.h"
#include "clock/SteadyClock.h"
#include "files/Opening.h"
#include "files/WholeFile.h"

#include <QCoreApplication>
#include <QDir>

namespace logformat {

namespace {

const QString kToPrinter = QStringLiteral("→ printer");
const QString kFromPrinter = QStringLiteral("← printer");

} // namespace

QString direction(const LineLog::Entry &entry)
{
    switch (entry.direction) {
    case LineLog::Direction::ToPrinter:
        return kToPrinter;
    case LineLog::Direction::FromPrinter:
        return kFromPrinter;
    case LineLog::Direction::Event:
        break;
    }
    return entry.writer;
}

// A negative delta stands for no value and gives an empty string; 1,500,000 ns gives "+1.5 ms".
QString delta(qint64 deltaNs)
{
    if (deltaNs < 0)
        return {};
    return QStringLiteral("+%1 ms").arg(double(deltaNs) / 1e6, 0, 'f', 1);
}

record::Header header(const LineLog &log, qint64 startNs)
{
    record::Header header;
    header.program = QCoreApplication::applicationName();
    header.version = QStringLiteral(LABELLER_VERSION);
    header.writer = log.writer();
    header.start = steady::wallTime(startNs);
    header.device = log.device();
    header.baud = log.baud();
    header.unit = log.unit();
    return header;
}

// An empty selection returns early because the time base is read from its first entry. Numbers the
// log no longer holds come back with a negative seq and are skipped.
QByteArray lines(const LineLog &log, const QList<qint64> &seqs)
{
    QByteArray out;
    if (seqs.isEmpty())
        return out;
    record::Writer writer(log.facts(seqs.front()).atNs, log.firstSeq());
    for (const qint64 seq : seqs)
        if (const LineLog::Entry entry = log.entry(seq); entry.seq >= 0)
            writer.line(entry, &out);
    return out;
}

bool save(const LineLog &log, QIODevice &device)
{
    // Entries are in the order they were told, which is not quite the order of their stamps.
    qint64 startNs = steady::nowNs();
    // Starting from the present time gives an empty log a usable start; otherwise the smallest
    // stamp wins, so no entry lies before the header's start.
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        startNs = qMin(startNs, log.facts(seq).atNs);
    if (device.write(record::Writer::header(header(log, startNs))) < 0)
        return false;
    record::Writer writer(startNs, log.firstSeq());
    QByteArray chunk;
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq) {
        writer.line(log.entry(seq), &chunk);
        // Gathers about 64 KiB per write to spare the device many small ones. The second condition
        // sends the remainder after the last entry, which may be far below that size.
        if (chunk.size() >= qsizetype(64) * 1024 || seq + 1 == log.endSeq()) {
            if (device.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return true;
}

} // namespace logformat

LogRecorder::LogRecorder(LineLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushAfter);
    connect(&m_flushTimer, &QTimer::timeout, this, &LogRecorder::flush);
    // Runs for entries told while no file is open too, hence the check before m_writer is used: it
    // is empty until the first start().
    connect(m_log, &LineLog::appended, this, [this](qint64 seq) {
        if (!m_file.isOpen())
            return;
        const LineLog::Entry entry = m_log->facts(seq);
        m_writer->line(entry, wordsOf(entry), &m_pending);
        written();
    });
    // An entry already written stays so: what came on to it is a line of its own.
    connect(
        m_log, &LineLog::extended, this, [this](qint64 seq, const QByteArray &more, qint64 atNs) {
            if (!m_file.isOpen())
                return;
            LineLog::Entry entry = m_log->entry(seq);
            entry.meaning = tr("%n more byte(s) of the entry before", nullptr, int(more.size()));
            m_writer->continuation(entry, more, atNs, &m_pending);
            written();
        });
}

// Ends a running recording properly, with its closing event and the pending lines written.
LogRecorder::~LogRecorder()
{
    stop();
}

bool LogRecorder::start(const QString &path, QString *error)
{
    stop();
    m_file.setFileName(path);
    m_failure.clear();
    // Unbuffered, so that every line is on its way once written and a full disk is found at the
    // line it cut, which can then be taken back whole.
    if (const std::optional<QString> reason = files::openForWriting(
            m_file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = *reason;
        return false;
    }
    m_whole = m_file.size();
    const qint64 startNs = steady::nowNs();
    m_writer.emplace(startNs, m_log->endSeq());
    // A file that takes not even the first line is the caller's to report, as one not opened.
    m_starting = true;
    record::Header header = logformat::header(*m_log, startNs);
    // A recording a crash cut short ends in half a line: ended here, and said in the header, so
    // that the reader leaves that line out and reads on.
    QFile earlier(path);
    if (m_whole > 0 && earlier.open(QIODevice::ReadOnly) && earlier.seek(m_whole - 1)
        && earlier.read(1) != "\n") {
        m_pending += '\n';
        header.followsCut = true;
    }
    m_pending += record::Writer::header(header);
    written();
    if (m_file.isOpen())
        addEvent(tr("recording to %1 started").arg(QDir::toNativeSeparators(path)),
                 LineLog::Happened::RecordingStarted);
    m_starting = false;
    if (!m_file.isOpen()) {
        if (error)
            *error = m_failure;
        return false;
    }
    Q_EMIT recordingChanged(true, path);
    return true;
}

void LogRecorder::stop()
{
    if (!m_file.isOpen())
        return;
    // Told while the file is still open, so that the event becomes the recording's last line. That
    // write may itself fail and close the file, which is why isOpen() is asked again before and
    // after the flush.
    addEvent(tr("recording to %1 ended").arg(QDir::toNativeSeparators(path())),
             LineLog::Happened::RecordingEnded);
    if (m_file.isOpen())
        flush();
    if (!m_file.isOpen())
        return; // its last lines failed, and said so
    m_file.close();
    Q_EMIT recordingChanged(false, path());
}

// Caches the words of single-byte status requests and their answers, which depend on nothing but
// the byte. Slot 0 holds the request and slot 1 + byte the answer: 0x11 is 17 and uses slot 18,
// 0xFF uses 256, the last of the 257. Everything else is worded anew.
QByteArray LogRecorder::wordsOf(const LineLog::Entry &entry)
{
    using Sent = LineLog::Sent;
    QByteArray *known = nullptr;
    if (entry.direction == LineLog::Direction::ToPrinter && entry.said.kind == Sent::StatusRequest
        && entry.bytes.size() == 1)
        known = &m_pollWords[0];
    else if (entry.direction == LineLog::Direction::FromPrinter && entry.bytes.size() == 1
             && entry.answered.size() == 1 && entry.answered.front().kind == Sent::StatusRequest)
        known = &m_pollWords[1 + quint8(entry.bytes.front())];
    if (!known)
        return lineMeaning(entry, m_log->factsOf()).toUtf8();
    if (known->isEmpty())
        *known = lineMeaning(entry, m_log->factsOf()).toUtf8();
    return *known;
}

void LogRecorder::addEvent(const QString &text, LineLog::Happened happened)
{
    LineLog::Entry event;
    event.happened = happened;
    event.file = QDir::toNativeSeparators(m_file.fileName());
    event.text = text;
    m_log->addEvent(event, steady::nowNs());
}

void LogRecorder::written()
{
    // The timer is left alone when already running. Restarting it for each line would let a steady
    // trickle postpone the flush again and again.
    if (m_pending.size() >= kFlushBytes || m_starting)
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LogRecorder::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty() || !m_file.isOpen())
        return;
    const QByteArray lines = std::exchange(m_pending, {});
    if (const std::optional<QString> reason = files::writeAll(m_file, lines)) {
        fail(*reason);
        return;
    }
    m_whole += lines.size();
}

void LogRecorder::fail(const QString &reason)
{
    m_failure = reason;
    m_pending.clear();
    // A line cut by a full disk would end the file in the middle of a character.
    m_file.resize(m_whole);
    m_file.close();
    addEvent(tr("recording to %1 failed: %2").arg(QDir::toNativeSeparators(path()), m_failure),
             LineLog::Happened::RecordingEnded);
    if (m_starting)
        return;
    Q_EMIT recordingChanged(false, path());
    Q_EMIT failed(m_failure);
}
