/*
 * Folds log entries, one add() at a time, into the runs, marks, answer times and wall clock steps
 * that the const queries read. add() places the entry on the steady clock, stretches the open run
 * to it, then hands it on by direction: a sent message is remembered by its entry number, an
 * arrival sets the status, an event opens or ends runs and marks. What ends later, such as a
 * download, finds its mark again by that number. Entries must come in order, since the first one
 * fixes the clock's origin and runs are searched by start.
 */
#include "session/Timeline.h"

#include "printer/Protocol.h"
#include "session/LineMeaning.h"

#include <algorithm>

Timeline::Band Timeline::bandOf(int status)
{
    if (status == printer::kNoReply)
        return Band::Offline;
    switch (printer::statusClass(status)) {
    case printer::StatusClass::Ready:
        return Band::Ready;
    case printer::StatusClass::Waiting:
        return Band::Waiting;
    // Leaves the switch for the return below it, so a class that matches no case reads as a fault
    // too.
    case printer::StatusClass::Fault:
        break;
    }
    return Band::Fault;
}

namespace {

// Less than this between the wall clock and the steady one is their drift and the wall
// column's rounding; more, the wall clock was set.
constexpr qint64 kWallStepMs = 100;

} // namespace

qint64 Timeline::msOf(const LineLog::Entry &entry) const
{
    if (!m_origin)
        return entry.time.toMSecsSinceEpoch();
    const auto [originNs, originMs] = *m_origin;
    // Rounded down, before the origin as after it.
    const qint64 sinceNs = entry.atNs - originNs;
    // Division truncates toward zero, so a negative span is first lowered by 999,999: -1 ns
    // becomes -1,000,000 and gives -1 ms, not 0.
    return originMs + (sinceNs >= 0 ? sinceNs : sinceNs - 999'999) / 1'000'000;
}

qint64 Timeline::wallMsAt(qint64 ms) const
{
    if (m_wall.empty())
        return ms;
    const auto after
        = std::upper_bound(m_wall.cbegin(), m_wall.cend(), ms,
                           [](qint64 at, const WallClock &w) { return at < w.fromMs; });
    // The last step at or before ms applies; a place before the first step takes the first one's
    // offset.
    return ms + (after == m_wall.cbegin() ? after : std::prev(after))->offsetMs;
}

qint64 Timeline::place(const LineLog::Entry &entry)
{
    const qint64 wallMs = entry.time.toMSecsSinceEpoch();
    if (!m_origin)
        m_origin = {entry.atNs, wallMs};
    const qint64 ms = msOf(entry);
    const qint64 offsetMs = wallMs - ms;
    // Compared with the last step kept, not the last entry, so slow drift adds up: after a step at
    // 0, offsets of 40 and 90 ms add nothing, and 130 adds a step. The first entry always adds
    // one, with offset 0.
    if (m_wall.empty() || qAbs(offsetMs - m_wall.back().offsetMs) > kWallStepMs)
        m_wall.push_back({ms, offsetMs});
    return ms;
}

void Timeline::add(const LineLog::Entry &entry)
{
    const qint64 ms = place(entry);
    if (m_startMs == 0)
        m_startMs = ms;
    m_endMs = qMax(m_endMs, ms);
    // Done before the entry is handled, so a run that this entry ends or replaces still reaches up
    // to it, and the next run starts where it stops.
    if (m_runOpen)
        m_runs.back().endMs = ms;
    switch (entry.direction) {
    case LineLog::Direction::ToPrinter:
        addSent(entry, ms);
        break;
    case LineLog::Direction::FromPrinter:
        addArrival(entry, ms);
        break;
    case LineLog::Direction::Event:
        addEvent(entry, ms);
        break;
    }
}

void Timeline::addSent(const LineLog::Entry &entry, qint64 ms)
{
    using Sent = LineLog::Sent;
    // Status requests stay out of the ring below, where they would push out the messages whose
    // send time may still be needed.
    if (entry.said.kind == Sent::StatusRequest)
        return;
    // The index wraps at the array's size: the 17th sending overwrites the first.
    m_sendings[m_nextSending++ % m_sendings.size()] = {entry.seq, ms};
    const bool label = entry.said.kind == Sent::PrintSingle || entry.said.kind == Sent::AutoPrint;
    const bool command = entry.said.kind == Sent::Command || entry.said.kind == Sent::Raw;
    if (label || command)
        mark(label ? MarkKind::Label : MarkKind::Command, ms, sentMeaning(entry), entry.seq);
}

void Timeline::addArrival(const LineLog::Entry &entry, qint64 ms)
{
    for (const LineLog::Said &said : entry.answered)
        if (said.waitNs >= 0)
            m_answers.add(ms, float(double(said.waitNs) / 1e6));
    // The printer's state is its last answer's; the record holds no more answers than bytes.
    if (!entry.answered.isEmpty() && entry.answered.size() <= entry.bytes.size())
        setStatus(quint8(entry.bytes.at(entry.answered.size() - 1)), ms);
}

void Timeline::addUnanswered(const LineLog::Entry &entry, qint64 ms)
{
    // Where the message was sent, when that is known, saying how long it went unanswered.
    const auto sent = std::find_if(m_sendings.cbegin(), m_sendings.cend(),
                                   [&](const Sending &s) { return s.seq == entry.said.seq; });
    // Unused slots also hold seq -1, so a message whose entry is unknown would match one and be
    // marked at time 0 without the first test.
    if (entry.said.seq >= 0 && sent != m_sendings.cend())
        mark(MarkKind::Unanswered, sent->atMs,
             QStringLiteral("%1 after %2").arg(entry.text, durationText(double(ms - sent->atMs))),
             entry.seq);
    else
        mark(MarkKind::Unanswered, ms, entry.text, entry.seq);
}

// Does nothing when no mark matches, as when trimBefore() has already dropped it. The callback
// must leave atMs alone, because the marks are kept sorted by it.
void Timeline::closeMark(MarkKind kind, qint64 seq, const std::function<void(Mark &)> &close)
{
    const auto open = std::find_if(m_marks.rbegin(), m_marks.rend(),
                                   [&](const Mark &m) { return m.kind == kind && m.seq == seq; });
    if (open != m_marks.rend())
        close(*open);
}

void Timeline::addEvent(const LineLog::Entry &entry, qint64 ms)
{
    using Happened = LineLog::Happened;
    switch (entry.happened) {
    case Happened::Connected:
        // Without this, an equal status after reconnecting would continue the old run across the
        // gap.
        endRun();
        m_device = entry.device;
        m_baud = entry.baud;
        mark(MarkKind::Connected, ms, entry.text, entry.seq);
        break;
    case Happened::Unanswered:
        addUnanswered(entry, ms);
        break;
    case Happened::ConnectFailed:
    case Happened::Disconnected:
        endRun();
        break;
    case Happened::PortLost:
        endRun();
        mark(MarkKind::Lost, ms, entry.text, entry.seq);
        break;
    case Happened::Offline:
        // Offline is a status with a run of its own, which later entries stretch until an answer
        // or a disconnection; a disconnection leaves a gap instead.
        setStatus(printer::kNoReply, ms);
        break;
    case Happened::DownloadStarted:
        mark(MarkKind::Download, ms, entry.text, entry.seq);
        m_downloadSeq = entry.seq;
        break;
    case Happened::DownloadEnded:
        closeMark(MarkKind::Download, m_downloadSeq, [&](Mark &download) {
            // Drops only what precedes the first ": " and keeps later ones: "A: b: c" becomes "b:
            // c".
            download.endMs = ms;
            // "ship.dwn: 40 of 40 frames answered in 2.1 s"
            download.text = entry.text.section(QStringLiteral(": "), 1);
        });
        m_downloadSeq = -1;
        break;
    case Happened::FrameTimedOut:
        mark(MarkKind::Retry, ms, QStringLiteral("%1: Retry or Cancel asked").arg(entry.text),
             entry.seq);
        // Kept so that the answer or withdrawal, a separate entry, can find this mark.
        m_questionSeq = entry.seq;
        break;
    case Happened::RetryAnswered:
    case Happened::QuestionWithdrawn:
        // How the question ended goes with its mark: "answered Retry", "withdrawn: ...".
        closeMark(MarkKind::Retry, m_questionSeq, [&](Mark &asked) {
            asked.text += entry.happened == Happened::RetryAnswered
                ? QStringLiteral("; answered %1").arg(entry.text)
                : QStringLiteral("; withdrawn: %1").arg(entry.text);
        });
        m_questionSeq = -1;
        break;
    case Happened::Unit:
        m_unit = entry.unit;
        break;
    case Happened::RecordingStarted:
    case Happened::RecordingEnded:
        mark(MarkKind::Recording, ms, entry.text, entry.seq);
        break;
    case Happened::Note:
        break;
    }
}

void Timeline::setStatus(int status, qint64 atMs)
{
    if (m_runOpen && m_runs.back().status == status)
        return;
    m_runs.push_back({atMs, atMs, status});
    m_runOpen = true;
}

void Timeline::endRun()
{
    m_runOpen = false;
}

void Timeline::mark(MarkKind kind, qint64 atMs, const QString &text, qint64 seq)
{
    const Mark mark{kind, atMs, atMs, text, seq};
    if (m_marks.empty() || m_marks.back().atMs <= atMs) {
        m_marks.push_back(mark);
        return;
    }
    // An earlier mark goes in behind those of the same time, so equal times keep their order of
    // arrival.
    m_marks.insert(std::upper_bound(m_marks.begin(), m_marks.end(), atMs,
                                    [](qint64 at, const Mark &m) { return at < m.atMs; }),
                   mark);
}

void Timeline::trimBefore(qint64 ms)
{
    // The last run stays even when it lies wholly before ms, because add() and setStatus() use
    // m_runs.back() while a run is open.
    while (!m_runs.empty() && m_runs.front().endMs < ms && m_runs.size() > 1)
        m_runs.pop_front();
    // The start never passes the end: a last run that ended at 500, trimmed at 900, shrinks to a
    // point at 500.
    if (!m_runs.empty() && m_runs.front().startMs < ms)
        m_runs.front().startMs = qMin(ms, m_runs.front().endMs);
    while (!m_marks.empty() && m_marks.front().endMs < ms)
        m_marks.pop_front();
    m_answers.trimBefore(ms);
    // A step goes only once the next one covers ms: with steps at 0, 1000 and 5000, trimming at
    // 3000 drops just the first.
    while (m_wall.size() > 1 && m_wall[1].fromMs <= ms)
        m_wall.pop_front();
    m_startMs = qMax(m_startMs, ms);
}

void Timeline::clear()
{
    // A new span of the same line: the title still names the port it was connected to last.
    Timeline cleared;
    cleared.m_device = std::move(m_device);
    cleared.m_baud = m_baud;
    cleared.m_unit = std::move(m_unit);
    *this = std::move(cleared);
}

AnswerTimes Timeline::answerTimesBetween(qint64 fromMs, qint64 toMs) const
{
    return m_answers.timesBetween(fromMs, toMs);
}

std::optional<Timeline::Run> Timeline::runAt(qint64 ms) const
{
    // Where one run ends at the moment the next starts, the later run is returned. A moment
    // between runs, past the end of the earlier one, has no status.
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), ms,
                                        [](qint64 at, const Run &run) { return at < run.startMs; });
    if (after == m_runs.cbegin())
        return std::nullopt;
    const Run &run = *std::prev(after);
    if (ms > run.endMs)
        return std::nullopt;
    return run;
}
