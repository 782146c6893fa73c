#pragma once

#include "record/Record.h"
#include "session/LineLog.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <array>
#include <optional>

class QIODevice;

// The line log in words for a person (the monitor's columns), and as a record file (see
// record/Record.h): the monitor's Save, a recording, labeller-cli --log.
namespace logformat {

// "→ printer", "← printer", or for an event the program's own name.
QString direction(const LineLog::Entry &entry);
QString delta(qint64 deltaNs);
// The record's header for the log as it stands, its seconds counting from startNs.
record::Header header(const LineLog &log, qint64 startNs);
// Entries as record lines without a header (a report's output, Copy), in the order given;
// their seconds count from the first of them.
QByteArray lines(const LineLog &log, const QList<qint64> &seqs);
// Every kept entry as a record; false on a write error.
bool save(const LineLog &log, QIODevice &device);

} // namespace logformat

// Appends every new entry of a log to a file as it comes, each line whole, until stopped or
// destroyed. The log itself says where a recording starts and ends, so those entries open and
// close the file. Lines go out a few kilobytes at a time, and at the latest kFlushAfter after
// they were made: a write a line would cost the poll more than the rest of its work. A write
// that fails (a full disk) takes back the part of it that was written, so the file ends with a
// whole line, stops the recording and says so in the log and by failed().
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
    static constexpr qsizetype kFlushBytes = 4096;
    static constexpr std::chrono::milliseconds kFlushAfter{100};

    // An entry's words; those of a poll's request and answer made once each.
    QByteArray wordsOf(const LineLog::Entry &entry);
    void addEvent(const QString &text, LineLog::Happened happened);
    // Lines were added to m_pending: written out now or soon.
    void written();
    void flush();
    void fail(const QString &reason);

    LineLog *m_log = nullptr;
    QFile m_file;
    std::optional<record::Writer> m_writer;
    QByteArray m_pending; // whole lines not written yet
    std::array<QByteArray, 257> m_pollWords; // a status request's, then its answer's by byte
    QTimer m_flushTimer;
    qint64 m_whole = 0; // the file's size up to the end of its last whole line
    QString m_failure;
    bool m_starting = false; // in start(), which reports a failure itself
};
