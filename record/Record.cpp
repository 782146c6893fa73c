/*
 * Writes the line's record as tab-separated text and reads it back into entries. Writer puts out a
 * header and then a line per entry: time, seconds, number, way, facts, hex, readable bytes and
 * words. Reader takes lines in the same order and keeps state between them: the header, the last
 * number and the messages that answers refer to. Facts come back from their own columns; the
 * readable bytes are not read, and the words are kept as text. The read() functions feed a whole
 * device or file through one Reader and stop at the first error.
 */
#include "record/Record.h"

#include "printer/Commands.h"

#include <QFile>
#include <QTimeZone>
#include <QVarLengthArray>

#include <array>
#include <charconv>
#include <climits>
#include <limits>

namespace record {

namespace {

constexpr QByteArrayView kMagic = "# labeller-record ";
constexpr qint64 kQuarterMs = qint64(15) * 60 * 1000;
// Ten years of seconds: any offset beyond is damage, not a record.
constexpr qint64 kMaxOffsetNs = qint64(10) * 366 * 24 * 3600 * 1'000'000'000;

// The index of a name is the value of its enumerator, both when writing and in byName(), so the
// order must follow Sent. These words are what a record file holds: renaming one makes files
// already written unreadable. The same goes for kHappenedNames, where some words differ from the
// enumerator, such as "question" for FrameTimedOut.
constexpr std::array<const char *, 6> kSentNames{"status",  "print-single", "auto-print",
                                                 "setting", "frame",        "raw"};
constexpr std::array<const char *, 15> kHappenedNames{"note",
                                                      "connected",
                                                      "connect-failed",
                                                      "disconnected",
                                                      "lost",
                                                      "offline",
                                                      "download-started",
                                                      "question",
                                                      "question-answered",
                                                      "question-withdrawn",
                                                      "download-ended",
                                                      "recording-started",
                                                      "recording-ended",
                                                      "unit",
                                                      "unanswered"};
static_assert(kSentNames.size() == size_t(Sent::Raw) + 1);
static_assert(kHappenedNames.size() == size_t(Happened::Unanswered) + 1);

template<typename Enum, size_t N>
std::optional<Enum> byName(const std::array<const char *, N> &names, QByteArrayView name)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return Enum(i);
    return std::nullopt;
}

// Values are written as they are but for what would split a line, a column or a token.
bool needsEscape(char c)
{
    return quint8(c) <= 0x20 || c == 0x7F || c == '%' || c == ',' || c == '=';
}

// Works on UTF-8 bytes: bytes from 0x80 up pass as they are, and an escaped one becomes '%' and
// two hex digits. "a b" is written "a%20b" and "5%" as "5%25", which unescape() turns back.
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
    // The longest qint64 takes 20 characters with its sign, so to_chars() cannot run out of room
    // and its error code needs no test.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out->append(buffer, end - buffer);
}

// Fills from the right, so leading places become '0' and digits beyond width are dropped: 7 in
// width 3 is "007". The value must not be negative and width must be at most the 8 characters of
// the buffer.
void appendDigits(int value, int width, QByteArray *out)
{
    char buffer[8];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        buffer[i] = char('0' + value % 10);
    out->append(buffer, width);
}

// A tab at the end of out means the column has just begun and needs no space. Facts::parse()
// refuses an empty token, so the separator must be exactly one space.
void key(const char *name, QByteArray *out)
{
    if (!out->endsWith('\t'))
        out->append(' ');
    out->append(name).append('=');
}

// A message with a number below firstSeq was written before this record began, so a reader could
// not find it. With firstSeq 100, entry 99 is written as "-" and entry 100 as "100".
void appendRef(qint64 seq, qint64 firstSeq, QByteArray *out)
{
    if (seq < 0 || seq < firstSeq)
        out->append('-');
    else
        appendNumber(seq, out);
}

// A sent line is itself the message, so it needs no reference; an event about a message names it
// with of=. Frame and attempt are written for format frames alone, and Reader insists on both
// there.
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

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm): a record holds a line
// for every poll, and QDateTime's own parsing would cost more than the rest of a line.
qint64 daysFromCivil(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969: era 4, year of era 369, day of year 306, day of era 135080. Then 4 * 146097 + 135080 -
    // 719468 is 0, the epoch.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A run of decimal digits as a number; nothing for anything else (a sign, a space, nothing).
std::optional<qint64> number(QByteArrayView text)
{
    // Eighteen digits stay below the largest qint64, so the loop cannot overflow and needs no test
    // at each step.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint64> digits(QByteArrayView text, qsizetype at, qsizetype length)
{
    return number(text.sliced(at, length));
}

// "2026-12-16T21:54:46.123+01:00" (or "…Z" for UTC): the instant and the offset it was written
// with.
std::optional<QDateTime> timeOf(QByteArrayView text)
{
    QByteArray utc;
    // The 'Z' form is rewritten with "+00:00" to reach the 29 characters that the checks below
    // expect. utc is declared outside the block because text goes on pointing into it.
    if (text.size() == 24 && text.back() == 'Z') {
        utc = text.first(23).toByteArray() + "+00:00";
        text = utc;
    }
    // The length comes first: the fixed positions here, and those digits() slices further down,
    // are in bounds only for 29 characters.
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-')
        || text[26] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2), milli = digits(text, 20, 3);
    const auto offHour = digits(text, 24, 2), offMinute = digits(text, 27, 2);
    // The order of the tests matters: the parts are known to be present before they are used, and
    // the month is in range before QDate is asked for its length. That last step refuses 29
    // February in a common year.
    if (!year || !month || !day || !hour || !minute || !second || !milli || !offHour || !offMinute
        || *year < 1970 || *month < 1 || *month > 12 || *day < 1
        || *day > QDate(int(*year), int(*month), 1).daysInMonth() || *hour > 23 || *minute > 59
        || *second > 59 || *offHour > 14 || *offMinute > 59)
        return std::nullopt;
    const int offset = (text[23] == '-' ? -1 : 1) * int(*offHour * 3600 + *offMinute * 60);
    // The hour test alone would let 14:01 to 14:59 through; this one stops at 14:00 exactly.
    if (qAbs(offset) > 14 * 3600) // no zone is further from UTC
        return std::nullopt;
    // The digits are taken as if they were UTC and the offset is subtracted afterwards:
    // 21:54:46.123+01:00 is the instant 20:54:46.123 UTC. The result keeps the offset, so it still
    // shows the time as written.
    const qint64 localMs = daysFromCivil(int(*year), int(*month), int(*day)) * 86'400'000
        + *hour * 3'600'000 + *minute * 60'000 + *second * 1000 + *milli;
    return QDateTime::fromMSecsSinceEpoch(localMs - qint64(offset) * 1000, Qt::OffsetFromUTC,
                                          offset);
}

// "12.345678901": seconds with nine decimals.
std::optional<qint64> offsetNs(QByteArrayView text)
{
    const qsizetype dot = text.indexOf('.');
    // Ten characters from the dot on are the dot and nine decimals, so the second part is
    // nanoseconds with no scaling. A dot in front, as in ".5", has no whole seconds and is
    // refused.
    if (dot <= 0 || text.size() - dot != 10)
        return std::nullopt;
    const auto whole = number(text.first(dot));
    const auto part = number(text.sliced(dot + 1));
    if (!whole || !part || *whole > kMaxOffsetNs / 1'000'000'000)
        return std::nullopt;
    return *whole * 1'000'000'000 + *part;
}

// A character that appendValue() would have escaped is refused when it stands plain, so damage
// such as a stray comma is noticed rather than taken into the value. An empty value is valid and
// gives empty bytes.
std::optional<QByteArray> unescape(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '%') {
            if (needsEscape(c))
                return std::nullopt;
            out.append(c);
            continue;
        }
        bool ok = false;
        const int byte = i + 2 < value.size() ? value.sliced(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok || value[i + 1] == '+' || value[i + 1] == '-')
            return std::nullopt;
        out.append(char(byte));
        i += 2;
    }
    return out;
}

std::optional<QString> textOf(QByteArrayView value)
{
    const auto bytes = unescape(value);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// "02 0F 53": pairs of hex digits, one space between; "-" for none.
std::optional<QByteArray> bytesOf(QByteArrayView text)
{
    if (text == "-")
        return QByteArray();
    // n bytes take 3n - 1 characters, which leaves 2 when divided by 3: "02 0F 53" has 8. Empty
    // text fails here, as no bytes are written "-". With this length, text[i + 1] is in bounds for
    // each step of 3.
    if (text.size() % 3 != 2)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve((text.size() + 1) / 3);
    const auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
                                    : -1;
    };
    for (qsizetype i = 0; i < text.size(); i += 3) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0 || (i + 2 < text.size() && text[i + 2] != ' '))
            return std::nullopt;
        bytes.append(char(high << 4 | low));
    }
    return bytes;
}

// The facts column as key=value tokens (a token without '=' is a flag); each key once.
struct Facts
{
    // The tokens are views into the line being read, so a Facts must not outlive it. The 8 is room
    // held inline; parse() lets the list grow to 16 tokens.
    QVarLengthArray<std::pair<QByteArrayView, QByteArrayView>, 8> tokens;

    bool parse(QByteArrayView column)
    {
        if (column == "-")
            return true;
        // from may equal the column's size, so a trailing space yields one more, empty token and
        // is refused, like a leading or doubled space. An empty column fails in the same way,
        // which is why "no facts" has to be written "-".
        for (qsizetype from = 0; from <= column.size();) {
            qsizetype to = column.indexOf(' ', from);
            if (to < 0)
                to = column.size();
            const QByteArrayView token = column.sliced(from, to - from);
            if (token.isEmpty() || tokens.size() == 16)
                return false;
            const qsizetype equals = token.indexOf('=');
            const QByteArrayView name = equals < 0 ? token : token.first(equals);
            if (name.isEmpty() || has(name))
                return false;
            tokens.append({name, equals < 0 ? QByteArrayView() : token.sliced(equals + 1)});
            from = to + 1;
        }
        return true;
    }
    bool has(QByteArrayView name) const
    {
        for (const auto &[n, v] : tokens)
            if (n == name)
                return true;
        return false;
    }
    QByteArrayView value(QByteArrayView name) const
    {
        for (const auto &[n, v] : tokens)
            if (n == name)
                return v;
        // An absent name gives an empty view, the same as a flag or "name=". Where the difference
        // matters, has() must be asked.
        return {};
    }
};

// The parts of text between separators, empty ones too.
QList<QByteArrayView> split(QByteArrayView text, char separator)
{
    // The result has at least one part, since empty text gives one empty part; readHeader() relies
    // on this when it takes front(). The parts point into text and copy nothing.
    QList<QByteArrayView> parts;
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype to = text.indexOf(separator, from);
        if (to < 0)
            to = text.size();
        parts.append(text.sliced(from, to - from));
        from = to + 1;
    }
    return parts;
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

// An empty value is written as "-", which readHeader() turns back into an empty string. The values
// are escaped, so a tab or line break in a device or unit name cannot split the header line.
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
    // A temporary Writer is enough, as time() uses neither the start nor the first number. The
    // text it makes holds no character that appendValue() would escape.
    Writer(0, 0).time(header.start.toMSecsSinceEpoch(), &start);
    field("start", QString::fromLatin1(start));
    field("device", header.device);
    field("baud", header.baud > 0 ? QString::number(header.baud) : QString());
    field("unit", header.unit);
    out.append('\n');
    return out;
}

// Converting to local time is done once per quarter of an hour and its text kept; the rest is
// plain arithmetic. 21:54:46.123 lies in the quarter from 21:45, with 586123 ms within it: 9
// minutes, 46 seconds, 123 ms, so the minute is 45 + 9. The offset found at the quarter's start
// serves for the whole quarter.
void Writer::time(qint64 wallMs, QByteArray *out)
{
    // Rounds down for times before 1970 as well, where plain division would round towards zero: -1
    // ms belongs to quarter -1, not 0. That keeps `within` from being negative, as appendDigits()
    // needs.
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
    const int minute
        = (m_quarterText[14] - '0') * 10 + (m_quarterText[15] - '0') + int(within / 60'000);
    // With such an offset a quarter can begin at, say, minute 50, and 50 + 14 would be no minute.
    // The hour, and perhaps the date, would have to change too, so the whole time is converted
    // here.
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
    // An event's words are in text, those of other entries in meaning. Reader sets both from the
    // same column for an event.
    const QString &words = entry.direction == Direction::Event ? entry.text : entry.meaning;
    line(entry, words.toUtf8(), out);
}

void Writer::line(const Entry &entry, QByteArrayView words, QByteArray *out)
{
    write(entry, words, false, out);
}

// Appends one complete line and leaves what out already holds alone, so several entries can gather
// in one buffer. The order of the columns is the one Reader::read() indexes, and a change to
// either must be made in both. `more` marks the rest of an answer whose first bytes are already
// written.
void Writer::write(const Entry &entry, QByteArrayView words, bool more, QByteArray *out)
{
    // Room for the whole line at once: the columns are appended a few bytes at a time.
    const qsizetype room = 160 + entry.bytes.size() * 7 + words.size();
    // Growing to at least twice the capacity keeps a buffer that collects many lines from being
    // moved for each of them.
    if (out->capacity() - out->size() < room)
        out->reserve(qMax(out->size() + room, out->capacity() * 2));
    time(entry.time.toMSecsSinceEpoch(), out);
    out->append('\t');
    // An entry timed before the start counts as 0, because the column has no sign. The nine
    // decimals are written in two parts, as appendDigits() takes at most 8: for 12345678901 ns
    // they are 345678 and 901, giving "12.345678901".
    const qint64 sinceNs = qMax<qint64>(0, entry.atNs - m_startNs);
    appendNumber(sinceNs / 1'000'000'000, out);
    out->append('.');
    appendDigits(int(sinceNs % 1'000'000'000 / 1000), 6, out);
    appendDigits(int(sinceNs % 1000), 3, out);
    out->append('\t');
    appendNumber(entry.seq, out);
    out->append('\t');
    // The 5 is the length of "send\t" and "recv\t". "event\t" is one longer, which does no harm:
    // event= follows at once, so the column is past this point and not empty.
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
        // answers= and waitUs= are parallel lists in the order of the bytes: the second number in
        // each belongs to the second byte. Bytes beyond the lists answered nothing. With no
        // answers neither key is written.
        if (!entry.answered.isEmpty()) {
            key("answers", out);
            for (qsizetype i = 0; i < entry.answered.size(); ++i) {
                if (i > 0)
                    out->append(',');
                appendRef(entry.answered[i].seq, m_firstSeq, out);
            }
            key("waitUs", out);
            for (qsizetype i = 0; i < entry.answered.size(); ++i) {
                if (i > 0)
                    out->append(',');
                // Rounded to the nearest microsecond: 1499 ns is written as 1 and 1500 ns as 2. An
                // unknown wait is "-", so that it differs from a wait of 0.
                const qint64 waitNs = entry.answered[i].waitNs;
                if (waitNs < 0)
                    out->append('-');
                else
                    appendNumber((waitNs + 500) / 1000, out);
            }
        }
        break;
    case Direction::Event:
        out->append("event\tevent=");
        out->append(kHappenedNames[size_t(entry.happened)]);
        if (!entry.device.isEmpty()) {
            key("device", out);
            appendValue(entry.device.toUtf8(), out);
        }
        if (entry.baud > 0) {
            key("baud", out);
            appendNumber(entry.baud, out);
        }
        if (entry.lookMs > 0) {
            key("lookMs", out);
            appendNumber(entry.lookMs, out);
        }
        if (!entry.file.isEmpty()) {
            key("file", out);
            appendValue(entry.file.toUtf8(), out);
        }
        // A download of an empty file still states size=0; for other events a size of 0 means
        // there is none to give.
        if (entry.size > 0 || entry.happened == Happened::DownloadStarted) {
            key("size", out);
            appendNumber(entry.size, out);
        }
        if (!entry.unit.isEmpty()) {
            key("unit", out);
            appendValue(entry.unit.toUtf8(), out);
        }
        // appendSaid() writes frame= itself for a format frame. Writing it in both places would
        // repeat the key, and Facts::parse() refuses a repeated one.
        if (entry.happened == Happened::Unanswered) {
            appendSaid(entry.said, m_firstSeq, true, out);
        } else if (entry.said.frame > 0) {
            key("frame", out);
            appendNumber(entry.said.frame, out);
        }
        break;
    }
    if (entry.pollNoise) {
        if (out->size() > factsAt)
            out->append(' ');
        out->append("noise");
    }
    // An answer with no references, no "more" and no noise flag has written nothing, and the
    // reader would refuse an empty column.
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
    for (const char c : words) // for a person: kept on their line and in their column
        out->append(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    out->append('\n');
}

// Bytes that arrived after their entry was written go out as a line of their own under the same
// number, with their own steady time but the entry's wall time. The answers are cleared because
// the first line gave them, and a message may be answered once. Only the "recv" branch writes
// "more", which is what lets Reader accept a repeated number, so entry must be an answer.
void Writer::continuation(const Entry &entry, const QByteArray &more, qint64 atNs, QByteArray *out)
{
    Entry rest = entry;
    rest.atNs = atNs;
    rest.bytes = more;
    rest.answered.clear();
    rest.pollNoise = false;
    write(rest, entry.meaning.toUtf8(), true, out);
}

// The caller has checked that the line starts with kMagic. As that holds no tab, it lies whole in
// the first field and slicing it off is in bounds. On success the header replaces the one before
// and what was remembered of the earlier record is dropped.
bool Reader::readHeader(QByteArrayView line, QString *error)
{
    const QList<QByteArrayView> fields = split(line, '\t');
    const auto version = number(fields.front().sliced(kMagic.size()));
    if (!version || *version != kVersion) {
        *error = QStringLiteral("expected a record of version %1 (\"# labeller-record %1\"), "
                                "found \"%2\"")
                     .arg(kVersion)
                     .arg(QString::fromUtf8(fields.front()));
        return false;
    }
    Header header;
    std::optional<QDateTime> start;
    // Names that are not known are passed over, though their values must still unescape. A name
    // given twice keeps its last value, and a baud that is no number, "-" included, becomes 0.
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf('=');
        const QByteArrayView name = equals < 0 ? fields[i] : fields[i].first(equals);
        const QByteArrayView raw = equals < 0 ? QByteArrayView() : fields[i].sliced(equals + 1);
        const std::optional<QString> value = raw == "-" ? QString() : textOf(raw);
        if (!value) {
            *error = QStringLiteral("expected name=value in the header, found \"%1\"")
                         .arg(QString::fromUtf8(fields[i]));
            return false;
        }
        if (name == "program")
            header.program = *value;
        else if (name == "version")
            header.version = *value;
        else if (name == "writer")
            header.writer = *value;
        else if (name == "device")
            header.device = *value;
        else if (name == "unit")
            header.unit = *value;
        else if (name == "baud")
            header.baud = int(number(raw).value_or(0));
        else if (name == "start")
            start = QDateTime::fromString(*value, Qt::ISODateWithMs);
    }
    if (!start || !start->isValid()) {
        *error = QStringLiteral("expected the header's start=TIME (ISO 8601 with its offset)");
        return false;
    }
    header.start = *start;
    // A second header begins a record appended to the first: its clock is placed by the wall
    // clock, never before what came already.
    const qint64 startWallMs = start->toMSecsSinceEpoch();
    if (m_header) {
        // Say the first record started at 12:00:00 with base 0 and its last entry is at 60 s. A
        // second start at 12:05:00 gives base 300 s; one at 12:00:50 would give 50 s and is raised
        // to 60 s. A wall clock that was set back counts as a gap of 0.
        const qint64 gapMs
            = qBound<qint64>(0, startWallMs - m_startWallMs, kMaxOffsetNs / 1'000'000);
        m_baseNs = qMax(m_lastNs, m_baseNs + gapMs * 1'000'000);
        // The base grows with each appended header. This bound leaves room to add another gap or
        // an entry's offset without overflowing a qint64.
        if (m_baseNs > kMaxOffsetNs * 10) {
            *error = QStringLiteral("expected a record that spans less than a hundred years");
            return false;
        }
    }
    m_startWallMs = startWallMs;
    m_header = header;
    // Numbers start anew in an appended record, so its references must not find messages of the
    // earlier one, and its first entry may have a lower number than the last.
    m_messages.clear();
    m_lastFileSeq.reset();
    return true;
}

std::optional<Entry> Reader::read(QByteArrayView line, QString *error)
{
    // No entry with an empty error means a line that holds none, blank or a header; no entry with
    // text in error means a refused line. Callers have to look at error to tell the two apart, so
    // it is cleared first.
    error->clear();
    const auto refuse = [error](const QString &expected) -> std::optional<Entry> {
        *error = QStringLiteral("expected %1").arg(expected);
        return std::nullopt;
    };
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > kMaxLine)
        return refuse(QStringLiteral("a line of at most %1 bytes").arg(kMaxLine));
    if (line.trimmed().isEmpty())
        return std::nullopt;
    if (line.startsWith(kMagic)) {
        readHeader(line, error);
        return std::nullopt;
    }
    if (!m_header) {
        // "2026-12-16 21:54:46.123<tab>": the tab-separated text the tester wrote before.
        const bool earlier
            = line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == '\t';
        if (earlier)
            return refuse(
                QStringLiteral("a labeller record, which starts \"# labeller-record %1\"; "
                               "this is a line log in the earlier text format, which "
                               "is no longer read")
                    .arg(kVersion));
        return refuse(QStringLiteral("a labeller record, which starts \"# labeller-record %1\"")
                          .arg(kVersion));
    }
    QVarLengthArray<QByteArrayView, 8> columns;
    // The eighth column takes the rest of the line, so tabs in the words do not add columns. The
    // seven before it each end at a tab.
    for (qsizetype from = 0; from <= line.size() && columns.size() < 8;) {
        qsizetype to = columns.size() == 7 ? line.size() : line.indexOf('\t', from);
        if (to < 0)
            to = line.size();
        columns.append(line.sliced(from, to - from));
        from = to + 1;
    }
    if (columns.size() < 8)
        return refuse(QStringLiteral("8 columns separated by tabs (time, seconds, entry, way, "
                                     "facts, hex, text, words), found %1")
                          .arg(columns.size()));
    Entry entry;
    const auto time = timeOf(columns[0]);
    if (!time)
        return refuse(QStringLiteral("a time like 2026-12-16T21:54:46.123+01:00 in the first "
                                     "column, found \"%1\"")
                          .arg(QString::fromUtf8(columns[0])));
    entry.time = *time;
    const auto since = offsetNs(columns[1]);
    if (!since)
        return refuse(QStringLiteral("seconds since the start like 12.345678901 in the second "
                                     "column, found \"%1\"")
                          .arg(QString::fromUtf8(columns[1])));
    // The base moves entries of an appended record behind the earlier ones, so that differences of
    // atNs hold across both.
    entry.atNs = m_baseNs + *since;
    const auto fileSeq = number(columns[2]);
    Facts facts;
    if (!facts.parse(columns[4]))
        return refuse(QStringLiteral("facts as name=value separated by single spaces in the "
                                     "fifth column, found \"%1\"")
                          .arg(QString::fromUtf8(columns[4])));
    // Numbers must rise, though they may leave gaps; a line marked "more" must repeat the last
    // one. After entry 12, a plain 13 or 20 is taken and a plain 12 refused, while with "more" 12
    // is the one number taken. The first entry after a header may have any number.
    const bool more = facts.has("more");
    if (!fileSeq
        || (m_lastFileSeq && (more ? *fileSeq != *m_lastFileSeq : *fileSeq <= *m_lastFileSeq)))
        return refuse(QStringLiteral("an entry number after %1 in the third column, found "
                                     "\"%2\"")
                          .arg(m_lastFileSeq.value_or(-1))
                          .arg(QString::fromUtf8(columns[2])));
    const auto bytes = bytesOf(columns[5]);
    if (!bytes)
        return refuse(
            QStringLiteral("bytes in hex (\"05 1C\", or \"-\") in the sixth column, "
                           "found \"%1\"")
                .arg(QString::fromUtf8(columns[5].first(qMin<qsizetype>(40, columns[5].size())))));
    entry.bytes = *bytes;
    // Entries are counted afresh through the whole input, as the file's numbers can repeat in
    // appended records. References are translated to this count through m_messages.
    entry.seq = m_seq;
    entry.writer = m_header->writer;
    entry.meaning = QString::fromUtf8(columns[7]);
    entry.pollNoise = facts.has("noise");
    const auto saidOf = [&facts](Said *said) {
        const auto kind = byName<Sent>(kSentNames, facts.value("kind"));
        if (!kind)
            return false;
        said->kind = *kind;
        if (*kind == Sent::FormatFrame) {
            const auto frame = number(facts.value("frame"));
            const auto attempt = number(facts.value("attempt"));
            if (!frame || !attempt || *frame > INT_MAX || *attempt > INT_MAX)
                return false;
            said->frame = int(*frame);
            said->attempt = int(*attempt);
        }
        return true;
    };
    // A reference to a message of this record: "-" for one before it.
    const auto messageOf = [this](QByteArrayView ref) -> std::optional<Message *> {
        // There are three outcomes: a null pointer for a message before the record, a pointer for
        // a known one, and nothing for a reference that is malformed or unknown, which the callers
        // refuse. The pointer is used at once, before m_messages changes again.
        if (ref == "-")
            return nullptr;
        const auto seq = number(ref);
        const auto found = seq ? m_messages.find(*seq) : m_messages.end();
        if (found == m_messages.end())
            return std::nullopt;
        return &*found;
    };
    const QByteArrayView way = columns[3];
    if (way == "send") {
        entry.direction = Direction::ToPrinter;
        if (!saidOf(&entry.said))
            return refuse(QStringLiteral("kind=status|print-single|auto-print|setting|frame|raw "
                                         "(a frame with frame=N attempt=N) for a message sent"));
        if (entry.bytes.isEmpty())
            return refuse(QStringLiteral("the bytes of a message sent in the sixth column"));
        if (entry.said.kind == Sent::FormatFrame) {
            const auto file = textOf(facts.value("file"));
            if (!file)
                return refuse(QStringLiteral("file=NAME for a frame sent"));
            entry.file = *file;
        }
        entry.said.seq = m_seq;
        // Stored under the file's number, which later lines refer to, but holding the reader's
        // own. The false says that no answer has claimed the message yet.
        m_messages.insert(*fileSeq, {m_seq, entry.said, false});
    } else if (way == "recv") {
        entry.direction = Direction::FromPrinter;
        if (entry.bytes.isEmpty())
            return refuse(QStringLiteral("the bytes of an answer in the sixth column"));
        if (facts.has("answers")) {
            const QList<QByteArrayView> answers = split(facts.value("answers"), ',');
            const QList<QByteArrayView> waits = split(facts.value("waitUs"), ',');
            if (answers.size() > entry.bytes.size())
                return refuse(QStringLiteral("no more answers than bytes, found %1 answers to "
                                             "%2 bytes")
                                  .arg(answers.size())
                                  .arg(entry.bytes.size()));
            if (waits.size() != answers.size())
                return refuse(QStringLiteral("as many waitUs= as answers="));
            for (qsizetype i = 0; i < answers.size(); ++i) {
                const auto answered = messageOf(answers[i]);
                // "-" stands for an unknown wait and becomes -1. The upper limit keeps the
                // conversion to nanoseconds below from overflowing.
                auto wait = waits[i] == "-" ? std::optional<qint64>(-1) : number(waits[i]);
                if (wait && *wait > kMaxOffsetNs / 1000)
                    wait.reset();
                if (!answered || !wait)
                    return refuse(
                        QStringLiteral("answers to messages sent earlier in the record, "
                                       "found answers=%1 waitUs=%2")
                            .arg(QString::fromUtf8(answers[i]), QString::fromUtf8(waits[i])));
                Said said;
                // For "-" the message is not known, so said keeps its defaults, with seq -1, and
                // just the wait is filled in. A known message is marked as answered, so a second
                // answer to it is refused even on a later line.
                if (*answered) {
                    if ((*answered)->answered)
                        return refuse(QStringLiteral("one answer to each message, found a "
                                                     "second to entry %1")
                                          .arg(QString::fromUtf8(answers[i])));
                    (*answered)->answered = true;
                    said = (*answered)->said;
                }
                said.waitNs = *wait < 0 ? -1 : *wait * 1000;
                entry.answered.append(said);
            }
        }
    } else if (way == "event") {
        entry.direction = Direction::Event;
        const auto happened = byName<Happened>(kHappenedNames, facts.value("event"));
        if (!happened)
            return refuse(QStringLiteral("event=NAME for an event, found \"%1\"")
                              .arg(QString::fromUtf8(columns[4])));
        entry.happened = *happened;
        entry.text = entry.meaning;
        // A key that is absent reads as an empty value and unescapes to an empty string, so these
        // three are optional. What is refused is a value that does not unescape.
        const auto device = textOf(facts.value("device"));
        const auto file = textOf(facts.value("file"));
        const auto unit = textOf(facts.value("unit"));
        if (!device || !file || !unit)
            return refuse(QStringLiteral("values with %XX for what cannot stand in a value"));
        entry.device = *device;
        entry.file = *file;
        entry.unit = *unit;
        // Numbers where they stand, or none; each within what a line or a file can have.
        const auto bounded = [&facts](QByteArrayView name, qint64 most) -> std::optional<qint64> {
            // Absent means 0, in keeping with Writer, which leaves out most numbers that are 0; a
            // number that is present but malformed or too large gives nothing and refuses the
            // line.
            if (!facts.has(name))
                return 0;
            const auto value = number(facts.value(name));
            return value && *value <= most ? value : std::nullopt;
        };
        const auto baud = bounded("baud", 100'000'000);
        const auto lookMs = bounded("lookMs", 86'400'000);
        const auto size = bounded("size", std::numeric_limits<qint64>::max() / 2);
        const auto frame = bounded("frame", INT_MAX);
        if (!baud || !lookMs || !size || !frame)
            return refuse(QStringLiteral("a number for each of baud=, lookMs=, size= and frame="));
        entry.baud = int(*baud);
        entry.lookMs = int(*lookMs);
        entry.size = *size;
        entry.said.frame = int(*frame);
        if (*happened == Happened::Connected && entry.baud <= 0)
            return refuse(QStringLiteral("baud=N for a connection"));
        if (*happened == Happened::Unanswered) {
            // The frame= just read is cleared so that it cannot stay on a message of another kind;
            // saidOf() sets it again when kind= says it is a format frame.
            entry.said.frame = 0; // a frame's number is the message's, as kind= says
            const auto of = messageOf(facts.value("of"));
            if (!of || !saidOf(&entry.said))
                return refuse(QStringLiteral("of=ENTRY kind=KIND for a message unanswered"));
            entry.said.seq = *of ? (*of)->seq : -1;
        }
    } else {
        return refuse(QStringLiteral("send, recv or event in the fourth column, found \"%1\"")
                          .arg(QString::fromUtf8(way.first(qMin<qsizetype>(40, way.size())))));
    }
    // A refused line has returned before this point and so uses up no number. m_lastNs is a
    // maximum because the offsets of the lines are not required to rise, and a later header must
    // be placed after the greatest.
    m_lastFileSeq = fileSeq;
    m_lastNs = qMax(m_lastNs, entry.atNs);
    ++m_seq;
    return entry;
}

// Entries are handed on as they are read, so `each` may have had many of them before an error
// makes this return false. The error names the input and the line, counted from 1.
bool read(QIODevice &device, const QString &name, const std::function<void(const Entry &)> &each,
          QString *error)
{
    Reader reader;
    qint64 lineNumber = 0;
    // One buffer for every line, grown for a long one up to what a line may be.
    QByteArray buffer(4096, Qt::Uninitialized);
    while (!device.atEnd()) {
        qsizetype read = 0;
        for (;;) {
            // readLine() gives at most one byte less than the space it is told of, as it ends the
            // text with a '\0'. A long line thus arrives in pieces, and the loop goes on until a
            // newline, the end of the input or too many bytes.
            const qint64 more = device.readLine(buffer.data() + read, buffer.size() - read);
            if (more <= 0)
                break;
            read += more;
            if (buffer[read - 1] == '\n' || device.atEnd() || read > kMaxLine)
                break;
            // readLine() needs room for a byte and its '\0'. The largest size fits a line of
            // kMaxLine bytes, its newline and the '\0'; a longer line fills it, brings read above
            // kMaxLine and ends the loop.
            if (buffer.size() - read < 2)
                buffer.resize(qMin(buffer.size() * 2, kMaxLine + 2));
        }
        QByteArrayView line(buffer.constData(), read);
        ++lineNumber;
        // A UTF-8 byte order mark, which some editors put in front, would keep the first line from
        // starting with kMagic.
        if (lineNumber == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        if (line.endsWith('\n'))
            line.chop(1);
        else if (!device.atEnd()) {
            *error = QStringLiteral("%1:%2: expected a line of at most %3 bytes")
                         .arg(name)
                         .arg(lineNumber)
                         .arg(kMaxLine);
            return false;
        }
        QString why;
        const auto entry = reader.read(line, &why);
        // `why` decides and not the entry, because blank lines and headers give no entry and no
        // error.
        if (!why.isEmpty()) {
            *error = QStringLiteral("%1:%2: %3").arg(name).arg(lineNumber).arg(why);
            return false;
        }
        if (entry)
            each(*entry);
    }
    if (lineNumber == 0 || !reader.header()) {
        *error = QStringLiteral("%1:%2: expected a labeller record, which starts \"# "
                                "labeller-record %3\"; the file holds none")
                     .arg(name)
                     .arg(qMax<qint64>(1, lineNumber))
                     .arg(kVersion);
        return false;
    }
    return true;
}

bool read(const QString &path, const std::function<void(const Entry &)> &each, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!read(file, path, each, error))
        return false;
    // A failed read can look like the end of the file to the loop over the lines. Asking the file
    // afterwards keeps a record cut off that way from passing as complete.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace record
