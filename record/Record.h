#pragma once

#include "record/Facts.h"

#include <QHash>

#include <deque>
#include <functional>
#include <optional>

class QIODevice;

// The record of the line as a file: what --log, Record to file and the monitor's Save write, and
// what the timeline, the replay and labeller-cli timeline read. A header line names the format,
// then one entry a line, in columns separated by tabs:
//
//   time (ISO 8601 with its offset) · seconds since the header's start (steady clock) · entry
//   number · send|recv|event · facts (key=value, space-separated) · bytes in hex · bytes as
//   text · words
//
// Every fact a reader needs is a column or a key of its own, written by the code that knows it;
// the last two columns are for a person with less or grep, and nothing reads them. The table of
// keys is in docs/architecture.md.
namespace record {

inline constexpr int kVersion = 1;
// No line of a record is longer: a frame is at most 4096 bytes, and what a reader takes must be
// bounded whatever the file holds.
inline constexpr qsizetype kMaxLine = qsizetype(256) * 1024;

struct Header
{
    QString program; // "labeller-tester", "labeller-cli"
    QString version;
    QString writer; // whose events: "tester" or "labeller-cli"
    QDateTime start; // the wall clock at seconds 0
    QString device; // open when the record started; empty when not
    int baud = 0;
    QString unit;
    // The line before this header was cut short (a recording stopped by a crash) and ended by
    // the recording this header starts.
    bool followsCut = false;
};

// Turns entries into the record's lines. Times count from startNs, the steady clock at the
// header's start; entries numbered before firstSeq are not in the file, so an answer to one of
// them says it answered something unknown.
class Writer
{
public:
    Writer(qint64 startNs, qint64 firstSeq);

    static QByteArray header(const Header &header);
    // The entry's line, with its newline; words: its meaning for a person (no tab, no newline).
    void line(const Entry &entry, QByteArray *out);
    // The same with the words given as UTF-8 (a recording keeps a poll's words made).
    void line(const Entry &entry, QByteArrayView words, QByteArray *out);
    // Bytes that came on to an entry already written: a line of their own for the same entry.
    void continuation(const Entry &entry, const QByteArray &more, qint64 atNs, QByteArray *out);

private:
    // more: the bytes came on to the entry before, a line of its own.
    void write(const Entry &entry, QByteArrayView words, bool more, QByteArray *out);
    void time(qint64 wallMs, QByteArray *out);
    // The facts column's answers= and waitUs= of an arrival.
    void appendAnswers(const QList<Said> &answered, QByteArray *out) const;
    // The facts column of an event after its event=.
    void appendEventFacts(const Entry &entry, QByteArray *out) const;

    qint64 m_startNs = 0;
    qint64 m_firstSeq = 0;
    // The wall clock's quarter hour last written (offsets change only on quarter hours) and
    // what it reads in local time.
    qint64 m_quarter = -1;
    QByteArray m_quarterText; // "2026-12-16T21:45"
    QByteArray m_offsetText; // "+01:00"
};

// Reads a record's lines back into entries with their facts, in order, taking the pairing as
// written. A line not in the format, or one that contradicts itself or what came before (more
// answers than bytes, an answer to an entry that is not a message), is refused with what was
// expected.
class Reader
{
public:
    // The entry of one line (without its line end), or nothing: *error empty for a header or an
    // empty line, else what was expected.
    std::optional<Entry> read(QByteArrayView line, QString *error);
    // The header read last; none before the first.
    const std::optional<Header> &header() const { return m_header; }
    // How many of the last messages sent an answer or an event may refer to; a reference to one
    // before them is refused as one to nothing sent.
    static constexpr qsizetype kMessages = 4096;
    // How many messages it holds for that.
    qsizetype messagesHeld() const { return m_messages.size(); }

private:
    struct Tokens;
    // What was expected where a line is refused; none where it was read.
    using Refusal = std::optional<QString>;

    bool readHeader(QByteArrayView line, QString *error);
    // A line that is not an entry of a record after its header.
    Refusal refuseBeforeHeader(QByteArrayView line) const;
    // The columns every entry has, into entry; the facts column into tokens.
    Refusal readColumns(QByteArrayView line, Entry &entry, Tokens &tokens, qint64 &fileSeq) const;
    Refusal readSent(const Tokens &tokens, qint64 fileSeq, Entry &entry);
    Refusal readArrival(const Tokens &tokens, Entry &entry);
    Refusal readEvent(const Tokens &tokens, Entry &entry);

    struct Message
    {
        qint64 seq = -1; // as the reader numbers entries
        Said said;
        bool answered = false;
    };

    // The message of this record an answer or event refers to: nullptr for "-", one before the
    // record; none for a reference to nothing sent.
    std::optional<Message *> messageOf(QByteArrayView ref);

    std::optional<Header> m_header;
    qint64 m_baseNs = 0; // the steady time of the header's start, as this reader counts it
    qint64 m_startWallMs = 0;
    qint64 m_lastNs = 0;
    qint64 m_seq = 0; // the next entry's number
    std::optional<qint64> m_lastFileSeq; // the entry number of the line before, in the file
    // By the file's entry number, since the header: the newest kMessages only. A writer pairs a
    // byte only with a message still owed an answer, seconds old at most; a record of days would
    // otherwise cost a reader every message it holds.
    QHash<qint64, Message> m_messages;
    std::deque<qint64> m_messageOrder; // the keys of m_messages, oldest first
};

// Every entry of a file, in order; false with "FILE:LINE: expected …" (or why it could not be
// read) in *error. A byte-order mark and CRLF line ends read as if they were not there. A last
// line without its line end was cut short (a recording stopped by a crash, a copy taken while it
// was written): it is left out, the lines before it are read, and *cut says so ("FILE:LINE: the
// last line is cut short: read up to line N"); *cut is empty when every line was whole.
bool read(const QString &path, const std::function<void(const Entry &)> &each, QString *error,
          QString *cut);
bool read(QIODevice &device, const QString &name, const std::function<void(const Entry &)> &each,
          QString *error, QString *cut);

// Names for a person and for the facts column.
QString sentName(Sent kind);
QString happenedName(Happened happened);

} // namespace record
