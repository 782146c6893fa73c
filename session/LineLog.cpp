#include "session/LineLog.h"

#include "session/PrinterSession.h"

namespace {

constexpr qsizetype kBlockSize = qsizetype(64) * 1024;

} // namespace

LineLog::LineLog(QObject *parent)
    : QObject(parent)
{ }

LineLog::~LineLog() = default;

qint64 LineLog::append(Direction direction, const QByteArray &bytes, const QString &meaning,
                       qint64 atNs, bool pollNoise)
{
    QByteArray text = meaning.toUtf8();
    text.truncate(0xFFFF);
    const qsizetype size = text.size() + bytes.size();
    if (m_blocks.empty() || m_blocks.back().size() + size > kBlockSize) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(qMax(kBlockSize, size));
    }
    QByteArray &block = m_blocks.back();
    Record record;
    record.atNs = atNs;
    record.wallMs = PrinterSession::wallMs(atNs);
    record.block = m_firstBlock + quint32(m_blocks.size() - 1);
    record.offset = quint32(block.size());
    record.byteCount = quint32(bytes.size());
    record.meaningSize = quint16(text.size());
    record.direction = direction;
    record.pollNoise = pollNoise;
    block.append(text).append(bytes);
    m_bytes += size;
    if (m_records.empty())
        m_frontDeltaNs = m_lastAtNs ? atNs - *m_lastAtNs : -1;
    m_records.push_back(record);
    m_lastAtNs = atNs;
    const qint64 droppedBefore = m_dropped;
    while (m_records.size() > 1
           && (qsizetype(m_records.size()) > kMaxEntries || m_bytes > kMaxBytes)) {
        dropFront();
        ++m_dropped;
    }
    if (m_dropped != droppedBefore)
        Q_EMIT droppedChanged(m_dropped);
    const qint64 seq = endSeq() - 1;
    Q_EMIT appended(seq);
    return seq;
}

qint64 LineLog::addEvent(const QString &text, qint64 atNs)
{
    return append(Direction::Event, {}, text, atNs);
}

qint64 LineLog::addEvent(const QString &text)
{
    return addEvent(text, PrinterSession::nowNs());
}

void LineLog::extendLast(const QByteArray &bytes, qint64 atNs)
{
    if (m_records.empty())
        return;
    Record &record = m_records.back();
    m_blocks.back().append(bytes);
    record.byteCount += quint32(bytes.size());
    m_bytes += bytes.size();
    record.atNs = atNs;
    m_lastAtNs = atNs;
    Q_EMIT extended(endSeq() - 1, bytes, atNs);
}

void LineLog::setPollNoise(qint64 seq, bool noise)
{
    if (seq < m_firstSeq || seq >= endSeq())
        return;
    Record &record = m_records[size_t(seq - m_firstSeq)];
    if (record.pollNoise == noise)
        return;
    record.pollNoise = noise;
    Q_EMIT changed(seq);
}

const QByteArray &LineLog::blockOf(const Record &record) const
{
    return m_blocks[record.block - m_firstBlock];
}

LineLog::Entry LineLog::entry(qint64 seq) const
{
    if (seq < m_firstSeq || seq >= endSeq())
        return {};
    const Record &record = m_records[size_t(seq - m_firstSeq)];
    const QByteArray &block = blockOf(record);
    Entry e;
    e.seq = seq;
    e.time = QDateTime::fromMSecsSinceEpoch(record.wallMs);
    e.atNs = record.atNs;
    e.deltaNs = seq == m_firstSeq ? m_frontDeltaNs
                                  : record.atNs - m_records[size_t(seq - m_firstSeq - 1)].atNs;
    e.direction = record.direction;
    e.meaning = QString::fromUtf8(block.constData() + record.offset, record.meaningSize);
    e.bytes = block.mid(record.offset + record.meaningSize, record.byteCount);
    e.pollNoise = record.pollNoise;
    e.writer = m_writer;
    return e;
}

void LineLog::dropFront()
{
    const qint64 droppedAtNs = m_records.front().atNs;
    m_bytes -= m_records.front().meaningSize + qsizetype(m_records.front().byteCount);
    m_records.pop_front();
    ++m_firstSeq;
    m_frontDeltaNs = m_records.front().atNs - droppedAtNs;
    while (m_firstBlock < m_records.front().block) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void LineLog::clear()
{
    m_firstSeq = endSeq();
    m_records.clear();
    m_blocks.clear();
    m_firstBlock = 0;
    m_bytes = 0;
    m_dropped = 0;
    Q_EMIT droppedChanged(0);
}
