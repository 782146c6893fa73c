#pragma once

#include "record/Facts.h"
#include "session/LineMeaning.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <span>
#include <optional>

// Everything on the line of one session and everything the tester did or was told, entry by
// entry, in the order it happened: the session's own record, whether or not a window shows it.
// An entry keeps facts (when, which way, the bytes, what a message was for, what each byte of an
// answer answered, the text of an event); what it means in words is made from them only when
// someone reads the entry (LineMeaning). It keeps the last kMaxEntries, fewer when their bytes
// and facts pass kMaxBytes (a download of big frames). An entry is packed (its bytes and facts in
// shared blocks), so that a full log stays a few megabytes.
class LineLog : public QObject
{
    Q_OBJECT

public:
    // The facts of an entry, as record files hold them too.
    using Direction = record::Direction;
    using Sent = record::Sent;
    using Happened = record::Happened;
    using Said = record::Said;
    using Entry = record::Entry;
    static constexpr qsizetype kMaxEntries = 100'000;
    static constexpr qsizetype kMaxBytes = qsizetype(2) * 1024 * 1024;

    explicit LineLog(QObject *parent = nullptr);
    ~LineLog() override;

    // Each is stamped with the steady clock (steady::nowNs()) and returns the entry's
    // number. A message written to the printer; file names a format frame's file.
    qint64 appendSent(const QByteArray &bytes, const Said &said, const QString &file, qint64 atNs,
                      bool pollNoise = false);
    // Bytes from the printer, and what each of them answered (said.seq as the log numbered it).
    qint64 appendArrival(const QByteArray &bytes, std::span<const Said> answered, qint64 atNs,
                         bool pollNoise = false);
    // The program whose events these are, "tester" unless told.
    void setWriter(const QString &writer) { m_writer = writer; }
    QString writer() const { return m_writer; }
    // An event of the writer's: connected, a download's end, a box shown; its facts are those of
    // event.happened (see record::Happened), its words event.text.
    qint64 addEvent(const Entry &event, qint64 atNs);
    qint64 addEvent(const QString &text, Happened happened = Happened::Note);
    // The unit under test, for the record's header and an event of its own.
    void setUnit(const QString &unit);
    QString unit() const { return m_unit; }
    // The device and baud while connected, as the last events say; empty and 0 while not.
    QString device() const { return m_device; }
    int baud() const { return m_baud; }
    // More bytes for the last entry, which must be the newest.
    void extendLast(const QByteArray &bytes, qint64 atNs);
    void setPollNoise(qint64 seq, bool noise);
    // Appends the entries of a record file at their own times, as if they had happened here;
    // false with the reader's "FILE:LINE: expected …" in *error, the entries before it kept.
    bool readRecord(const QString &path, QString *error);
    // The reader's words for the last line of the record read last, left out because it was
    // cut short; empty when every line was whole.
    const QString &cutShort() const { return m_cutShort; }

    // Entries are numbered from 0 for the life of the log; the kept ones are firstSeq() up to,
    // not including, endSeq().
    qint64 firstSeq() const { return m_firstSeq; }
    qint64 endSeq() const { return m_firstSeq + qint64(m_records.size()); }
    qsizetype size() const { return qsizetype(m_records.size()); }
    // Entries dropped from the front to keep the bound since the last clear().
    qint64 dropped() const { return m_dropped; }
    Entry entry(qint64 seq) const;
    // The same without its words, for those who read only facts.
    Entry facts(qint64 seq) const;
    // Whether the entry is poll traffic that told nothing new; false for one not kept.
    bool isPollNoise(qint64 seq) const
    {
        return seq >= m_firstSeq && seq < endSeq() && m_records[size_t(seq - m_firstSeq)].pollNoise;
    }
    // facts() as the words of an entry look up what it answered.
    FactsOf factsOf() const
    {
        return [this](qint64 seq) {
            return facts(seq);
        };
    }
    Entry last() const { return entry(endSeq() - 1); }
    // The steady time of the newest entry ever, kept or not; none before the first.
    std::optional<qint64> lastAtNs() const { return m_lastAtNs; }
    void clear();

Q_SIGNALS:
    void appended(qint64 seq);
    // extendLast(): the bytes that came on to the entry.
    void extended(qint64 seq, const QByteArray &more, qint64 atNs);
    void changed(qint64 seq);
    void droppedChanged(qint64 dropped);

private:
    // 32 bytes an entry; its facts and bytes lie in a block, facts first, so that the last
    // entry's bytes can grow in place.
    struct Record
    {
        qint64 atNs = 0;
        qint64 wallMs = 0;
        quint32 block = 0; // numbered for the life of the log
        quint32 offset = 0;
        quint32 byteCount = 0;
        quint16 factSize = 0;
        Direction direction = Direction::Event;
        bool pollNoise = false;
    };

    // The public appends for a wall time of one's own: a record's, not the clock's now.
    qint64 appendSent(const QByteArray &bytes, const Said &said, const QString &file, qint64 atNs,
                      qint64 wallMs, bool pollNoise);
    qint64 appendArrival(const QByteArray &bytes, std::span<const Said> answered, qint64 atNs,
                         qint64 wallMs, bool pollNoise);
    qint64 addEvent(const Entry &event, qint64 atNs, qint64 wallMs);
    // An entry read from a record whose entry 0 is this log's entry base.
    void appendRead(const Entry &entry, qint64 base);
    qint64 append(Direction direction, QByteArrayView facts, const QByteArray &bytes, qint64 atNs,
                  qint64 wallMs, bool pollNoise);
    // A format frame's file by its number in m_files, 0 for none; added when new.
    quint16 fileNumber(const QString &file);
    const QByteArray &blockOf(const Record &record) const;
    void dropFront();

    std::deque<Record> m_records;
    std::deque<QByteArray> m_blocks;
    quint32 m_firstBlock = 0;
    qint64 m_firstSeq = 0;
    qint64 m_dropped = 0;
    QString m_cutShort;
    qsizetype m_bytes = 0; // bytes and meanings of the kept entries
    std::optional<qint64> m_lastAtNs; // of the newest entry ever, kept or not
    qint64 m_frontDeltaNs = -1; // the front entry's distance from the one dropped before it
    QString m_writer = QStringLiteral("tester");
    QString m_unit;
    QString m_device;
    int m_baud = 0;
    QStringList m_files{QString()}; // the files of format frames, each once
};
