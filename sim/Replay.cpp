/*
 * Replays a recorded session against whoever talks to the simulator. Replay turns the log into a
 * list of messages sent, each with the answer it got, and a timeline of happenings nobody asked
 * for; ReplayPlayer feeds both to a SimLabeller. add() takes the entries one by one and files each
 * message by sequence number, bytes and kind, while m_decided marks how far a missing answer
 * counts as silence. answer() picks the logged message nearest in time, trying the same bytes,
 * then the same kind, then anything. The player's clock starts at the first message it receives.
 */
#include "sim/Replay.h"

#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "record/Record.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <chrono>

namespace {

using steady::nowNs;

// A message already used once counts as this much further away: a frame sent again is answered
// as the log's resend was, while a status request between two of the log's takes the nearer.
constexpr qint64 kUsedNs = 1'000'000'000;

// What a message is, in the printer's words where they know it: "set speed 60", "02 41 03".
QString nameOf(const QByteArray &bytes)
{
    const QString described = printer::describeMessage(bytes);
    return described.isEmpty() ? printer::hexBytes(bytes) : described;
}

// 1500000000 gives "+1.500 s".
QString seconds(qint64 ns)
{
    return QStringLiteral("+%1 s").arg(double(ns) / 1e9, 0, 'f', 3);
}

} // namespace

std::optional<Replay> Replay::read(const QString &path, QString *error, QString *cut)
{
    Replay replay;
    if (!record::read(
            path, [&replay](const record::Entry &entry) { replay.add(entry); }, error, cut))
        return std::nullopt;
    return replay;
}

// The key of m_byKind, coarser than the bytes: print labels share one kind whatever follows those
// two words.
QString Replay::kindOf(const QByteArray &bytes)
{
    if (const printer::Command *setting = printer::commandOf(bytes))
        return QString::fromLatin1(setting->name);
    const QString described = printer::describeMessage(bytes);
    if (described == u"status request")
        return QStringLiteral("status request");
    if (described.startsWith(u"print label"))
        return QStringLiteral("print label");
    return bytes.startsWith(printer::kStx) ? QStringLiteral("frame") : QStringLiteral("bytes");
}

void Replay::add(const record::Entry &entry)
{
    using Direction = record::Direction;
    using Happened = record::Happened;
    // The log's time counts from the first message to the printer, so the origin is set before
    // this entry's own time is worked out.
    if (entry.direction == Direction::ToPrinter && !m_originNs)
        m_originNs = entry.atNs;
    const qint64 atNs = sinceStart(entry.atNs);
    m_endNs = std::max(m_endNs, atNs);
    switch (entry.direction) {
    case Direction::ToPrinter: {
        const auto index = qsizetype(m_asked.size());
        // The indexes hold positions in m_asked, and their lists grow in the log's order, which
        // nearestOf() relies on as order of time.
        m_asked.push_back({atNs, entry.bytes, std::nullopt, 0, false});
        m_bySeq.insert(entry.seq, index);
        m_byBytes[entry.bytes].append(index);
        m_byKind[kindOf(entry.bytes)].append(index);
        m_all.append(index);
        break;
    }
    case Direction::FromPrinter: {
        QByteArray unasked;
        // Each byte is matched to the message it answered, and a message keeps one byte only. Of
        // two bytes that both name message 7, the first becomes its answer and the second joins
        // unasked, as does a byte with no known message.
        for (qsizetype i = 0; i < entry.bytes.size(); ++i) {
            const record::Said said
                = i < entry.answered.size() ? entry.answered.at(i) : record::Said{};
            const qint64 seq = said.seq;
            const auto found = m_bySeq.constFind(seq);
            if (seq < 0 || found == m_bySeq.cend() || m_asked[size_t(*found)].answer) {
                unasked += entry.bytes.at(i);
                continue;
            }
            Asked &asked = m_asked[size_t(*found)];
            asked.answer = entry.bytes.at(i);
            asked.waitNs = std::max<qint64>(0, said.waitNs);
            // A printer answers in order: what was sent before the message it answered and has
            // no answer got none.
            decide(*found + 1);
        }
        if (!unasked.isEmpty())
            happen({Happening::What::Bytes, atNs, unasked});
        break;
    }
    case Direction::Event:
        decideBy(entry);
        if (entry.happened == Happened::PortLost) {
            m_lostAtNs = atNs;
            // Kept to time the return: with looks 1000 ms apart, a connection logged at 5 s is
            // placed at 4.5 s, though never before the loss.
            m_lookMs = entry.lookMs;
            happen({Happening::What::Lost, atNs, {}});
        } else if (entry.happened == Happened::Connected && m_lostAtNs) {
            // The device came back between the look that opened it and the one before: half
            // a look early is as near as the record tells.
            happen({Happening::What::Back,
                    std::max(*m_lostAtNs, atNs - qint64(m_lookMs) * 500'000),
                    {}});
            // Without this, a later Connected with no new loss would add a second return.
            m_lostAtNs.reset();
        }
        break;
    }
}

void Replay::happen(const Happening &happening)
{
    // In order of time, which the record's entries need not quite be.
    const auto at = std::upper_bound(m_happenings.begin(), m_happenings.end(), happening.atNs,
                                     [](qint64 ns, const Happening &h) { return ns < h.atNs; });
    // Equal times go behind those already there, so happenings of one moment keep the log's order.
    m_happenings.insert(at, happening);
}

void Replay::decideBy(const record::Entry &event)
{
    using Happened = record::Happened;
    switch (event.happened) {
    case Happened::Unanswered:
        // One past the index, so that the unanswered message itself is settled too.
        if (const auto found = m_bySeq.constFind(event.said.seq); found != m_bySeq.cend())
            decide(*found + 1);
        break;
    case Happened::Offline:
        // Said at the poll's tick, whose own request was written just before.
        decide(qsizetype(m_asked.size()) - 1);
        break;
    case Happened::PortLost:
        // The loss settles all messages so far, the last included, unlike Offline, which leaves
        // the last one open: of five messages, Offline passes 4 and this passes 5.
        decide(qsizetype(m_asked.size()));
        break;
    default:
        break;
    }
}

bool Replay::isUndecided(qsizetype index) const
{
    // An answer decides a message wherever it stands. Without one, it is decided only below
    // m_decided; beyond that, the log does not tell whether an answer was still to come.
    return index >= m_decided && !m_asked[size_t(index)].answer;
}

qsizetype Replay::nearest(const QList<qsizetype> &list, qint64 atNs) const
{
    // Messages with a known outcome come first. An undecided one is taken only when the list has
    // nothing else, and it then yields no answer.
    const qsizetype decided = nearestOf(list, atNs, false);
    return decided >= 0 ? decided : nearestOf(list, atNs, true);
}

qsizetype Replay::nearestOf(const QList<qsizetype> &list, qint64 atNs, bool undecided) const
{
    // Past the log's end the printer stays as it last was: the newest is nearest, used or not.
    const qint64 usedNs = atNs <= m_endNs ? kUsedNs : 0;
    // For a request at 10 s, a used message at 9.9 s costs 1.1 s and an unused one at 10.5 s costs
    // 0.5 s, so the unused one wins.
    const auto cost = [&](qsizetype index) {
        const Asked &asked = m_asked[size_t(index)];
        return std::abs(asked.atNs - atNs) + (asked.used ? usedNs : 0);
    };
    // The list is in order of time: look outwards from atNs until nothing nearer can come.
    const auto from
        = std::lower_bound(list.cbegin(), list.cend(), atNs, [this](qsizetype index, qint64 ns) {
              return m_asked[size_t(index)].atNs < ns;
          });
    qsizetype best = -1;
    qint64 bestCost = std::numeric_limits<qint64>::max();
    // False ends the walk in that direction: distance only grows outwards and use only adds to the
    // cost, so nothing further on can beat the best. An undecided message is passed over without
    // ending the walk.
    const auto consider = [&](qsizetype index) {
        if (std::abs(m_asked[size_t(index)].atNs - atNs) >= bestCost)
            return false;
        if (!undecided && isUndecided(index))
            return true;
        if (const qint64 c = cost(index); c < bestCost) {
            best = index;
            bestCost = c;
        }
        return true;
    };
    // Forwards first: when a message before atNs and one after it cost the same, the later one
    // stays, since a tie replaces nothing.
    for (auto it = from; it != list.cend() && consider(*it); ++it) { }
    for (auto it = from; it != list.cbegin() && consider(*(it - 1)); --it) { }
    return best;
}

QString Replay::describe(const Asked &asked) const
{
    return QStringLiteral("%1 at %2").arg(nameOf(asked.bytes), seconds(asked.atNs));
}

Replay::Reply Replay::answer(const QByteArray &message, qint64 atNs)
{
    Reply reply;
    qsizetype index = nearest(m_byBytes.value(message), atNs);
    if (index < 0) {
        const QString what = nameOf(message);
        index = nearest(m_byKind.value(kindOf(message)), atNs);
        if (index < 0)
            index = nearest(m_all, atNs);
        if (index < 0) {
            reply.note = QStringLiteral("%1 at %2: the log holds no message; no answer")
                             .arg(what, seconds(atNs));
            return reply;
        }
        reply.note = QStringLiteral("%1 at %2 is not in the log; answered as %3")
                         .arg(what, seconds(atNs), describe(m_asked[size_t(index)]));
    } else if (atNs > m_endNs && !m_toldPastEnd) {
        // Told once per replay. A message that needed a substitute gets that note instead and
        // leaves this one for later.
        m_toldPastEnd = true;
        reply.note = QStringLiteral("past the log's end (%1): answering as its last moments did")
                         .arg(seconds(m_endNs));
    }
    Asked &asked = m_asked[size_t(index)];
    asked.used = true;
    // A message without an answer in the log leaves the list empty.
    if (asked.answer)
        reply.answers.append({QByteArray(1, *asked.answer), 0, true, asked.waitNs});
    return reply;
}

ReplayPlayer::ReplayPlayer(Replay replay, SimLabeller *sim, QObject *parent)
    : QObject(parent)
    , m_replay(std::move(replay))
    , m_sim(sim)
{
    // The script holds this, so the player must live as long as the simulator may call it.
    m_sim->setScript([this](const QByteArray &message) {
        // m_startNs is negative until the first message, and no happening plays before then.
        // start() must come before the subtraction below, which needs its time.
        if (m_startNs < 0)
            start();
        Replay::Reply reply = m_replay.answer(message, nowNs() - m_startNs);
        if (!reply.note.isEmpty())
            Q_EMIT said(QStringLiteral("replay: ") + reply.note);
        return reply.answers;
    });
}

void ReplayPlayer::start()
{
    m_startNs = nowNs();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ReplayPlayer::scheduleNext);
    scheduleNext();
}

void ReplayPlayer::scheduleNext()
{
    const QList<Replay::Happening> &happenings = m_replay.happenings();
    // Plays whatever is already due in one pass, in order; m_next stays on the first happening
    // still to come, where the next timeout resumes.
    for (; m_next < happenings.size(); ++m_next) {
        const qint64 leftNs = m_startNs + happenings.at(m_next).atNs - nowNs();
        if (leftNs > 0) {
            // A wait longer than an hour is cut: the timer fires, finds time left and is started
            // again. Rounding up turns 1500001 ns into 2 ms, so the timer is not set to fire just
            // short of the moment.
            constexpr qint64 kLongestMs = 3'600'000;
            m_timer->start(
                std::chrono::milliseconds(std::min(kLongestMs, (leftNs + 999'999) / 1'000'000)));
            return;
        }
        play(happenings.at(m_next));
    }
}

void ReplayPlayer::play(const Replay::Happening &happening)
{
    using What = Replay::Happening::What;
    switch (happening.what) {
    case What::Bytes:
        m_sim->send(happening.bytes);
        break;
    case What::Lost:
        m_sim->hangUp();
        Q_EMIT said(
            QStringLiteral("replay: the device goes, as at %1").arg(seconds(happening.atNs)));
        break;
    case What::Back:
        // Reopened before the path is asked for, so that the message names the device as it now
        // is.
        m_sim->reopen();
        Q_EMIT said(QStringLiteral("replay: the device is back, as %1, as at %2")
                        .arg(m_sim->devicePath(), seconds(happening.atNs)));
        break;
    }
}
