#pragma once

#include "session/MessageLedger.h"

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
    enum class Direction : quint8 { ToPrinter, FromPrinter, Event };
    using Sent = MessageLedger::Sent;
    // What an event was, for those who draw the log over time; its words are its text.
    enum class Happened : quint8 {
        Note, // anything else: a box shown, the unit under test, an error
        Connected,
        ConnectFailed,
        Disconnected,
        PortLost,
        Offline, // the printer stopped answering status requests
        DownloadStarted,
        FrameTimedOut, // the operator is asked Retry or Cancel
        RetryAnswered,
        DownloadEnded,
        RecordingStarted,
        RecordingEnded, // stopped, or failed
    };
    static constexpr qsizetype kMaxEntries = 100'000;
    static constexpr qsizetype kMaxBytes = qsizetype(2) * 1024 * 1024;

    // A message to the printer as the log keeps it.
    struct Said
    {
        Sent kind = Sent::StatusRequest;
        int frame = 0; // format frames: its number in the file
        int attempt = 0; // format frames: 0 for the first send
        qint64 seq = -1; // the entry that wrote it; -1 when the log no longer holds it
    };

    struct Entry
    {
        qint64 seq = -1; // -1: no such entry
        QDateTime time;
        qint64 atNs = 0;
        qint64 deltaNs = -1; // since the entry before; -1 for the first ever
        Direction direction = Direction::Event;
        QByteArray bytes;
        QString meaning; // in words, made from the facts below
        // Poll traffic that told nothing new: a status request and an answer that did not
        // change the status.
        bool pollNoise = false;
        QString writer; // whose events the log holds: "tester" or "labeller-cli"
        // To the printer: what the message was for; file: a format frame's file.
        Said said;
        QString file;
        // From the printer: what byte i answered; the bytes after the last answered nothing.
        QList<Said> answered;
        // An event: what it was, and its text.
        Happened happened = Happened::Note;
        QString text;
    };

    explicit LineLog(QObject *parent = nullptr);
    ~LineLog() override;

    // Each is stamped with the steady clock of PrinterSession::nowNs() and returns the entry's
    // number. A message written to the printer; file names a format frame's file.
    qint64 appendSent(const QByteArray &bytes, const Said &said, const QString &file, qint64 atNs,
                      bool pollNoise = false);
    // Bytes from the printer, and what each of them answered (said.seq as the log numbered it).
    qint64 appendArrival(const QByteArray &bytes, std::span<const Said> answered, qint64 atNs,
                         bool pollNoise = false);
    // The program whose events these are, "tester" unless told.
    void setWriter(const QString &writer) { m_writer = writer; }
    QString writer() const { return m_writer; }
    // An event of the writer's: connected, a download's end, a box shown.
    qint64 addEvent(const QString &text, qint64 atNs, Happened happened = Happened::Note);
    qint64 addEvent(const QString &text, Happened happened = Happened::Note);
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
    // The same without its words, for those who read only facts.
    Entry facts(qint64 seq) const;
    Entry last() const { return entry(endSeq() - 1); }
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

    qint64 append(Direction direction, QByteArrayView facts, const QByteArray &bytes, qint64 atNs,
                  bool pollNoise);
    // A format frame's file by its number in m_files, 0 for none; added when new.
    quint16 fileNumber(const QString &file);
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
    QStringList m_files{QString()}; // the files of format frames, each once
};
