#pragma once

#include "session/PrinterSession.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QFile>
#include <QHash>

#include <deque>

class QIODevice;
class QTimer;

// Everything on the line of one session, entry by entry, with what it means to the labeller:
// the model behind the line monitor. It only listens to the session, never asks it anything.
// New entries reach the view in batches, at most 20 times a second; the last kMaxEntries are
// kept.
class LineLog : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Delta, Direction, Hex, Text, Meaning, ColumnCount };
    enum class Way { ToPrinter, FromPrinter, Event };
    // True for poll traffic that told nothing new: a status request and its answer that did
    // not change the status.
    static constexpr int kPollNoiseRole = Qt::UserRole + 1;
    static constexpr qsizetype kMaxEntries = 100'000;

    struct Entry
    {
        QDateTime time;
        qint64 atNs = 0;
        qint64 deltaNs = -1; // since the entry before; -1 for the first
        Way way = Way::Event;
        QByteArray bytes;
        QString meaning;
        bool pollNoise = false;
        qint64 seq = 0;
    };

    explicit LineLog(PrinterSession *session, QObject *parent = nullptr);
    ~LineLog() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const Entry &entry(int row) const { return m_entries[size_t(row)]; }
    // Entries dropped from the front to keep the bound.
    qint64 dropped() const { return m_dropped; }

    // The view stops moving; entries keep coming and show on resume.
    void setPaused(bool paused);
    void clear();

    // One entry a line, columns separated by tabs.
    static QString line(const Entry &entry);
    // Every entry, held back ones too, as UTF-8 text; false on a write error.
    bool save(QIODevice &device) const;

    // Appends every entry to path as it comes, flushed at least once a second. Returns false
    // with the reason when the file cannot be opened.
    bool startRecording(const QString &path, QString *error);
    void stopRecording();
    bool isRecording() const { return m_record.isOpen(); }

    // An event of the tester's (connected, a download's end, an error shown), timed now.
    void addEvent(const QString &text);

Q_SIGNALS:
    void droppedChanged(qint64 dropped);
    // Recording stopped because a write failed; said once.
    void recordingFailed(const QString &reason);

private:
    void sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
              const MessageLedger::Message &message);
    void received(const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival);
    // "frame 3", "set speed 60": what an answer answered.
    QString answeredWhat(const MessageLedger::Message &message);
    void add(Way way, const QByteArray &bytes, const QString &meaning, qint64 atNs,
             bool pollNoise = false);
    Entry *lastEntry();
    Entry *find(qint64 seq);
    void entryChanged(const Entry *changed);
    void flush();
    void record(const Entry &entry);

    std::deque<Entry> m_entries; // shown
    std::deque<Entry> m_pending; // not yet shown
    qint64 m_dropped = 0;
    qint64 m_lastNs = -1;
    bool m_paused = false;
    QTimer *m_batch = nullptr;

    // What the messages still owed an answer said, by ledger id (status requests and frames
    // are told by their kind).
    static constexpr qsizetype kWhatKept = 256;
    QHash<qint64, QString> m_what;
    int m_lastStatus = -2;
    // The last status request: shown only if its answer is news.
    struct
    {
        qint64 id = -1;
        qint64 seq = -1;
    } m_statusRequest;
    qint64 m_nextSeq = 0;
    QString m_file; // of the running download

    QFile m_record;
    QTimer *m_recordFlush = nullptr;
};
