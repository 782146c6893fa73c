#include "session/LogFile.h"

#include "printer/Commands.h"

#include <QDir>

namespace logformat {

QString direction(const LineLog::Entry &entry)
{
    switch (entry.direction) {
    case LineLog::Direction::ToPrinter:
        return QStringLiteral("→ printer");
    case LineLog::Direction::FromPrinter:
        return QStringLiteral("← printer");
    case LineLog::Direction::Event:
        break;
    }
    return entry.writer;
}

QString delta(qint64 deltaNs)
{
    if (deltaNs < 0)
        return {};
    return QStringLiteral("+%1 ms").arg(double(deltaNs) / 1e6, 0, 'f', 1);
}

QString line(const LineLog::Entry &entry)
{
    return QStringList{entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                       delta(entry.deltaNs),
                       direction(entry),
                       printer::hexBytes(entry.bytes),
                       printer::readableBytes(entry.bytes),
                       entry.meaning}
        .join(u'\t');
}

bool save(const LineLog &log, QIODevice &device)
{
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        if (device.write((line(log.entry(seq)) + u'\n').toUtf8()) < 0)
            return false;
    return true;
}

} // namespace logformat

LogRecorder::LogRecorder(LineLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    connect(m_log, &LineLog::appended, this, [this](qint64 seq) {
        if (m_file.isOpen())
            write(logformat::line(m_log->entry(seq)));
    });
    // An entry already written stays so: what came on to it is a line of its own.
    connect(m_log, &LineLog::extended, this,
            [this](qint64 seq, const QByteArray &more, qint64 atNs) {
                if (!m_file.isOpen())
                    return;
                LineLog::Entry entry = m_log->entry(seq);
                entry.deltaNs = -1;
                entry.atNs = atNs;
                entry.bytes = more;
                entry.meaning += tr(", continued");
                write(logformat::line(entry));
            });
}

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
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_whole = m_file.size();
    // A file that takes not even the first line is the caller's to report, as one not opened.
    m_starting = true;
    m_log->addEvent(tr("recording to %1 started").arg(QDir::toNativeSeparators(path)),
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
    m_log->addEvent(tr("recording to %1 ended").arg(QDir::toNativeSeparators(path())),
                    LineLog::Happened::RecordingEnded);
    if (!m_file.isOpen())
        return; // its last line failed, and said so
    if (!m_file.flush()) {
        fail();
        return;
    }
    m_file.close();
    Q_EMIT recordingChanged(false, path());
}

void LogRecorder::write(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (m_file.write(bytes) != bytes.size()) {
        fail();
        return;
    }
    m_whole += bytes.size();
}

void LogRecorder::fail()
{
    m_failure = m_file.errorString();
    // A line cut by a full disk would end the file in the middle of a character.
    m_file.resize(m_whole);
    m_file.close();
    m_log->addEvent(
        tr("recording to %1 failed: %2").arg(QDir::toNativeSeparators(path()), m_failure),
        LineLog::Happened::RecordingEnded);
    if (m_starting)
        return;
    Q_EMIT recordingChanged(false, path());
    Q_EMIT failed(m_failure);
}
