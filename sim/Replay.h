#pragma once

#include "record/Facts.h"
#include "sim/SimLabeller.h"

#include <QHash>
#include <QList>
#include <QObject>

class QTimer;

#include <optional>
#include <vector>

// A printer as a record of the line shows it: each message it was sent, with the byte that
// answered it and the printer's own time for it (or no answer), the bytes nobody asked for, and
// when its device went away and came back. Times count from the record's first message to the
// printer.
//
// An answer belongs to the send the record pairs it with: a frame whose first send went
// unanswered and whose resend was answered is answered on its resend. A message
// is answered as the record's message with the same bytes nearest in time was, one not yet used
// preferred, so that a frame sent again is answered as the record's resend was. A message the
// record never saw is answered as the nearest of its kind (a label printed on another day), else
// as the nearest message of any kind; the reply then says so in its note. A message the record
// ended on while its answer could still come (no later message was answered, and no event gave
// up on it) tells nothing of the printer: it is passed over while another is in the record.
class Replay
{
public:
    // What the printer did on its own at a moment of the log.
    struct Happening
    {
        enum class What : quint8 { Bytes, Lost, Back };
        What what = What::Bytes;
        qint64 atNs = 0;
        QByteArray bytes; // Bytes: what it sent
    };
    struct Reply
    {
        QList<SimLabeller::Answer> answers; // none: no answer
        QString note; // why it answers as it does, when the log did not see this message
    };

    // A record's every entry; nothing, with "FILE:LINE: expected …" in *error, for a file that
    // is not a record. *cut: the reader's words for a last line cut short and left out.
    static std::optional<Replay> read(const QString &path, QString *error, QString *cut);
    // The entries of a record, in order, with their pairing as written.
    void add(const record::Entry &entry);

    Reply answer(const QByteArray &message, qint64 atNs);
    const QList<Happening> &happenings() const { return m_happenings; }
    qsizetype messageCount() const { return qsizetype(m_asked.size()); }
    // From the first message to the last entry.
    qint64 spanNs() const { return m_endNs; }

private:
    // How a message is known when its bytes were never sent in the log: "status request",
    // "print label", a setting by its name ("speed"), "frame" or "bytes".
    static QString kindOf(const QByteArray &bytes);

    struct Asked
    {
        qint64 atNs = 0;
        QByteArray bytes;
        std::optional<char> answer;
        qint64 waitNs = 0; // from its last bit on the line to the answer's first byte
        bool used = false;
    };

    qint64 sinceStart(qint64 atNs) const { return atNs - m_originNs.value_or(atNs); }
    // Of the messages numbered in list (in order of time), the one nearest atNs, those used
    // counting as further away; -1 when the list is empty.
    qsizetype nearest(const QList<qsizetype> &list, qint64 atNs) const;
    // As nearest(), of the messages whose fate the record tells, or of all (undecided true).
    qsizetype nearestOf(const QList<qsizetype> &list, qint64 atNs, bool undecided) const;
    // Whether the record ended before it told whether the message was answered.
    bool isUndecided(qsizetype index) const;
    // The messages sent so far have the fate the record gives them, up to (not with) upTo.
    void decide(qsizetype upTo) { m_decided = std::max(m_decided, upTo); }
    QString describe(const Asked &asked) const;
    void happen(const Happening &happening);
    // The messages an event of the record gives up on: the tester found them unanswered, or the
    // line went.
    void decideBy(const record::Entry &event);

    std::vector<Asked> m_asked;
    QHash<QByteArray, QList<qsizetype>> m_byBytes;
    QHash<QString, QList<qsizetype>> m_byKind;
    QList<qsizetype> m_all;
    QHash<qint64, qsizetype> m_bySeq; // the log's entry number of a message
    QList<Happening> m_happenings;
    std::optional<qint64> m_originNs; // the first message's time in the log
    qsizetype m_decided = 0; // messages before this one: answered, or known to be unanswered
    std::optional<qint64> m_lostAtNs; // the device is gone and not yet back
    int m_lookMs = 0; // how often the recording tester looked for it meanwhile
    qint64 m_endNs = 0;
    bool m_toldPastEnd = false;
};

// Plays a replay on a simulated labeller: its clock starts at the first message received;
// the printer's own bytes, its device going and coming back follow that clock.
class ReplayPlayer : public QObject
{
    Q_OBJECT

public:
    ReplayPlayer(Replay replay, SimLabeller *sim, QObject *parent = nullptr);

Q_SIGNALS:
    // What the replay did that a reader of the simulator's log should know.
    void said(const QString &line);

private:
    void start();
    // The next happening at its moment: one timer at a time, none longer than an hour, so that
    // a record of any length places its last events right.
    void scheduleNext();
    void play(const Replay::Happening &happening);

    Replay m_replay;
    SimLabeller *m_sim = nullptr;
    qint64 m_startNs = -1;
    qsizetype m_next = 0; // the next happening to play
    QTimer *m_timer = nullptr;
};
