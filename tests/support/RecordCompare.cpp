#include "support/RecordCompare.h"

#include "record/Record.h"

#include <QHash>
#include <QStringList>
#include <QTest>

#include <optional>
#include <tuple>

namespace {

struct Message
{
    qint64 atNs = 0; // since the record's first message
    QByteArray bytes;
    record::Sent kind = record::Sent::StatusRequest;
    int attempt = 0;
    QByteArray answer;
    qint64 waitNs = -1;
};

struct Facts
{
    QList<Message> messages;
    QStringList events;
};

// Builds a record's facts an entry at a time.
class FactsReader
{
public:
    void take(const record::Entry &entry)
    {
        switch (entry.direction) {
        case record::Direction::ToPrinter:
            sent(entry);
            break;
        case record::Direction::FromPrinter:
            answered(entry);
            break;
        case record::Direction::Event:
            happened(entry);
            break;
        }
    }
    const Facts &facts() const { return m_facts; }

private:
    void sent(const record::Entry &entry)
    {
        m_originNs = m_originNs.value_or(entry.atNs);
        m_bySeq.insert(entry.seq, m_facts.messages.size());
        m_facts.messages.append(
            {entry.atNs - *m_originNs, entry.bytes, entry.said.kind, entry.said.attempt, {}, -1});
    }
    void answered(const record::Entry &entry)
    {
        for (qsizetype i = 0; i < entry.answered.size(); ++i) {
            Message &message = m_facts.messages[m_bySeq.value(entry.answered[i].seq)];
            message.answer = entry.bytes.mid(i, 1);
            message.waitNs = entry.answered[i].waitNs;
        }
    }
    void happened(const record::Entry &entry)
    {
        using Happened = record::Happened;
        if (entry.happened == Happened::Unanswered)
            m_facts.events.append(QStringLiteral("unanswered %1 attempt %2")
                                      .arg(record::sentName(entry.said.kind))
                                      .arg(entry.said.attempt));
        else if (entry.happened != Happened::Note && entry.happened != Happened::RecordingStarted
                 && entry.happened != Happened::RecordingEnded)
            m_facts.events.append(record::happenedName(entry.happened));
    }

    Facts m_facts;
    QHash<qint64, qsizetype> m_bySeq;
    std::optional<qint64> m_originNs;
};

Facts factsOf(const QString &path)
{
    FactsReader reader;
    QString error;
    QString cut;
    if (!record::read(
            path, [&reader](const record::Entry &entry) { reader.take(entry); }, &error, &cut)
        || !cut.isEmpty())
        qFatal("%s%s", qPrintable(error), qPrintable(cut));
    return reader.facts();
}

// The messages other than status requests (requests false) or the statuses reported (true),
// each in words, in order.
QStringList described(const Facts &facts, bool requests)
{
    QStringList said;
    for (const Message &m : facts.messages) {
        const bool request = m.kind == record::Sent::StatusRequest;
        const QString line = request
            ? QStringLiteral("status %1").arg(QString::fromLatin1(m.answer.toHex()))
            : QStringLiteral("%1 %2 attempt %3 answered %4")
                  .arg(record::sentName(m.kind), QString::fromLatin1(m.bytes.toHex(' ')))
                  .arg(m.attempt)
                  .arg(QString::fromLatin1(m.answer.toHex()));
        // A request unanswered is not compared one by one: one written just before the
        // cable was pulled, a moment earlier or later in the other run, is the only
        // difference then; a silence is the "offline" among the events.
        if (request && m.answer.isEmpty())
            continue;
        if (request == requests && (!request || said.isEmpty() || said.back() != line))
            said.append(line);
    }
    return said;
}

// Of the answered messages of facts with these bytes, the one sent nearest atNs.
const Message *nearestAnswered(const Facts &facts, const QByteArray &bytes, qint64 atNs)
{
    const Message *nearest = nullptr;
    for (const Message &n : facts.messages)
        if (n.bytes == bytes && n.waitNs >= 0
            && (!nearest || qAbs(n.atNs - atNs) < qAbs(nearest->atNs - atNs)))
            nearest = &n;
    return nearest;
}

// How much later than the first record's time the second's answer may come on a loaded machine:
// a replay answers as late as the record says and then as late as the machine wakes it.
constexpr qint64 kLateNs = 50'000'000;

void compareAnswerTimes(const Facts &first, const Facts &second)
{
    for (const Message &m : second.messages) {
        if (m.waitNs < 0)
            continue;
        const Message *nearest = nearestAnswered(first, m.bytes, m.atNs);
        QVERIFY(nearest);
        const qint64 allowed = qMax<qint64>(1'000'000, nearest->waitNs / 10) + kLateNs;
        QVERIFY2(qAbs(m.waitNs - nearest->waitNs) <= allowed,
                 qPrintable(QStringLiteral("%1 at +%2 s answered in %3 ms, recorded %4 ms")
                                .arg(QString::fromLatin1(m.bytes.toHex(' ')))
                                .arg(double(m.atNs) / 1e9)
                                .arg(double(m.waitNs) / 1e6)
                                .arg(double(nearest->waitNs) / 1e6)));
    }
}

} // namespace

void compareRecords(const QString &first, const QString &second)
{
    const Facts a = factsOf(first);
    const Facts b = factsOf(second);
    for (const auto &[what, inFirst, inSecond] :
         {std::tuple(u"events", a.events, b.events),
          std::tuple(u"messages", described(a, false), described(b, false)),
          std::tuple(u"statuses", described(a, true), described(b, true))}) {
        // Both lists whole, where QCOMPARE would tell only their sizes.
        QVERIFY2(inSecond == inFirst,
                 qPrintable(QStringLiteral("the %1 differ; first:\n  %2\nsecond:\n  %3")
                                .arg(what, inFirst.join(u"\n  "), inSecond.join(u"\n  "))));
    }
    compareAnswerTimes(a, b);
}
