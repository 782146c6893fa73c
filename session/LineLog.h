#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

// Everything on the line of one session and everything the tester did or was told, entry by
// entry, in the order it happened: the session's own record, whether or not a window shows it.
// It keeps the last kMaxEntries, fewer when their bytes and meanings pass kMaxBytes (a download
// of big frames). An entry is packed (its bytes and meaning in shared blocks), so that a full log
// stays a few megabytes.
class LineLog : public QObject
{
    Q_OBJECT

public:
    enum class Direction : quint8 { ToPrinter, FromPrinter, Event };
    static constexpr qsizetype kMaxEntries = 100'000;
    static constexpr qsizetype kMaxBytes = qsizetype(2) * 1024 * 1024;

    struct Entry
    {
        qint64 seq = -1; // -1: no such entry
        QDateTime time;
        qint64 atNs = 0;
        qint64 deltaNs = -1; // since the entry before; -1 for the first ever
        Direction direction = Direction::Event;
        QByteArray bytes;
        QString meaning;
        // Poll traffic that told nothing new: a status request and an answer that did not
        // change the status.
        bool pollNoise = false;
        QString writer; // whose events the log holds: "tester" or "labeller-cli"
    };

    explicit LineLog(QObject *parent = nullptr);
    ~LineLog() override;

    // Stamped with the steady clock of PrinterSession::nowNs(). Returns the entry's number.
    qint64 append(Direction direction, const QByteArray &bytes, const QString &meaning, qint64 atNs,
                  bool pollNoise = false);
    // The program whose events these are, "tester" unless told.
    void setWriter(const QString &writer) { m_writer = writer; }
    QString writer() const { return m_writer; }
    // An event of the writer's: connected, a download's end, a box shown.
    qint64 addEvent(const QString &text, qint64 atNs);
    qint64 addEvent(const QString &text);
    // More bytes for the last entry, which must be the newest.
    void extendLast(const QByteArray &bytes, qint64 atNs);
    void setPollNoise(qint64 seq, bool noise);

    // Entries are numbered from 0 for the life of the log; the kept ones are firstSeq() up to,
    // not including, endSeq().
    qint64 firstSeq() const { return m_firstSeq; }
    qint64 endSeq() const { return m_firstSeq + qint64(m_records.size()); }
    qsizetype size() const { return qsizetype(m_records.size()); }
    // Entries dropped from the front to keep the bound since the last clear().
    qint64 dropped() const { return m_dropped; }
    Entry entry(qint64 seq) const;
    Entry last() const { return entry(endSeq() - 1); }
    void clear();

Q_SIGNALS:
    void appended(qint64 seq);
    // extendLast(): the bytes that came on to the entry.
    void extended(qint64 seq, const QByteArray &more, qint64 atNs);
    void changed(qint64 seq);
    void droppedChanged(qint64 dropped);

private:
    // 32 bytes an entry; its bytes and meaning (UTF-8) lie in a block, meaning first, so that the
    // last entry's bytes can grow in place.
    struct Record
    {
        qint64 atNs = 0;
        qint64 wallMs = 0;
        quint32 block = 0; // numbered for the life of the log
        quint32 offset = 0;
        quint32 byteCount = 0;
        quint16 meaningSize = 0;
        Direction direction = Direction::Event;
        bool pollNoise = false;
    };

    const QByteArray &blockOf(const Record &record) const;
    void dropFront();

    std::deque<Record> m_records;
    std::deque<QByteArray> m_blocks;
    quint32 m_firstBlock = 0;
    qint64 m_firstSeq = 0;
    qint64 m_dropped = 0;
    qsizetype m_bytes = 0; // bytes and meanings of the kept entries
    std::optional<qint64> m_lastAtNs; // of the newest entry ever, kept or not
    qint64 m_frontDeltaNs = -1; // the front entry's distance from the one dropped before it
    QString m_writer = QStringLiteral("tester");
};
