/*
 * Parses a record line by line and hands its entries to a callback. The free read() functions cut
 * the input into lines and decide what a damaged one means; Reader judges a single line and keeps
 * what later lines depend on: the header, the clock's base, the last entry number and the messages
 * sent. A header has to come first, and lines must be given in file order, because answers refer
 * back to messages by entry number. Each entry passes readColumns, then the check for its
 * direction, and the reader's numbering moves on only when both accept it.
 */
#include "record/Record.h"

#include "record/RecordFormat.h"

#include <QFile>
#include <QStringList>
#include <QVarLengthArray>

#include <climits>
#include <limits>

namespace record {

using namespace format;

// The facts column as key=value tokens (a token without '=' is a flag); each key once.
struct Reader::Tokens
{
    // These are views into the line being read, so tokens must not outlive it. Eight fit without
    // an allocation; parse() takes up to 16.
    QVarLengthArray<std::pair<QByteArrayView, QByteArrayView>, 8> tokens;
    QByteArrayView column; // as written, for what a refusal found

    bool parse(QByteArrayView facts)
    {
        column = facts;
        if (column == "-")
            return true;
        // Running while from equals the size makes a trailing space yield an empty token, which is
        // refused: in "kind=raw " the space is at 8, so a last round starts at 9 and finds
        // nothing. An empty column fails the same way.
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
    // A missing key and a flag both give an empty view; a caller to whom the difference matters
    // asks has() first.
    QByteArrayView value(QByteArrayView name) const
    {
        for (const auto &[n, v] : tokens)
            if (n == name)
                return v;
        return {};
    }
};

bool Reader::readHeader(QByteArrayView line, QString *error)
{
    const QList<QByteArrayView> fields = split(line, '\t');
    // The caller has already matched kMagic at the start of the line, and the magic holds no tab,
    // so the first field is long enough to slice.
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
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf('=');
        const QByteArrayView name = equals < 0 ? fields[i] : fields[i].first(equals);
        const QByteArrayView raw = equals < 0 ? QByteArrayView() : fields[i].sliced(equals + 1);
        // A lone "-" stands for an empty value: device=- means that no device was open.
        const std::optional<QString> value = raw == "-" ? QString() : textOf(raw);
        if (!value) {
            *error = QStringLiteral("expected name=value in the header, found \"%1\"")
                         .arg(QString::fromUtf8(fields[i]));
            return false;
        }
        // A name not listed here is passed over, provided its value can be read. A baud that is
        // not a number counts as 0, while a bad start refuses the header below.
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
        else if (name == "follows")
            header.followsCut = *value == u"cut";
    }
    if (!start || !start->isValid()) {
        *error = QStringLiteral("expected the header's start=TIME (ISO 8601 with its offset)");
        return false;
    }
    header.start = *start;
    // A second header begins a record appended to the first: its clock is placed by the wall
    // clock, never before what came already.
    const qint64 startWallMs = start->toMSecsSinceEpoch();
    // Say the first header is at 21:00:00 and its last entry at 90 s. A second header at 21:05:00
    // gets base 300 s; one at 20:59:00, after the clock was set back, has its gap raised to 0 and
    // gets base 90 s. Capping the gap at ten years keeps the product in nanoseconds within a
    // qint64.
    if (m_header) {
        const qint64 gapMs
            = qBound<qint64>(0, startWallMs - m_startWallMs, kMaxOffsetNs / 1'000'000);
        m_baseNs = qMax(m_lastNs, m_baseNs + gapMs * 1'000'000);
        if (m_baseNs > kMaxOffsetNs * 10) {
            *error = QStringLiteral("expected a record that spans less than a hundred years");
            return false;
        }
    }
    m_startWallMs = startWallMs;
    m_header = header;
    // Entry numbers count anew under each header, so old messages must not be found by a new
    // record's references, and its first entry may have any number. m_seq runs on, which keeps the
    // numbers given to callers unique across the whole file.
    m_messages.clear();
    m_messageOrder.clear();
    m_lastFileSeq.reset();
    return true;
}

namespace {

// The message a frame or an event says was sent: kind=, and for a frame frame= and attempt=.
template<typename Tokens> bool saidOf(const Tokens &tokens, Said *said)
{
    // The tokens' type is a template parameter because Reader::Tokens is private and a free
    // function cannot name it. A missing kind= reads as empty, which matches no name and is
    // refused.
    const auto kind = byName<Sent>(kSentNames, tokens.value("kind"));
    if (!kind)
        return false;
    said->kind = *kind;
    if (*kind == Sent::FormatFrame) {
        const auto frame = number(tokens.value("frame"));
        const auto attempt = number(tokens.value("attempt"));
        // number() takes no sign, so only the upper end needs a check before the values are
        // narrowed to int.
        if (!frame || !attempt || *frame > INT_MAX || *attempt > INT_MAX)
            return false;
        said->frame = int(*frame);
        said->attempt = int(*attempt);
    }
    return true;
}

QString expected(const QString &what)
{
    return QStringLiteral("expected %1").arg(what);
}

} // namespace

std::optional<Entry> Reader::read(QByteArrayView line, QString *error)
{
    error->clear();
    // The caller removes only the line feed; the carriage return of a CRLF file goes here, before
    // the length is measured.
    if (line.endsWith('\r'))
        line.chop(1);
    Refusal refusal;
    if (line.size() > kMaxLine)
        refusal = QStringLiteral("a line of at most %1 bytes").arg(kMaxLine);
    else if (line.trimmed().isEmpty())
        return std::nullopt;
    else if (line.startsWith(kMagic)) {
        // The result is not needed: *error already tells a refused header from a good one, and
        // neither yields an entry.
        readHeader(line, error);
        return std::nullopt;
    } else if (!m_header)
        refusal = refuseBeforeHeader(line);
    Entry entry;
    Tokens tokens;
    qint64 fileSeq = -1;
    if (!refusal)
        refusal = readColumns(line, entry, tokens, fileSeq);
    if (!refusal) {
        if (entry.direction == Direction::ToPrinter)
            refusal = readSent(tokens, fileSeq, entry);
        else if (entry.direction == Direction::FromPrinter)
            refusal = readArrival(tokens, entry);
        else
            refusal = readEvent(tokens, entry);
    }
    // The helpers say only what was wanted, and the word "expected" is put before it here.
    // readHeader() writes its messages whole.
    if (refusal) {
        *error = expected(*refusal);
        return std::nullopt;
    }
    // Only an accepted line gets this far. Offsets are not required to rise, so the latest time is
    // kept as a maximum for the next header to start from. A continuation line raises m_seq too,
    // although it shares its number in the file with the line before.
    m_lastFileSeq = fileSeq;
    m_lastNs = qMax(m_lastNs, entry.atNs);
    ++m_seq;
    return entry;
}
Reader::Refusal Reader::refuseBeforeHeader(QByteArrayView line) const
{
    // "2026-12-16 21:54:46.123<tab>": the tab-separated text the tester wrote before.
    if (line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[23] == '\t')
        return QStringLiteral("a labeller record, which starts \"# labeller-record %1\"; "
                              "this is a line log in the earlier text format, which "
                              "is no longer read")
            .arg(kVersion);
    return QStringLiteral("a labeller record, which starts \"# labeller-record %1\"").arg(kVersion);
}

Reader::Refusal Reader::readColumns(QByteArrayView line, Entry &entry, Tokens &tokens,
                                    qint64 &fileSeq) const
{
    QVarLengthArray<QByteArrayView, 8> columns;
    // The eighth column takes the rest of the line, tabs included, instead of making a ninth. A
    // line that ends in its seventh tab still has eight columns, the last one empty.
    for (qsizetype from = 0; from <= line.size() && columns.size() < 8;) {
        qsizetype to = columns.size() == 7 ? line.size() : line.indexOf('\t', from);
        if (to < 0)
            to = line.size();
        columns.append(line.sliced(from, to - from));
        from = to + 1;
    }
    if (columns.size() < 8)
        return QStringLiteral("8 columns separated by tabs (time, seconds, entry, way, "
                              "facts, hex, text, words), found %1")
            .arg(columns.size());
    const auto time = timeOf(columns[0]);
    if (!time)
        return QStringLiteral("a time like 2026-12-16T21:54:46.123+01:00 in the first "
                              "column, found \"%1\"")
            .arg(QString::fromUtf8(columns[0]));
    entry.time = *time;
    const auto since = offsetNs(columns[1]);
    if (!since)
        return QStringLiteral("seconds since the start like 12.345678901 in the second "
                              "column, found \"%1\"")
            .arg(QString::fromUtf8(columns[1]));
    // Adding the base puts entries from under several headers on one steady scale.
    entry.atNs = m_baseNs + *since;
    const auto seq = number(columns[2]);
    if (!tokens.parse(columns[4]))
        return QStringLiteral("facts as name=value separated by single spaces in the "
                              "fifth column, found \"%1\"")
            .arg(QString::fromUtf8(columns[4]));
    // A continuation must repeat the last number, and another entry must exceed it, though it may
    // skip some. After 7, both 8 and 12 pass, but 7 passes only with the flag. The facts are
    // therefore parsed before the number is judged.
    const bool more = tokens.has("more");
    if (!seq || (m_lastFileSeq && (more ? *seq != *m_lastFileSeq : *seq <= *m_lastFileSeq)))
        return QStringLiteral("an entry number after %1 in the third column, found \"%2\"")
            .arg(m_lastFileSeq.value_or(-1))
            .arg(QString::fromUtf8(columns[2]));
    fileSeq = *seq;
    // The refusal quotes 40 bytes at most, as this column can be nearly as long as the line. The
    // text column after it is counted but not read.
    const auto bytes = bytesOf(columns[5]);
    if (!bytes)
        return QStringLiteral("bytes in hex (\"05 1C\", or \"-\") in the sixth column, "
                              "found \"%1\"")
            .arg(QString::fromUtf8(columns[5].first(qMin<qsizetype>(40, columns[5].size()))));
    entry.bytes = *bytes;
    // This is the reader's own number, not the file's, which goes back through fileSeq. The header
    // can be dereferenced because read() refuses entries that come before one.
    entry.seq = m_seq;
    entry.writer = m_header->writer;
    entry.meaning = QString::fromUtf8(columns[7]);
    entry.pollNoise = tokens.has("noise");
    const QByteArrayView way = columns[3];
    if (way == "send")
        entry.direction = Direction::ToPrinter;
    else if (way == "recv")
        entry.direction = Direction::FromPrinter;
    else if (way == "event")
        entry.direction = Direction::Event;
    else
        return QStringLiteral("send, recv or event in the fourth column, found \"%1\"")
            .arg(QString::fromUtf8(way.first(qMin<qsizetype>(40, way.size()))));
    return std::nullopt;
}

// There are three outcomes: a null pointer for "-", nothing for a reference that is malformed or
// unknown, and otherwise a pointer into m_messages. The pointer holds only until the hash changes,
// so use it before the next message is inserted.
std::optional<Reader::Message *> Reader::messageOf(QByteArrayView ref)
{
    if (ref == "-")
        return nullptr;
    const auto seq = number(ref);
    const auto found = seq ? m_messages.find(*seq) : m_messages.end();
    if (found == m_messages.end())
        return std::nullopt;
    return &*found;
}

Reader::Refusal Reader::readSent(const Tokens &tokens, qint64 fileSeq, Entry &entry)
{
    if (!saidOf(tokens, &entry.said))
        return QStringLiteral("kind=status|print-single|auto-print|setting|frame|raw "
                              "(a frame with frame=N attempt=N) for a message sent");
    if (entry.bytes.isEmpty())
        return QStringLiteral("the bytes of a message sent in the sixth column");
    if (entry.said.kind == Sent::FormatFrame) {
        const auto file = textOf(tokens.value("file"));
        if (!file)
            return QStringLiteral("file=NAME for a frame sent");
        entry.file = *file;
    }
    // m_seq is the number this entry is about to get. It is set before the copy goes into
    // m_messages, so that an answer found there names the entry that asked.
    entry.said.seq = m_seq;
    // When 4096 messages are held, the oldest makes room for the new one, and an answer to it is
    // refused from then on.
    if (qsizetype(m_messageOrder.size()) == kMessages) {
        m_messages.remove(m_messageOrder.front());
        m_messageOrder.pop_front();
    }
    m_messages.insert(fileSeq, {m_seq, entry.said, false});
    m_messageOrder.push_back(fileSeq);
    return std::nullopt;
}

Reader::Refusal Reader::readArrival(const Tokens &tokens, Entry &entry)
{
    if (entry.bytes.isEmpty())
        return QStringLiteral("the bytes of an answer in the sixth column");
    // Bytes that answer nothing are valid; they leave entry.answered empty.
    if (!tokens.has("answers"))
        return std::nullopt;
    // The two lists pair up by position. With three bytes, answers=12,-,14 waitUs=850,-,- says
    // that byte 0 answered entry 12 after 850 µs, byte 1 a message from before the record, and
    // byte 2 entry 14 after an unknown time.
    const QList<QByteArrayView> answers = split(tokens.value("answers"), ',');
    const QList<QByteArrayView> waits = split(tokens.value("waitUs"), ',');
    if (answers.size() > entry.bytes.size())
        return QStringLiteral("no more answers than bytes, found %1 answers to %2 bytes")
            .arg(answers.size())
            .arg(entry.bytes.size());
    if (waits.size() != answers.size())
        return QStringLiteral("as many waitUs= as answers=");
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const auto answered = messageOf(answers[i]);
        auto wait = waits[i] == "-" ? std::optional<qint64>(-1) : number(waits[i]);
        // A wait beyond ten years is dropped and so refused below, which also keeps the
        // multiplication by 1000 within range.
        if (wait && *wait > kMaxOffsetNs / 1000)
            wait.reset();
        if (!answered || !wait)
            return QStringLiteral("answers to messages sent earlier in the record, "
                                  "found answers=%1 waitUs=%2")
                .arg(QString::fromUtf8(answers[i]), QString::fromUtf8(waits[i]));
        Said said;
        // For "-" the Said keeps its defaults, so its seq of -1, not its kind, tells that the
        // message is unknown.
        if (*answered) {
            if ((*answered)->answered)
                return QStringLiteral("one answer to each message, found a second to entry %1")
                    .arg(QString::fromUtf8(answers[i]));
            (*answered)->answered = true;
            said = (*answered)->said;
        }
        // The file has microseconds and the entry nanoseconds: 850 becomes 850000, while -1 must
        // stay -1 to mean unknown.
        said.waitNs = *wait < 0 ? -1 : *wait * 1000;
        entry.answered.append(said);
    }
    return std::nullopt;
}

Reader::Refusal Reader::readEvent(const Tokens &tokens, Entry &entry)
{
    const auto happened = byName<Happened>(kHappenedNames, tokens.value("event"));
    if (!happened)
        return QStringLiteral("event=NAME for an event, found \"%1\"")
            .arg(QString::fromUtf8(tokens.column));
    entry.happened = *happened;
    // readColumns() has already put the words column into meaning; an event has it as its text
    // too.
    entry.text = entry.meaning;
    const auto device = textOf(tokens.value("device"));
    const auto file = textOf(tokens.value("file"));
    const auto unit = textOf(tokens.value("unit"));
    if (!device || !file || !unit)
        return QStringLiteral("values with %XX for what cannot stand in a value");
    entry.device = *device;
    entry.file = *file;
    entry.unit = *unit;
    // Numbers where they stand, or none; each within what a line or a file can have.
    const auto bounded = [&tokens](QByteArrayView name, qint64 most) -> std::optional<qint64> {
        // A missing key gives 0 and is no error; a key that is there must hold a number within its
        // limit. The limits for baud, lookMs and frame all fit an int, which the casts below rely
        // on.
        if (!tokens.has(name))
            return 0;
        const auto value = number(tokens.value(name));
        return value && *value <= most ? value : std::nullopt;
    };
    const auto baud = bounded("baud", 100'000'000);
    const auto lookMs = bounded("lookMs", 86'400'000);
    const auto size = bounded("size", std::numeric_limits<qint64>::max() / 2);
    const auto frame = bounded("frame", INT_MAX);
    if (!baud || !lookMs || !size || !frame)
        return QStringLiteral("a number for each of baud=, lookMs=, size= and frame=");
    entry.baud = int(*baud);
    entry.lookMs = int(*lookMs);
    entry.size = *size;
    entry.said.frame = int(*frame);
    // A missing baud= came through as 0, so this is where a connection without one is refused.
    if (*happened == Happened::Connected && entry.baud <= 0)
        return QStringLiteral("baud=N for a connection");
    if (*happened == Happened::Unanswered) {
        entry.said.frame = 0; // a frame's number is the message's, as kind= says
        const auto of = messageOf(tokens.value("of"));
        if (!of || !saidOf(tokens, &entry.said))
            return QStringLiteral("of=ENTRY kind=KIND for a message unanswered");
        // The number is the reader's, or -1 for a message from before the record. The message is
        // not marked as answered, so an answer that comes later in the file is still accepted.
        entry.said.seq = *of ? (*of)->seq : -1;
    }
    return std::nullopt;
}

namespace {

// The next line into buffer, with its line end if it has one; at most a byte over kMaxLine.
qsizetype nextLine(QIODevice &device, QByteArray &buffer)
{
    qsizetype read = 0;
    for (;;) {
        // QIODevice::readLine() stores at most one byte less than the size it is given and ends it
        // with a null, hence the need for two free bytes below. A first call on a 4096-byte buffer
        // reads up to 4095.
        const qint64 more = device.readLine(buffer.data() + read, buffer.size() - read);
        if (more <= 0)
            break;
        read += more;
        if (buffer[read - 1] == '\n' || device.atEnd() || read > kMaxLine)
            break;
        // The buffer doubles up to kMaxLine + 2: room for the longest line, its line feed and the
        // null. More than kMaxLine bytes without a line feed thus show that the line is too long.
        if (buffer.size() - read < 2)
            buffer.resize(qMin(buffer.size() * 2, kMaxLine + 2));
    }
    return read;
}

} // namespace

bool read(QIODevice &device, const QString &name, const std::function<void(const Entry &)> &each,
          QString *error, QString *cut)
{
    // Entries reach the callback as they are read, so a caller that gets false may already have
    // been given the ones before the fault.
    cut->clear();
    QStringList cuts;
    Reader reader;
    qint64 lineNumber = 0;
    // A line refused, held until the next says whether it was cut short: a recording started
    // again after a crash appends its header on the line after the one the crash cut.
    std::optional<QString> refused;
    // One buffer for every line, grown for a long one up to what a line may be.
    QByteArray buffer(4096, Qt::Uninitialized);
    while (!device.atEnd()) {
        const qsizetype length = nextLine(device, buffer); // which may move the buffer
        QByteArrayView line(buffer.constData(), length);
        ++lineNumber;
        if (lineNumber == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        if (line.endsWith('\n'))
            line.chop(1);
        else if (device.atEnd()) {
            // Whatever it holds, a line without its end may have lost part of a column.
            cuts.append(QStringLiteral("%1:%2: the last line is cut short: read up to line %3")
                            .arg(name)
                            .arg(lineNumber)
                            .arg(lineNumber - 1));
            // The cut line is taken back out of the count, which from here on means whole lines
            // only.
            --lineNumber;
            break;
        } else {
            *error = QStringLiteral("%1:%2: expected a line of at most %3 bytes")
                         .arg(name)
                         .arg(lineNumber)
                         .arg(kMaxLine);
            return false;
        }
        QString why;
        const auto entry = reader.read(line, &why);
        if (refused) {
            // The recording appended after it says whether the line before was cut short.
            if (!why.isEmpty() || !line.startsWith(kMagic) || !reader.header()->followsCut) {
                *error = *refused;
                return false;
            }
            cuts.append(QStringLiteral("%1:%2: a line cut short, then a recording appended: "
                                       "the line is left out")
                            .arg(name)
                            .arg(lineNumber - 1));
            refused.reset();
        }
        if (!why.isEmpty()) {
            refused = QStringLiteral("%1:%2: %3").arg(name).arg(lineNumber).arg(why);
            // Before the first header there is no recording that a crash could have cut, so the
            // refusal stands at once.
            if (!reader.header()) {
                *error = *refused;
                return false;
            }
        } else if (entry) {
            each(*entry);
        }
    }
    // No header came after the refused line to excuse it. That the line had its line end does not
    // help: only a last line without one counts as cut short.
    if (refused) {
        *error = *refused;
        return false;
    }
    *cut = cuts.join(QStringLiteral("; "));
    if (!reader.header() && !cut->isEmpty()) {
        *error = QStringLiteral("%1:1: expected a labeller record; its only line is cut short")
                     .arg(name);
        // The error already says that the line was cut, and a failed read leaves no cut notice
        // here.
        cut->clear();
        return false;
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

bool read(const QString &path, const std::function<void(const Entry &)> &each, QString *error,
          QString *cut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!read(file, path, each, error, cut))
        return false;
    // A device error ends the loop above just as the end of the file does, so the file is asked
    // afterwards; otherwise a record read in part would pass as whole.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace record
