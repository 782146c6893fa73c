#pragma once

#include "session/LineLog.h"

#include <QFile>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class QIODevice;

// The one record format of the line log, for every file it goes to: the monitor's Save, a
// recording, labeller-cli --log. One entry a line, columns separated by tabs: date and time,
// time since the entry before, way, hex, text, meaning.
namespace logformat {

// "→ printer", "← printer", or for an event the program's own name.
QString direction(const LineLog::Entry &entry);
QString delta(qint64 deltaNs);
QString line(const LineLog::Entry &entry);
// Every kept entry as UTF-8 text; false on a write error.
bool save(const LineLog &log, QIODevice &device);

// Reads lines of the format back into entries with their facts, in order: the way and bytes
// from their columns, what each message was for and what each answer answered from the words,
// the time since the start from the time-since column. A line not in the format is refused
// with what was expected.
class Reader
{
public:
    // The entry of one line, or nothing with *error saying what was expected; an empty line is
    // no entry and no error.
    std::optional<LineLog::Entry> read(const QString &line, QString *error);

private:
    struct Pending
    {
        qint64 seq = -1;
        LineLog::Said said;
        QString what; // a label's or command's words
        qint64 owedUntilNs = 0; // all but frames: as the session's ledger owes them
    };

    // The time of the first column, in ms since the epoch.
    std::optional<qint64> msOf(QStringView text);
    // The oldest message still owed whose description what matches; taken.
    std::optional<LineLog::Said> take(const QString &what);

    qint64 m_seq = 0;
    qint64 m_atNs = 0;
    int m_baud = 9600;
    QString m_hour; // the date and hour last read, and when it began
    qint64 m_hourMs = 0;
    std::optional<qint64> m_lastMs;
    std::deque<Pending> m_pending;
};

// The rate of the line in an event saying it was connected ("connected to X at 19200 baud").
std::optional<int> connectedBaud(const QString &text);

// Every entry of a file, in order; false with "LINE: what was expected" (or why it could not
// be read) in *error.
bool read(const QString &path, const std::function<void(const LineLog::Entry &)> &each,
          QString *error);

} // namespace logformat

// Appends every new entry of a log to a file as it comes, each line whole, until stopped or
// destroyed. The log itself says where a recording starts and ends, so those entries open and
// close the file. A write that fails (a full disk) takes back the part of its line that was
// written, stops the recording and says so in the log and by failed().
class LogRecorder : public QObject
{
    Q_OBJECT

public:
    explicit LogRecorder(LineLog *log, QObject *parent = nullptr);
    ~LogRecorder() override;

    // Returns false with the reason when the file cannot be opened or written; a recording
    // running already is stopped first.
    bool start(const QString &path, QString *error);
    // A last line that cannot be written fails the recording as any other (failed()).
    void stop();
    bool isRecording() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    // Why the last recording failed; empty while it has not.
    QString failure() const { return m_failure; }

Q_SIGNALS:
    // Started or stopped, by anyone or by a failed write.
    void recordingChanged(bool on, const QString &path);
    // A recording that had started stopped because a write failed; said once.
    void failed(const QString &reason);

private:
    void write(const QString &line);
    void fail();

    LineLog *m_log = nullptr;
    QFile m_file;
    qint64 m_whole = 0; // the file's size up to the end of its last whole line
    QString m_failure;
    bool m_starting = false; // in start(), which reports a failure itself
};
