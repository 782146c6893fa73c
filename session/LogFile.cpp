#include "session/LogFile.h"

#include "printer/Commands.h"

#include <QDir>
#include <QTimer>

namespace logformat {

QString direction(LineLog::Direction direction)
{
    switch (direction) {
    case LineLog::Direction::ToPrinter:
        return QStringLiteral("→ printer");
    case LineLog::Direction::FromPrinter:
        return QStringLiteral("← printer");
    case LineLog::Direction::Event:
        break;
    }
    return QStringLiteral("tester");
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
                       direction(entry.direction),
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
    , m_flush(new QTimer(this))
{
    m_flush->setInterval(1000);
    connect(m_flush, &QTimer::timeout, this, [this] {
        if (m_file.isOpen() && !m_file.flush())
            fail();
    });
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
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_flush->start();
    m_log->addEvent(tr("recording to %1 started").arg(QDir::toNativeSeparators(path)));
    if (m_file.isOpen())
        Q_EMIT recordingChanged(true, path);
    return m_file.isOpen();
}

void LogRecorder::stop()
{
    if (!m_file.isOpen())
        return;
    m_log->addEvent(tr("recording to %1 ended").arg(QDir::toNativeSeparators(path())));
    m_flush->stop();
    m_file.flush();
    m_file.close();
    Q_EMIT recordingChanged(false, path());
}

void LogRecorder::write(const QString &line)
{
    if (m_file.write((line + u'\n').toUtf8()) < 0)
        fail();
}

void LogRecorder::fail()
{
    const QString reason = m_file.errorString();
    m_flush->stop();
    m_file.close();
    Q_EMIT recordingChanged(false, path());
    Q_EMIT failed(reason);
}
