/*
 * Turns the facts of a log entry into a translated phrase. lineMeaning() picks the route by
 * direction: a message to the printer goes to sentMeaning(), an arrival to ofArrival(), and an
 * event gives back its own text. An arrival has to name what it answered, so it looks the request
 * up through factsOf and may come back to sentMeaning() for its words. Nothing is kept between
 * calls.
 */
#include "session/LineMeaning.h"

#include "printer/Commands.h"
#include "printer/Protocol.h"

#include <QCoreApplication>

namespace {

// These are free functions with no QObject::tr() of their own, so the translation context is named
// here.
QString tr(const char *text)
{
    return QCoreApplication::translate("LineMeaning", text);
}

} // namespace

QString sentMeaning(const record::Entry &entry)
{
    using Sent = record::Sent;
    switch (entry.said.kind) {
    case Sent::FormatFrame:
        // The last placeholder is empty on the first send: attempt 0 ends at the byte count,
        // attempt 1 adds ", again".
        return tr("frame %1 of %2 (%3 bytes)%4")
            .arg(entry.said.frame)
            .arg(entry.file)
            .arg(entry.bytes.size())
            .arg(entry.said.attempt > 0 ? tr(", again") : QString());
    case Sent::PrintSingle:
        return printer::describeMessage(entry.bytes) + tr(" (Print Single)");
    case Sent::AutoPrint:
        // labeller-cli's print sends its labels by the same rule, at the operator's word.
        return printer::describeMessage(entry.bytes)
            + (entry.writer == u"tester" ? tr(" (auto-print)")
                                         : tr(" (%1 print)").arg(entry.writer));
    case Sent::Raw: {
        // Typed by the operator: what the printer will take it for, where that is known.
        const QString known = printer::describeMessage(entry.bytes);
        return known.isEmpty() ? tr("bytes of your own") : tr("bytes of your own: %1").arg(known);
    }
    case Sent::StatusRequest:
    case Sent::Command:
        return printer::describeMessage(entry.bytes);
    }
    // Reached by a kind that has no case above, so the function still returns words.
    return printer::describeMessage(entry.bytes);
}

QString messageWords(const record::Said &said, const FactsOf &factsOf)
{
    using Sent = record::Sent;
    if (said.kind == Sent::StatusRequest)
        return tr("status request");
    if (said.kind == Sent::FormatFrame)
        return said.attempt > 0 ? tr("frame %1, sent again").arg(said.frame)
                                : tr("frame %1").arg(said.frame);
    // A negative seq means the entry is gone, and the wording then falls back on the kind alone.
    if (const record::Entry request = factsOf(said.seq); request.seq >= 0)
        return sentMeaning(request);
    // Dropped from the log's front since.
    return said.kind == Sent::Command ? tr("a setting")
        : said.kind == Sent::Raw      ? tr("bytes of your own")
                                      : tr("print label");
}

namespace {

QString ofArrival(const record::Entry &entry, const FactsOf &factsOf)
{
    if (entry.answered.isEmpty())
        return tr("received data");
    // answered[i] belongs to byte i, so a non-empty answered list also means there is a first byte
    // to read.
    const record::Said &first = entry.answered.front();
    QString meaning = first.kind == record::Sent::StatusRequest
        ? tr("answer %1").arg(printer::replyWithCode(quint8(entry.bytes.front())))
        : tr("answer to %1: %2")
              .arg(messageWords(first, factsOf),
                   printer::replyWithCode(quint8(entry.bytes.front())));
    // Further bytes of the same arrival: answers to what was owed next, or to nothing.
    QStringList more;
    // Starts at 1 because the first byte and its message are already in the sentence.
    for (qsizetype i = 1; i < entry.answered.size(); ++i)
        more.append(tr("0x%1 answers %2")
                        .arg(printer::hexBytes(entry.bytes.mid(i, 1)),
                             messageWords(entry.answered.at(i), factsOf)));
    // Bytes beyond the answered ones matched no message: 3 bytes with 1 answered gives "2 more
    // bytes answer nothing".
    const qsizetype unrequested = entry.bytes.size() - entry.answered.size();
    if (unrequested > 0)
        more.append(unrequested == 1 ? tr("1 more byte answers nothing")
                                     : tr("%1 more bytes answer nothing").arg(unrequested));
    if (!more.isEmpty())
        meaning += QStringLiteral("; ") + more.join(QStringLiteral("; "));
    return meaning;
}

} // namespace

QString lineMeaning(const record::Entry &entry, const FactsOf &factsOf)
{
    switch (entry.direction) {
    case record::Direction::ToPrinter:
        return sentMeaning(entry);
    case record::Direction::FromPrinter:
        return ofArrival(entry, factsOf);
    case record::Direction::Event:
        break;
    }
    return entry.text;
}
