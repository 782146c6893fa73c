/*
 * Builds a record as lines of tab-separated text: the constructor writes the header, add() appends
 * an entry for each of the public calls, and text() or entries() gives the whole back as bytes or
 * as record::Reader parses it. The number each call returns lets a later answer name the message
 * it belongs to.
 */
#include "support/RecordExcerpt.h"

#include <QTest>

RecordExcerpt::RecordExcerpt(const QDateTime &start)
    : m_start(start)
{
    // A local time in ISO form prints without its UTC offset; converted to a fixed offset it
    // carries one, such as +01:00.
    m_lines.append(
        QStringLiteral("# labeller-record 1\tprogram=labeller-cli\tversion=0.1\t"
                       "writer=labeller-cli\tstart=%1\tdevice=-\tbaud=-\tunit=-")
            .arg(start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs)));
}

qint64 RecordExcerpt::add(double atMs, const char *way, const QByteArray &bytes,
                          const QString &facts)
{
    // Only the wall column is shifted: after setWallClock(-2000) an entry at 5000 ms reads start +
    // 3 s here and 5.000000000 in the steady column.
    const QDateTime time = at(atMs + m_wallMs);
    const auto ns = qint64(atMs * 1e6);
    // The fraction is padded to nine digits, so 1042 ms gives 1.042000000 and not 1.42000000.
    m_lines.append(QStringList{
        time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs),
        QStringLiteral("%1.%2")
            .arg(ns / 1'000'000'000)
            .arg(ns % 1'000'000'000, 9, 10, QLatin1Char('0')),
        QString::number(m_seq), QString::fromLatin1(way),
        facts.isEmpty() ? QStringLiteral("-") : facts,
        bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex(' ').toUpper()),
        QStringLiteral("-"), QStringLiteral("words")}
                       .join(u'\t'));
    return m_seq++;
}

qint64 RecordExcerpt::sent(double atMs, const QByteArray &bytes, const QString &facts)
{
    return add(atMs, "send", bytes, facts);
}

qint64 RecordExcerpt::received(double atMs, const QByteArray &bytes, const QString &facts)
{
    return add(atMs, "recv", bytes, facts);
}

qint64 RecordExcerpt::answer(double atMs, char byte, qint64 seq, qint64 waitUs)
{
    return received(atMs, QByteArray(1, byte),
                    QStringLiteral("answers=%1 waitUs=%2").arg(seq).arg(waitUs));
}

qint64 RecordExcerpt::event(double atMs, const QString &facts, const QString &words)
{
    const qint64 seq = add(atMs, "event", {}, facts);
    // Swaps the placeholder that add() put in the last column; the entry just added is still the
    // last line.
    if (!words.isEmpty())
        m_lines.last().replace(QStringLiteral("\twords"), u'\t' + words);
    return seq;
}

void RecordExcerpt::polls(double atMs, int count, quint8 status)
{
    for (int i = 0; i < count; ++i) {
        // The parameter status hides the method, hence this->.
        const qint64 request = this->status(atMs + 500 * i);
        answer(atMs + 500 * i + 10, char(status), request, 8958); // 10 ms less 1.042 on the line
    }
}

QByteArray RecordExcerpt::text() const
{
    return (m_lines.join(u'\n') + u'\n').toUtf8();
}

QList<record::Entry> RecordExcerpt::entries() const
{
    record::Reader reader;
    QList<record::Entry> entries;
    for (const QString &line : m_lines) {
        QString error;
        const auto entry = reader.read(line.toUtf8(), &error);
        if (!error.isEmpty())
            qFatal("%s: %s", qPrintable(line), qPrintable(error));
        // A line may give neither an error nor an entry; it is passed over.
        if (entry)
            entries.append(*entry);
    }
    return entries;
}
