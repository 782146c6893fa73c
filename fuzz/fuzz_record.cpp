// The record reader, fed anything: it never crashes, what it gives holds together (no more
// answers than bytes, each answering a message read before it, once), and a record of one
// header, written again from what was read, reads back to the very same facts.

#include "record/Record.h"

#include <QBuffer>
#include <QHash>

#include <cstdlib>

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer reports the abort as a
// crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

QList<record::Entry> readAll(const QByteArray &text, bool *ok)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    QList<record::Entry> entries;
    QString error;
    QString cut;
    *ok = record::read(
        buffer, QStringLiteral("fuzz"),
        [&entries](const record::Entry &entry) { entries.append(entry); }, &error, &cut);
    check(*ok == error.isEmpty());
    // Cut short: its last line, or a line a crash cut before a recording that says it follows one.
    check(cut.isEmpty() || !text.endsWith('\n') || text.contains("follows=cut"));
    return entries;
}

bool sameFacts(const record::Entry &a, const record::Entry &b)
{
    // Times are compared as instants in milliseconds, so a different time zone alone makes no
    // difference. The answer counts are compared last, which keeps the loop below within both
    // lists.
    if (a.seq != b.seq || a.direction != b.direction || a.bytes != b.bytes || a.atNs != b.atNs
        || a.time.toMSecsSinceEpoch() != b.time.toMSecsSinceEpoch() || a.happened != b.happened
        || a.device != b.device || a.baud != b.baud || a.lookMs != b.lookMs || a.size != b.size
        || a.unit != b.unit || a.file != b.file || a.pollNoise != b.pollNoise
        || a.said.kind != b.said.kind || a.said.frame != b.said.frame
        || a.said.attempt != b.said.attempt || a.said.seq != b.said.seq
        || a.answered.size() != b.answered.size())
        return false;
    for (qsizetype i = 0; i < a.answered.size(); ++i)
        if (a.answered[i].seq != b.answered[i].seq || a.answered[i].kind != b.answered[i].kind
            || a.answered[i].waitNs != b.answered[i].waitNs)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    bool ok = false;
    const QList<record::Entry> entries = readAll(input, &ok);
    // The value turns true once the message has been answered.
    QHash<qint64, bool> answered; // messages by entry number
    for (const record::Entry &entry : entries) {
        // Checked even when the read failed, for the entries given until then.
        check(entry.answered.size() <= entry.bytes.size());
        if (entry.direction == record::Direction::ToPrinter) {
            check(!entry.bytes.isEmpty() && entry.said.seq == entry.seq);
            answered.insert(entry.seq, false);
        }
        for (const record::Said &said : entry.answered) {
            // A negative number names no message, so there is nothing to pair, though it still
            // counted against the bytes above.
            if (said.seq < 0)
                continue;
            // If entry 5 answers message 3, answered[3] turns true, and entry 6 answering 3 again
            // would abort here.
            check(said.seq < entry.seq && answered.contains(said.seq) && !answered[said.seq]);
            answered[said.seq] = true;
        }
    }
    if (!ok || input.count("# labeller-record ") != 1)
        return 0;
    record::Header header;
    header.start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QByteArray again = record::Writer::header(header);
    record::Writer writer(0, 0);
    // Each line is appended after the header, giving one complete text to read back.
    for (const record::Entry &entry : entries)
        writer.line(entry, &again);
    const QList<record::Entry> reread = readAll(again, &ok);
    // Equal sizes first, so that reread[i] exists for every i below.
    check(ok && reread.size() == entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        check(sameFacts(entries[i], reread[i]));
    return 0;
}
