/*
 * Turns record entries into tab-separated text: a header line naming the program, device and
 * start, then lines for entries as they come. Both line() overloads and continuation() end in
 * write(), which appends its columns in a fixed order to the caller's buffer. The helpers above it
 * append numbers, escaped values and key=value facts to that same buffer. A Writer holds the start
 * and first sequence number that entries are measured against, and time() keeps the text of the
 * last quarter hour between calls, so it changes the object.
 */
#include "record/Record.h"

#include "printer/Commands.h"
#include "record/RecordFormat.h"

#include <QDateTime>

#include <charconv>

namespace record {

using namespace format;

namespace {

// Bytes that needsEscape() picks become a percent sign and two hex digits, so byte 0x09 would give
// %09. The casts to quint8 matter where char is signed: a byte above 0x7F would otherwise index
// the table with a negative number.
void appendValue(QByteArrayView value, QByteArray *out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : value) {
        if (needsEscape(c)) {
            out->append('%');
            out->append(kHex[quint8(c) >> 4]);
            out->append(kHex[quint8(c) & 0xF]);
        } else {
            out->append(c);
        }
    }
}

void appendNumber(qint64 value, QByteArray *out)
{
    // The longest qint64 takes 20 characters with its sign, so the conversion always fits and its
    // error code needs no check.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out->append(buffer, end - buffer);
}

// Fills from the right and pads with zeros: 7 at width 3 gives 007. The value must not be negative
// and the width at most 8, the size of the buffer; digits beyond the width are dropped.
void appendDigits(int value, int width, QByteArray *out)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        buffer[i] = char('0' + value % 10);
    out->append(buffer, width);
}

// Facts in a column are parted by spaces. A tab at the end of the buffer means the column is still
// empty, so its first fact gets no space.
void key(const char *name, QByteArray *out)
{
    if (!out->endsWith('\t'))
        out->append(' ');
    out->append(name).append('=');
}

// A number from before this record's first entry cannot be looked up in it, so it becomes a dash:
// with firstSeq 100, 99 gives - and 100 gives 100.
void appendRef(qint64 seq, qint64 firstSeq, QByteArray *out)
{
    if (seq < 0 || seq < firstSeq)
        out->append('-');
    else
        appendNumber(seq, out);
}

void appendSaid(const Said &said, qint64 firstSeq, bool ofEvent, QByteArray *out)
{
    if (ofEvent) {
        key("of", out);
        appendRef(said.seq, firstSeq, out);
    }
    key("kind", out);
    out->append(kSentNames[size_t(said.kind)]);
    if (said.kind == Sent::FormatFrame) {
        key("frame", out);
        appendNumber(said.frame, out);
        key("attempt", out);
        appendNumber(said.attempt, out);
    }
}

void appendHex(const QByteArray &bytes, QByteArray *out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // An empty column is written as a dash, never as nothing between two tabs.
    if (bytes.isEmpty()) {
        out->append('-');
        return;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out->append(' ');
        out->append(kHex[quint8(bytes[i]) >> 4]);
        out->append(kHex[quint8(bytes[i]) & 0xF]);
    }
}

} // namespace

QString sentName(Sent kind)
{
    return QString::fromLatin1(kSentNames[size_t(kind)]);
}

QString happenedName(Happened happened)
{
    return QString::fromLatin1(kHappenedNames[size_t(happened)]);
}

Writer::Writer(qint64 startNs, qint64 firstSeq)
    : m_startNs(startNs)
    , m_firstSeq(firstSeq)
{ }

QByteArray Writer::header(const Header &header)
{
    QByteArray out = kMagic.toByteArray();
    appendNumber(kVersion, &out);
    const auto field = [&out](const char *name, const QString &value) {
        out.append('\t').append(name).append('=');
        if (value.isEmpty())
            out.append('-');
        else
            appendValue(value.toUtf8(), &out);
    };
    field("program", header.program);
    field("version", header.version);
    field("writer", header.writer);
    // The start as each entry's time is written: local, with its offset.
    QByteArray start;
    // A temporary Writer will do, as time() reads neither the start nor the first sequence number.
    Writer(0, 0).time(header.start.toMSecsSinceEpoch(), &start);
    field("start", QString::fromLatin1(start));
    field("device", header.device);
    field("baud", header.baud > 0 ? QString::number(header.baud) : QString());
    field("unit", header.unit);
    if (header.followsCut)
        field("follows", QStringLiteral("cut"));
    out.append('\n');
    return out;
}

// Formatting a local time through Qt is costly for each line, so the date, hour, minute and offset
// are kept for the current quarter hour and the rest is added by arithmetic. This counts on the
// offset from UTC holding throughout a quarter.
void Writer::time(qint64 wallMs, QByteArray *out)
{
    // Rounds down for times before 1970 too: -1 falls in quarter -1, not 0. The remainder below is
    // thus never negative, as appendDigits() needs.
    const qint64 quarter = wallMs >= 0 ? wallMs / kQuarterMs : (wallMs + 1) / kQuarterMs - 1;
    if (quarter != m_quarter) {
        m_quarter = quarter;
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(quarter * kQuarterMs);
        const int offset = local.offsetFromUtc();
        m_quarterText = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm")).toLatin1();
        m_offsetText.clear();
        m_offsetText.append(offset < 0 ? '-' : '+');
        appendDigits(qAbs(offset) / 3600, 2, &m_offsetText);
        m_offsetText.append(':');
        appendDigits(qAbs(offset) / 60 % 60, 2, &m_offsetText);
    }
    const qint64 within = wallMs - quarter * kQuarterMs; // under 15 minutes
    // Characters 14 and 15 of the kept text are its minutes. A quarter starting at 21:45 and
    // 130,000 ms into it give minute 47, second 10.
    const int minute
        = (m_quarterText[14] - '0') * 10 + (m_quarterText[15] - '0') + int(within / 60'000);
    if (minute > 59) { // an offset of odd minutes, as some zones had long ago
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallMs);
        out->append(local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toLatin1());
        out->append(m_offsetText);
        return;
    }
    out->append(QByteArrayView(m_quarterText).first(14)); // "2026-12-16T21:"
    appendDigits(minute, 2, out);
    out->append(':');
    appendDigits(int(within / 1000 % 60), 2, out);
    out->append('.');
    appendDigits(int(within % 1000), 3, out);
    out->append(m_offsetText);
}

void Writer::line(const Entry &entry, QByteArray *out)
{
    // An event is told by its text, traffic by its meaning.
    const QString &words = entry.direction == Direction::Event ? entry.text : entry.meaning;
    line(entry, words.toUtf8(), out);
}

void Writer::line(const Entry &entry, QByteArrayView words, QByteArray *out)
{
    write(entry, words, false, out);
}

void Writer::write(const Entry &entry, QByteArrayView words, bool more, QByteArray *out)
{
    // Room for the whole line at once: the columns are appended a few bytes at a time.
    const qsizetype room = 160 + entry.bytes.size() * 7 + words.size();
    // Room is an estimate: three characters a byte for hex and four for the readable form. At
    // least doubling the capacity keeps a buffer that gathers many lines from being reallocated
    // for each one.
    if (out->capacity() - out->size() < room)
        out->reserve(qMax(out->size() + room, out->capacity() * 2));
    time(entry.time.toMSecsSinceEpoch(), out);
    out->append('\t');
    // An entry stamped before the start counts as zero, since appendDigits() cannot take a
    // negative.
    const qint64 sinceNs = qMax<qint64>(0, entry.atNs - m_startNs);
    appendNumber(sinceNs / 1'000'000'000, out);
    out->append('.');
    // Nine decimals go out in two parts because appendDigits() holds eight at most: 1,234,567,890
    // ns becomes 1. then 234567 then 890.
    appendDigits(int(sinceNs % 1'000'000'000 / 1000), 6, out);
    appendDigits(int(sinceNs % 1000), 3, out);
    out->append('\t');
    appendNumber(entry.seq, out);
    out->append('\t');
    // Five fits send and recv with their tab. The event way is one longer, but it always writes a
    // fact, so both comparisons below still come out right.
    const qsizetype factsAt = out->size() + 5; // after the way and its tab
    switch (entry.direction) {
    case Direction::ToPrinter:
        out->append("send\t");
        appendSaid(entry.said, m_firstSeq, false, out);
        if (entry.said.kind == Sent::FormatFrame) {
            key("file", out);
            appendValue(entry.file.toUtf8(), out);
        }
        break;
    case Direction::FromPrinter:
        out->append("recv\t");
        if (more)
            out->append("more");
        appendAnswers(entry.answered, out);
        break;
    case Direction::Event:
        out->append("event\tevent=");
        out->append(kHappenedNames[size_t(entry.happened)]);
        appendEventFacts(entry, out);
        break;
    }
    if (entry.pollNoise) {
        if (out->size() > factsAt)
            out->append(' ');
        out->append("noise");
    }
    if (out->size() == factsAt)
        out->append('-');
    out->append('\t');
    appendHex(entry.bytes, out);
    out->append('\t');
    if (entry.bytes.isEmpty())
        out->append('-');
    else
        printer::appendReadable(entry.bytes, out);
    out->append('\t');
    // Going byte by byte cannot damage a character, as in UTF-8 these three values never occur
    // inside a longer sequence.
    for (const char c : words) // for a person: kept on their line and in their column
        out->append(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    out->append('\n');
}

// Writes two lists of equal length: the nth wait belongs to the nth answer.
void Writer::appendAnswers(const QList<Said> &answered, QByteArray *out) const
{
    if (answered.isEmpty())
        return;
    key("answers", out);
    for (qsizetype i = 0; i < answered.size(); ++i) {
        if (i > 0)
            out->append(',');
        appendRef(answered[i].seq, m_firstSeq, out);
    }
    key("waitUs", out);
    for (qsizetype i = 0; i < answered.size(); ++i) {
        if (i > 0)
            out->append(',');
        const qint64 waitNs = answered[i].waitNs;
        // A negative wait becomes a dash, which keeps the lists aligned. Others are rounded to the
        // nearest microsecond: 1499 ns gives 1, 1500 gives 2.
        if (waitNs < 0)
            out->append('-');
        else
            appendNumber((waitNs + 500) / 1000, out);
    }
}

// Unlike the header, which writes a dash, an event leaves out facts it does not have.
void Writer::appendEventFacts(const Entry &entry, QByteArray *out) const
{
    const auto text = [out](const char *name, const QString &value) {
        if (!value.isEmpty()) {
            key(name, out);
            appendValue(value.toUtf8(), out);
        }
    };
    const auto numeral = [out](const char *name, qint64 value, bool shown) {
        if (shown) {
            key(name, out);
            appendNumber(value, out);
        }
    };
    text("device", entry.device);
    numeral("baud", entry.baud, entry.baud > 0);
    numeral("lookMs", entry.lookMs, entry.lookMs > 0);
    text("file", entry.file);
    // A started download shows its size even when that is zero.
    numeral("size", entry.size, entry.size > 0 || entry.happened == Happened::DownloadStarted);
    text("unit", entry.unit);
    // appendSaid() writes the frame itself where there is one, so the other branch must not add it
    // again.
    if (entry.happened == Happened::Unanswered)
        appendSaid(entry.said, m_firstSeq, true, out);
    else
        numeral("frame", entry.said.frame, entry.said.frame > 0);
}

// Writes further bytes under the same sequence number and wall time, with their own time since the
// start. The answers and the noise mark are cleared so that they are not repeated here.
void Writer::continuation(const Entry &entry, const QByteArray &more, qint64 atNs, QByteArray *out)
{
    Entry rest = entry;
    rest.atNs = atNs;
    rest.bytes = more;
    rest.answered.clear();
    rest.pollNoise = false;
    write(rest, entry.meaning.toUtf8(), true, out);
}

} // namespace record
