/*
 * Keeps a log of what went over the line, and of events, in little memory: a small fixed record
 * for each entry, and its packed facts followed by its raw bytes in shared blocks. Sent messages,
 * arrivals and events, live or read from a recorded file, are packed by their own methods and all
 * end in append(), which numbers them and drops the oldest past the bounds. Reading goes the other
 * way: facts() finds the record by its number and unpacks it, and entry() adds the meaning in
 * words. Each pack function and its unpack counterpart must change together, as nothing in the
 * stored bytes describes their layout.
 */
#include "session/LineLog.h"

#include "clock/SteadyClock.h"

#include "record/Record.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

constexpr qsizetype kBlockSize = qsizetype(64) * 1024;

// A message as an entry's facts keep it.
struct PackedSaid
{
    quint8 kind = 0;
    quint8 attempt = 0; // up to 255
    quint16 file = 0;
    qint32 frame = 0;
    // Kept as a distance because that takes four bytes where a full entry number takes eight.
    quint32 back = 0; // entries back to the one that wrote it; 0: not known
};
// The struct is copied byte for byte, so the fields are ordered to leave no padding: 1 + 1 + 2 + 4
// + 4.
static_assert(sizeof(PackedSaid) == 12);

// What one byte of an answer answered: a log of polls is mostly these.
struct PackedAnswer
{
    PackedSaid said;
    // The printer's time in µs, up to 71 minutes (longer ones read as that); kUnknown: not known.
    quint32 waitUs = kUnknown;
    static constexpr quint32 kUnknown = 0xFFFFFFFF;
};
static_assert(sizeof(PackedAnswer) == 16);

// Entry 10 pointing at entry 7 gives 3. An unknown target (-1), one not before seq, or a distance
// too big for 32 bits gives 0.
quint32 backTo(qint64 target, qint64 seq)
{
    const qint64 back = target >= 0 ? seq - target : 0;
    return back > 0 && back <= 0xFFFFFFFF ? quint32(back) : 0;
}

PackedSaid pack(const LineLog::Said &said, quint16 file, qint64 seq)
{
    PackedSaid packed;
    packed.kind = quint8(said.kind);
    packed.attempt = quint8(qMin(said.attempt, 255));
    packed.file = file;
    packed.frame = qint32(said.frame);
    packed.back = backTo(said.seq, seq);
    return packed;
}

PackedAnswer packAnswer(const LineLog::Said &said, qint64 seq)
{
    PackedAnswer packed;
    packed.said = pack(said, 0, seq);
    // Rounded to the nearest µs: 1 499 ns gives 1 and 1 500 gives 2. The cap stays one below
    // kUnknown, so that a very long wait is not read back as an unknown one.
    if (said.waitNs >= 0)
        packed.waitUs
            = quint32(qMin<qint64>((said.waitNs + 500) / 1000, PackedAnswer::kUnknown - 1));
    return packed;
}

// The view owns nothing: what it points at must live until append() has copied it.
template<typename Packed> QByteArrayView viewOf(const Packed *packed, qsizetype count = 1)
{
    return {reinterpret_cast<const char *>(packed), count * qsizetype(sizeof(Packed))};
}

// Copied out rather than cast, since facts start at any offset in a block and may not be aligned
// for the type.
template<typename Packed> Packed unpack(const char *at)
{
    Packed packed;
    std::memcpy(&packed, at, sizeof packed);
    return packed;
}

// Needs the number of the entry the facts belong to: a distance of 3 in entry 10 gives entry 7
// again. That entry may have been dropped since.
LineLog::Said saidOf(const PackedSaid &packed, qint64 seq)
{
    return {LineLog::Sent(packed.kind), packed.frame, packed.attempt,
            packed.back > 0 ? seq - qint64(packed.back) : -1};
}

LineLog::Said answerOf(const PackedAnswer &packed, qint64 seq)
{
    LineLog::Said said = saidOf(packed.said, seq);
    said.waitNs = packed.waitUs == PackedAnswer::kUnknown ? -1 : qint64(packed.waitUs) * 1000;
    return said;
}

// An event's facts: what it was, its numbers, then its texts, each with its length.
struct PackedEvent
{
    PackedSaid said;
    qint64 size = 0;
    qint32 baud = 0;
    qint32 lookMs = 0;
    quint8 happened = 0;
};

QByteArray packEvent(const LineLog::Entry &event, qint64 seq)
{
    PackedEvent packed;
    packed.said = pack(event.said, 0, seq);
    packed.size = event.size;
    packed.baud = event.baud;
    packed.lookMs = event.lookMs;
    packed.happened = quint8(event.happened);
    QByteArray facts = viewOf(&packed).toByteArray();
    for (const QString *text : {&event.device, &event.file, &event.unit, &event.text}) {
        // The cut keeps all facts within the 16 bits of factSize: four texts of at most 16 368
        // bytes, each with a 2-byte length, make 65 480, which leaves 55 for the fixed part.
        const QByteArray utf8 = text->toUtf8().left(0x3FF0);
        const auto length = quint16(utf8.size());
        facts.append(viewOf(&length)).append(utf8);
    }
    return facts;
}

// Walks the texts in the order packEvent() wrote them; each length tells where the next one
// starts.
void unpackEvent(const char *at, qint64 seq, LineLog::Entry *event)
{
    const auto packed = unpack<PackedEvent>(at);
    event->said = saidOf(packed.said, seq);
    event->size = packed.size;
    event->baud = packed.baud;
    event->lookMs = packed.lookMs;
    event->happened = LineLog::Happened(packed.happened);
    at += sizeof packed;
    for (QString *text : {&event->device, &event->file, &event->unit, &event->text}) {
        quint16 length = 0;
        std::memcpy(&length, at, sizeof length);
        *text = QString::fromUtf8(at + sizeof length, length);
        at += sizeof length + length;
    }
}

} // namespace

LineLog::LineLog(QObject *parent)
    : QObject(parent)
{ }

LineLog::~LineLog() = default;

qint64 LineLog::appendSent(const QByteArray &bytes, const Said &said, const QString &file,
                           qint64 atNs, bool pollNoise)
{
    return appendSent(bytes, said, file, atNs, steady::wallMs(atNs), pollNoise);
}

qint64 LineLog::appendSent(const QByteArray &bytes, const Said &said, const QString &file,
                           qint64 atNs, qint64 wallMs, bool pollNoise)
{
    // With -1 as the entry's number the distance always comes out 0: a sent message is its own
    // writer, and facts() fills in its number.
    const PackedSaid packed = pack(said, fileNumber(file), -1);
    return append(Direction::ToPrinter, viewOf(&packed), bytes, atNs, wallMs, pollNoise);
}

qint64 LineLog::appendArrival(const QByteArray &bytes, std::span<const Said> answered, qint64 atNs,
                              bool pollNoise)
{
    return appendArrival(bytes, answered, atNs, steady::wallMs(atNs), pollNoise);
}

qint64 LineLog::appendArrival(const QByteArray &bytes, std::span<const Said> answered, qint64 atNs,
                              qint64 wallMs, bool pollNoise)
{
    QVarLengthArray<PackedAnswer, 4> packed;
    // endSeq() is the number append() is about to give this entry, so the distances count from
    // there. Nothing may be appended in between.
    for (const Said &said : answered)
        packed.append(packAnswer(said, endSeq()));
    return append(Direction::FromPrinter, viewOf(packed.constData(), packed.size()), bytes, atNs,
                  wallMs, pollNoise);
}

qint64 LineLog::addEvent(const Entry &event, qint64 atNs)
{
    return addEvent(event, atNs, steady::wallMs(atNs));
}

qint64 LineLog::addEvent(const Entry &event, qint64 atNs, qint64 wallMs)
{
    // Done before append(), whose signal may lead a listener to look at the log at once. Events
    // read from a record come through here too and set the port as live ones do.
    switch (event.happened) {
    case Happened::Connected:
        m_device = event.device;
        m_baud = event.baud;
        break;
    case Happened::Disconnected:
    case Happened::PortLost:
    case Happened::ConnectFailed:
        m_device.clear();
        m_baud = 0;
        break;
    default:
        break;
    }
    return append(Direction::Event, packEvent(event, endSeq()), {}, atNs, wallMs, false);
}

bool LineLog::readRecord(const QString &path, QString *error)
{
    // Taken before the first entry is added: the record's own numbers are shifted by it to fit
    // behind what the log holds already.
    const qint64 base = endSeq();
    return record::read(
        path, [this, base](const Entry &entry) { appendRead(entry, base); }, error, &m_cutShort);
}

void LineLog::appendRead(const Entry &entry, qint64 base)
{
    // Shown in the local time of whoever reads it, as a live entry is.
    const qint64 wallMs = entry.time.toMSecsSinceEpoch();
    // With 100 entries numbered before the read, a reference to entry 4 of the record becomes 104;
    // -1, not known, stays as it is.
    const auto here = [base](Said said) {
        if (said.seq >= 0)
            said.seq += base;
        return said;
    };
    m_writer = entry.writer;
    switch (entry.direction) {
    case Direction::ToPrinter:
        // The message's own number needs no shift here, as appendSent() does not store it.
        appendSent(entry.bytes, entry.said, entry.file, entry.atNs, wallMs, entry.pollNoise);
        break;
    case Direction::FromPrinter: {
        QVarLengthArray<Said, 4> answered;
        for (const Said &said : entry.answered)
            answered.append(here(said));
        appendArrival(entry.bytes, answered, entry.atNs, wallMs, entry.pollNoise);
        break;
    }
    case Direction::Event: {
        Entry event = entry;
        event.said = here(entry.said);
        addEvent(event, entry.atNs, wallMs);
        break;
    }
    }
}

qint64 LineLog::addEvent(const QString &text, Happened happened)
{
    Entry event;
    event.happened = happened;
    event.text = text;
    return addEvent(event, steady::nowNs());
}

void LineLog::setUnit(const QString &unit)
{
    m_unit = unit;
    Entry event;
    event.happened = Happened::Unit;
    event.unit = unit;
    event.text = tr("unit under test: %1").arg(unit);
    addEvent(event, steady::nowNs());
}

// Gives the name's place in m_files, so that entries hold two bytes instead of a string. Place 0
// means no file and must always exist, as back() needs a list that is not empty.
quint16 LineLog::fileNumber(const QString &file)
{
    if (file.isEmpty())
        return 0;
    // The frames of one download name the same file again and again, so the last name is tried
    // before the whole list is searched.
    if (m_files.back() == file)
        return quint16(m_files.size() - 1);
    const qsizetype known = m_files.indexOf(file);
    if (known > 0)
        return quint16(known);
    if (m_files.size() > 0xFFFF)
        m_files.resize(1); // a session that downloads 65 535 different files starts again
    m_files.append(file);
    return quint16(m_files.size() - 1);
}

qint64 LineLog::append(Direction direction, QByteArrayView facts, const QByteArray &bytes,
                       qint64 atNs, qint64 wallMs, bool pollNoise)
{
    const qsizetype size = facts.size() + bytes.size();
    // An entry is never split over two blocks: with 65 000 bytes used, one of 600 would pass 65
    // 536 and starts a new block. One bigger than a block gets a block of its own size.
    if (m_blocks.empty() || m_blocks.back().size() + size > kBlockSize) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(qMax(kBlockSize, size));
    }
    QByteArray &block = m_blocks.back();
    Record record;
    record.atNs = atNs;
    record.wallMs = wallMs;
    // Counted from the first block since the last clear(), not from the front of the deque, so it
    // stays right when blocks are dropped.
    record.block = m_firstBlock + quint32(m_blocks.size() - 1);
    record.offset = quint32(block.size());
    record.byteCount = quint32(bytes.size());
    record.factSize = quint16(facts.size());
    record.direction = direction;
    record.pollNoise = pollNoise;
    block.append(facts).append(bytes);
    m_bytes += size;
    // The first entry of the log, or the first after Clear: since nothing the log shows.
    if (m_records.empty())
        m_frontDeltaNs = -1;
    m_records.push_back(record);
    m_lastAtNs = atNs;
    const qint64 droppedBefore = m_dropped;
    // The newest entry stays however large it is, and dropFront() needs one left behind the one it
    // removes.
    while (m_records.size() > 1
           && (qsizetype(m_records.size()) > kMaxEntries || m_bytes > kMaxBytes)) {
        dropFront();
        ++m_dropped;
    }
    if (m_dropped != droppedBefore)
        Q_EMIT droppedChanged(m_dropped);
    // Dropping does not change this number: each drop moves the first number up by one and takes
    // one record away.
    const qint64 seq = endSeq() - 1;
    Q_EMIT appended(seq);
    return seq;
}

// Works only on the last entry, whose bytes end the last block, so more can be added in place. The
// entry takes the time of the latest bytes but keeps its first wall time. The bounds are not
// applied until the next append().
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

// An entry already dropped is ignored, and listeners hear only of a real change.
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
    Entry e = facts(seq);
    // The meaning is worked out at each reading and takes no room in the log; a number the log
    // does not hold gets none.
    if (e.seq >= 0)
        e.meaning = lineMeaning(e, factsOf());
    return e;
}

LineLog::Entry LineLog::facts(qint64 seq) const
{
    if (seq < m_firstSeq || seq >= endSeq())
        return {};
    const Record &record = m_records[size_t(seq - m_firstSeq)];
    const QByteArray &block = blockOf(record);
    Entry e;
    e.seq = seq;
    // In UTC: a local time would look up the zone for every entry, and only a view shows it.
    e.time = QDateTime::fromMSecsSinceEpoch(record.wallMs, Qt::UTC);
    e.atNs = record.atNs;
    // The front entry has no record before it, so its gap was saved when its predecessor was
    // dropped; -1 when there was none.
    e.deltaNs = seq == m_firstSeq ? m_frontDeltaNs
                                  : record.atNs - m_records[size_t(seq - m_firstSeq - 1)].atNs;
    e.direction = record.direction;
    const char *facts = block.constData() + record.offset;
    switch (record.direction) {
    case Direction::ToPrinter: {
        const auto packed = unpack<PackedSaid>(facts);
        e.said = saidOf(packed, seq);
        e.said.seq = seq;
        e.file = m_files.value(packed.file);
        break;
    }
    case Direction::FromPrinter:
        // The count of answers is not stored but follows from the size: 32 bytes of facts are two
        // answers.
        for (quint16 at = 0; at + sizeof(PackedAnswer) <= record.factSize;
             at += sizeof(PackedAnswer))
            e.answered.append(answerOf(unpack<PackedAnswer>(facts + at), seq));
        break;
    case Direction::Event:
        unpackEvent(facts, seq, &e);
        break;
    }
    // The entry gets bytes of its own, which stay valid after the block is dropped.
    e.bytes = block.mid(record.offset + record.factSize, record.byteCount);
    e.pollNoise = record.pollNoise;
    e.writer = m_writer;
    return e;
}

// Needs at least two records, since it reads the new front after the pop.
void LineLog::dropFront()
{
    const qint64 droppedAtNs = m_records.front().atNs;
    m_bytes -= m_records.front().factSize + qsizetype(m_records.front().byteCount);
    m_records.pop_front();
    ++m_firstSeq;
    m_frontDeltaNs = m_records.front().atNs - droppedAtNs;
    // A block goes only when no entry left starts in it, so memory is given back a block at a
    // time.
    while (m_firstBlock < m_records.front().block) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void LineLog::clear()
{
    // Numbers go on after a clear and are not used again, so an old number finds nothing rather
    // than another entry. Must come before the records are cleared, as endSeq() counts them.
    m_firstSeq = endSeq();
    m_records.clear();
    m_blocks.clear();
    m_firstBlock = 0;
    m_bytes = 0;
    m_dropped = 0;
    Q_EMIT droppedChanged(0);
}
