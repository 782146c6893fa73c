#include "session/LineLog.h"

#include "printer/Commands.h"
#include "printer/Protocol.h"

#include <QFileInfo>
#include <QTimer>

namespace {

constexpr int kBatchMs = 50; // at most 20 view updates a second
constexpr qint64 kGroupNs = 100'000'000; // unrequested bytes closer than this are one entry

// "0x1C Label Ready"
QString reply(const QByteArray &bytes)
{
    const quint8 first = quint8(bytes.front());
    return QStringLiteral("0x%1 %2").arg(
        QString::number(first, 16).rightJustified(2, u'0').toUpper(), printer::statusText(first));
}

QString wayText(LineLog::Way way)
{
    switch (way) {
    case LineLog::Way::ToPrinter:
        return QStringLiteral("→ printer");
    case LineLog::Way::FromPrinter:
        return QStringLiteral("← printer");
    case LineLog::Way::Event:
        break;
    }
    return QStringLiteral("tester");
}

QString deltaText(qint64 deltaNs)
{
    if (deltaNs < 0)
        return {};
    return QStringLiteral("+%1 ms").arg(double(deltaNs) / 1e6, 0, 'f', 1);
}

} // namespace

LineLog::LineLog(PrinterSession *session, QObject *parent)
    : QAbstractTableModel(parent)
    , m_batch(new QTimer(this))
    , m_recordFlush(new QTimer(this))
{
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &LineLog::flush);
    m_recordFlush->setInterval(1000);
    connect(m_recordFlush, &QTimer::timeout, this, [this] {
        if (m_record.isOpen() && !m_record.flush()) {
            const QString reason = m_record.errorString();
            stopRecording();
            Q_EMIT recordingFailed(reason);
        }
    });

    connect(session, &PrinterSession::messageSent, this, &LineLog::sent);
    connect(session, &PrinterSession::bytesReceived, this, &LineLog::received);
    connect(session, &PrinterSession::pollUnanswered, this, [this] {
        if (Entry *request = find(m_statusRequest.seq)) {
            request->pollNoise = false;
            entryChanged(request);
        }
        m_statusRequest = {};
        m_lastStatus = printer::kNoReply;
        addEvent(tr("no answer: printer offline"));
    });
    connect(session, &PrinterSession::opened, this, [this](const QString &device, int baud) {
        addEvent(tr("connected to %1 at %2 baud").arg(device).arg(baud));
    });
    connect(session, &PrinterSession::closed, this, [this] { addEvent(tr("disconnected")); });
    connect(session, &PrinterSession::portLost, this, [this](const QString &device) {
        addEvent(tr("port lost: %1 is no longer there").arg(device));
    });
    connect(session, &PrinterSession::errorOccurred, this,
            [this](const QString &text) { addEvent(tr("error: %1").arg(text)); });
    connect(session, &PrinterSession::downloadStarted, this,
            [this](const QString &path, qint64 size) {
                m_file = QFileInfo(path).fileName();
                addEvent(tr("download of %1 started (%2 bytes)").arg(m_file).arg(size));
            });
    connect(session, &PrinterSession::frameTimedOut, this,
            [this](int frame) { addEvent(tr("no answer to frame %1 in time").arg(frame)); });
    connect(session, &PrinterSession::retryAnswered, this, [this](int frame, bool retry) {
        addEvent(retry ? tr("Retry: frame %1 goes again").arg(frame)
                       : tr("Cancel: frame %1 not sent again").arg(frame));
    });
    connect(
        session, &PrinterSession::downloadFinished, this,
        [this](const PrinterSession::DownloadReport &report) {
            using End = PrinterSession::DownloadEnd;
            const QString counts = tr("%1 of %2 frames answered in %3 s")
                                       .arg(report.framesAnswered)
                                       .arg(report.framesSent)
                                       .arg(double(report.elapsedMs) / 1000, 0, 'f', 1);
            const QString file = QFileInfo(report.path).fileName();
            QString text;
            switch (report.end) {
            case End::Finished:
                text = tr("download finished: %1").arg(counts);
                break;
            case End::Cancelled:
                text = tr("download cancelled at frame %1: %2").arg(report.framesSent).arg(counts);
                break;
            case End::Unanswered:
                text = tr("download given up at frame %1: %2").arg(report.framesSent).arg(counts);
                break;
            case End::PortLost:
                text = tr("download ended by the lost port: %1").arg(counts);
                break;
            case End::Failed:
                text = tr("download failed: %1").arg(counts);
                break;
            case End::NoFrame:
                text = tr("no frame in %1: nothing sent").arg(file);
                break;
            case End::Declined:
                text = tr("download of %1 not started: the printer reads as offline").arg(file);
                break;
            case End::FileProblem:
                text = tr("download of %1 not started: the file cannot be sent").arg(file);
                break;
            case End::EmptyWaitAbandoned:
                text = tr("download of %1 not started: the wait for an empty printer was given up")
                           .arg(file);
                break;
            case End::Refused:
                return;
            }
            if (report.unrequested > 0)
                text += tr(", %1 unrequested bytes").arg(report.unrequested);
            m_file.clear();
            addEvent(text);
        });
}

LineLog::~LineLog()
{
    stopRecording();
}

int LineLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int LineLog::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LineLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Entry &e = entry(index.row());
    if (role == kPollNoiseRole)
        return e.pollNoise;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Time:
        return e.time.toString(QStringLiteral("HH:mm:ss.zzz"));
    case Delta:
        return deltaText(e.deltaNs);
    case Direction:
        return wayText(e.way);
    case Hex:
    case Text: {
        // A cell shows the start of a long run of bytes; Save and the record have them all.
        constexpr qsizetype kShown = 64;
        const QByteArray shown = e.bytes.left(kShown);
        QString text
            = index.column() == Hex ? printer::hexBytes(shown) : printer::readableBytes(shown);
        if (e.bytes.size() > kShown)
            text += tr(" … (%1 bytes)").arg(e.bytes.size());
        return text;
    }
    case Meaning:
        return e.meaning;
    default:
        return {};
    }
}

QVariant LineLog::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList kHeaders{tr("Time"), tr("Since"), tr("Way"),
                                      tr("Hex"),  tr("Text"),  tr("Meaning")};
    return kHeaders.value(section);
}

QString LineLog::line(const Entry &entry)
{
    return QStringList{entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                       deltaText(entry.deltaNs),
                       wayText(entry.way),
                       printer::hexBytes(entry.bytes),
                       printer::readableBytes(entry.bytes),
                       entry.meaning}
        .join(u'\t');
}

bool LineLog::save(QIODevice &device) const
{
    for (const auto *entries : {&m_entries, &m_pending})
        for (const Entry &e : *entries)
            if (device.write((line(e) + u'\n').toUtf8()) < 0)
                return false;
    return true;
}

void LineLog::sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
                   const MessageLedger::Message &message)
{
    using Sent = PrinterSession::Sent;
    QString meaning = printer::describeMessage(bytes);
    switch (kind) {
    case Sent::StatusRequest:
        break;
    case Sent::PrintSingle:
        meaning += tr(" (Print Single)");
        break;
    case Sent::AutoPrint:
        meaning += tr(" (auto-print)");
        break;
    case Sent::Speed:
    case Sent::Skip:
        break;
    case Sent::FormatFrame:
        meaning = tr("frame %1 of %2 (%3 bytes)%4")
                      .arg(message.frame)
                      .arg(m_file)
                      .arg(bytes.size())
                      .arg(message.attempt > 0 ? tr(", again") : QString());
        break;
    }
    if (kind != Sent::StatusRequest && kind != Sent::FormatFrame) {
        // Only what is still owed an answer is looked up; a printer that never answers these
        // must not make the table grow.
        if (m_what.size() >= kWhatKept)
            m_what.clear();
        m_what.insert(message.id, meaning);
    }
    add(Way::ToPrinter, bytes, meaning, atNs, kind == Sent::StatusRequest);
    if (kind == Sent::StatusRequest)
        m_statusRequest = {message.id, m_nextSeq - 1};
}

QString LineLog::answeredWhat(const MessageLedger::Message &message)
{
    switch (message.kind) {
    case PrinterSession::Sent::StatusRequest:
        return tr("status request");
    case PrinterSession::Sent::FormatFrame:
        return message.attempt > 0 ? tr("frame %1, sent again").arg(message.frame)
                                   : tr("frame %1").arg(message.frame);
    case PrinterSession::Sent::PrintSingle:
    case PrinterSession::Sent::AutoPrint:
    case PrinterSession::Sent::Speed:
    case PrinterSession::Sent::Skip:
        break;
    }
    return m_what.take(message.id);
}

void LineLog::received(const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival)
{
    if (arrival.answered.isEmpty()) {
        // Unrequested: one entry for as long as the bytes keep coming.
        Entry *last = lastEntry();
        if (last && last->way == Way::FromPrinter && last->meaning == tr("received data")
            && atNs - last->atNs < kGroupNs) {
            last->bytes += bytes;
            last->atNs = atNs;
            entryChanged(last);
            // The file gets what came as a line of its own: an entry already written stays so.
            Entry more = *last;
            more.bytes = bytes;
            more.meaning = tr("received data, continued");
            record(more);
            return;
        }
        add(Way::FromPrinter, bytes, tr("received data"), atNs);
        return;
    }
    const int status = quint8(bytes.front());
    const bool news = status != m_lastStatus;
    m_lastStatus = status;
    const MessageLedger::Message &first = arrival.answered.front();
    QString meaning;
    bool pollNoise = false;
    if (first.kind == PrinterSession::Sent::StatusRequest) {
        if (first.id == m_statusRequest.id && news) {
            if (Entry *request = find(m_statusRequest.seq)) {
                request->pollNoise = false;
                entryChanged(request);
            }
        }
        meaning = tr("answer %1").arg(reply(bytes));
        pollNoise = !news;
    } else {
        meaning = tr("answer to %1: %2").arg(answeredWhat(first), reply(bytes));
    }
    // Further bytes of the same arrival: answers to what was owed next, or to nothing.
    QStringList more;
    for (qsizetype i = 1; i < arrival.answered.size(); ++i) {
        more.append(
            tr("0x%1 answers %2")
                .arg(printer::hexBytes(bytes.mid(i, 1)), answeredWhat(arrival.answered.at(i))));
        pollNoise = false;
    }
    if (arrival.unrequested > 0) {
        more.append(arrival.unrequested == 1
                        ? tr("1 more byte answers nothing")
                        : tr("%1 more bytes answer nothing").arg(arrival.unrequested));
        pollNoise = false;
    }
    if (!more.isEmpty())
        meaning += QStringLiteral("; ") + more.join(QStringLiteral("; "));
    add(Way::FromPrinter, bytes, meaning, atNs, pollNoise);
}

void LineLog::addEvent(const QString &text)
{
    add(Way::Event, {}, text, PrinterSession::nowNs());
}

void LineLog::add(Way way, const QByteArray &bytes, const QString &meaning, qint64 atNs,
                  bool pollNoise)
{
    Entry e;
    e.time = PrinterSession::wallTime(atNs);
    e.atNs = atNs;
    e.deltaNs = m_lastNs < 0 ? -1 : atNs - m_lastNs;
    m_lastNs = atNs;
    e.way = way;
    e.bytes = bytes;
    e.meaning = meaning;
    e.pollNoise = pollNoise;
    e.seq = m_nextSeq++;
    record(e);
    m_pending.push_back(std::move(e));
    if (qsizetype(m_pending.size()) > kMaxEntries) {
        m_pending.pop_front();
        Q_EMIT droppedChanged(++m_dropped);
    }
    if (!m_paused && !m_batch->isActive())
        m_batch->start();
}

LineLog::Entry *LineLog::lastEntry()
{
    if (!m_pending.empty())
        return &m_pending.back();
    return m_entries.empty() ? nullptr : &m_entries.back();
}

LineLog::Entry *LineLog::find(qint64 seq)
{
    if (seq < 0)
        return nullptr;
    for (auto *entries : {&m_pending, &m_entries})
        for (auto it = entries->rbegin(); it != entries->rend() && it->seq >= seq; ++it)
            if (it->seq == seq)
                return &*it;
    return nullptr;
}

// A change to an entry already shown is told to the view; one still held back shows as it is.
void LineLog::entryChanged(const Entry *changed)
{
    if (m_entries.empty() || changed->seq < m_entries.front().seq
        || changed->seq > m_entries.back().seq)
        return;
    const int row = int(changed->seq - m_entries.front().seq);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void LineLog::flush()
{
    if (m_paused || m_pending.empty())
        return;
    const auto total = qsizetype(m_entries.size()) + qsizetype(m_pending.size());
    if (total > kMaxEntries) {
        const int drop = int(qMin<qsizetype>(total - kMaxEntries, qsizetype(m_entries.size())));
        if (drop > 0) {
            beginRemoveRows({}, 0, drop - 1);
            m_entries.erase(m_entries.begin(), m_entries.begin() + drop);
            endRemoveRows();
            m_dropped += drop;
            Q_EMIT droppedChanged(m_dropped);
        }
    }
    const int first = rowCount();
    beginInsertRows({}, first, first + int(m_pending.size()) - 1);
    std::move(m_pending.begin(), m_pending.end(), std::back_inserter(m_entries));
    m_pending.clear();
    endInsertRows();
}

void LineLog::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused)
        flush();
}

void LineLog::clear()
{
    beginResetModel();
    m_entries.clear();
    m_pending.clear();
    m_dropped = 0;
    endResetModel();
    Q_EMIT droppedChanged(0);
}

bool LineLog::startRecording(const QString &path, QString *error)
{
    stopRecording();
    m_record.setFileName(path);
    if (!m_record.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = m_record.errorString();
        return false;
    }
    m_recordFlush->start();
    return true;
}

void LineLog::stopRecording()
{
    m_recordFlush->stop();
    if (m_record.isOpen()) {
        m_record.flush();
        m_record.close();
    }
}

void LineLog::record(const Entry &entry)
{
    if (m_record.isOpen() && m_record.write((line(entry) + u'\n').toUtf8()) < 0) {
        const QString reason = m_record.errorString();
        stopRecording();
        Q_EMIT recordingFailed(reason);
    }
}
