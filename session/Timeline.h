#pragma once

#include "session/AnswerTimes.h"
#include "session/AnswerTrail.h"
#include "session/LineLog.h"

#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

// The printer over time, from the facts of a line log, live or read back from a record: runs of
// equal status (not one item an entry), marks for what happened, and the answer time of each
// answered message, all as the entries say (their pairing and times are the ledger's, never
// worked out again here). Times are places on the steady clock, in ms since the epoch as the
// wall clock read at the first entry: a wall clock set back or forward while the line was
// watched neither folds the picture over itself nor stretches a status over the hour it jumped.
// What the wall clock read at a place is wallMsAt()'s, for the words and the axis.
class Timeline
{
public:
    // How the band reads at a glance; nothing is drawn while disconnected.
    enum class Band { Ready, Waiting, Fault, Offline };

    struct Run
    {
        qint64 startMs = 0;
        qint64 endMs = 0; // the last entry seen while it held
        int status = 0; // the reply byte, or printer::kNoReply while offline
    };

    enum class MarkKind {
        Label, // a label printed
        Command, // a printer setting set
        Download, // a span, from its start to its end
        Retry, // a frame went unanswered and Retry or Cancel was asked
        Unanswered, // a label or command the printer never answered
        Lost, // the port went away
        Connected, // connected, or connected again after a loss
        Recording, // a recording started or ended
    };

    struct Mark
    {
        MarkKind kind = MarkKind::Label;
        qint64 atMs = 0;
        qint64 endMs = 0; // a download's end; the same as atMs for the others
        QString text; // its tooltip, whole
        qint64 seq = -1; // the log entry it stands for
    };

    using Answer = AnswerTrail::Answer;

    static Band bandOf(int status);

    // Entries in the order the log holds them.
    void add(const LineLog::Entry &entry);
    // Where an entry stands on the timeline: its steady time, placed after the first entry's.
    qint64 msOf(const LineLog::Entry &entry) const;
    // What the wall clock read at a place on the timeline.
    qint64 wallMsAt(qint64 ms) const;
    // Forgets what lies before the log's first kept entry.
    void trimBefore(qint64 ms);
    // Forgets everything but the port and the unit the title names.
    void clear();

    const std::deque<Run> &runs() const { return m_runs; }
    // What the picture's title names: the port it was connected to last and the unit under test.
    const QString &device() const { return m_device; }
    int baud() const { return m_baud; }
    const QString &unit() const { return m_unit; }
    const std::deque<Mark> &marks() const { return m_marks; }
    // Each answer, or in a timeline of a very long record the extremes of each short stretch of
    // the oldest (AnswerTrail).
    const std::deque<Answer> &answers() const { return m_answers.points(); }
    // The answers that came between fromMs and toMs.
    AnswerTimes answerTimesBetween(qint64 fromMs, qint64 toMs) const;
    // The first and the last moment it holds anything of; 0 and 0 while empty.
    qint64 startMs() const { return m_startMs; }
    qint64 endMs() const { return m_endMs; }
    // The status at ms, if it was connected and answering or offline then.
    std::optional<Run> runAt(qint64 ms) const;

private:
    // The entry's place, the clock's origin set by the first entry, and the wall clock's steps.
    qint64 place(const LineLog::Entry &entry);
    void addSent(const LineLog::Entry &entry, qint64 ms);
    void addArrival(const LineLog::Entry &entry, qint64 ms);
    void addEvent(const LineLog::Entry &entry, qint64 ms);
    void addUnanswered(const LineLog::Entry &entry, qint64 ms);
    // The newest mark of kind numbered seq, when there is one, closed as close says.
    void closeMark(MarkKind kind, qint64 seq, const std::function<void(Mark &)> &close);
    void setStatus(int status, qint64 atMs);
    void endRun();
    // Marks in order of time: an unanswered label is marked where it was sent.
    void mark(MarkKind kind, qint64 atMs, const QString &text, qint64 seq);

    std::deque<Run> m_runs;
    bool m_runOpen = false; // the last run goes on
    std::deque<Mark> m_marks;
    AnswerTrail m_answers;
    qint64 m_downloadSeq = -1; // the open download's mark, by its entry
    qint64 m_questionSeq = -1; // the last Retry mark, which learns how its question ended
    // The last messages sent that an answer may still be owed for, by entry: how long one went
    // unanswered is told from its send. A message is given up on within seconds of its send.
    struct Sending
    {
        qint64 seq = -1;
        qint64 atMs = 0;
    };
    std::array<Sending, 16> m_sendings{};
    size_t m_nextSending = 0;
    QString m_device;
    int m_baud = 0;
    QString m_unit;
    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    // The steady clock's origin: the first entry's steady and wall times.
    std::optional<std::pair<qint64, qint64>> m_origin; // ns, ms
    // From each place on, the wall clock read offsetMs more than the place; a new one wherever
    // it was set, oldest first.
    struct WallClock
    {
        qint64 fromMs = 0;
        qint64 offsetMs = 0;
    };
    std::deque<WallClock> m_wall;
};
