#include "forms/LineLogModel.h"

#include "printer/Commands.h"
#include "session/LineLog.h"
#include "session/LogFile.h"

#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

constexpr int kBatchMs = 50; // at most 20 view updates a second

} // namespace

LineLogModel::LineLogModel(LineLog *log, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_batch(new QTimer(this))
    , m_next(log->firstSeq())
{
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &LineLogModel::update);
    const auto later = [this] {
        if (!m_paused && !m_batch->isActive())
            m_batch->start();
    };
    connect(m_log, &LineLog::appended, this, later);
    connect(m_log, &LineLog::extended, this, [this, later](qint64 seq) {
        entryChanged(seq);
        later();
    });
    connect(m_log, &LineLog::changed, this, &LineLogModel::entryChanged);
    connect(m_log, &LineLog::droppedChanged, this, later);
    update();
}

int LineLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LineLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LineLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != kPollNoiseRole)
        return {};
    if (seq(index.row()) < m_log->firstSeq())
        return {}; // dropped by the log; the row goes at the next update
    if (role == kPollNoiseRole)
        return m_log->isPollNoise(seq(index.row()));
    const LineLog::Entry e = m_log->entry(seq(index.row()));
    switch (index.column()) {
    case Time:
        return e.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    case Delta:
        return logformat::delta(e.deltaNs);
    case Direction:
        return logformat::direction(e);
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

QVariant LineLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the Column enum, which indexes it. The texts are translated once, at the
    // first call.
    static const QStringList kHeaders{tr("Time"), tr("Since"), tr("Direction"),
                                      tr("Hex"),  tr("Text"),  tr("Meaning")};
    return kHeaders.value(section);
}

void LineLogModel::setPaused(bool paused)
{
    // Cleared before update(), which does nothing while paused. Resuming thus catches up at once,
    // without waiting for the timer.
    m_paused = paused;
    if (!paused)
        update();
}

void LineLogModel::setHidePollNoise(bool hide)
{
    if (hide == m_hidePollNoise)
        return;
    m_hidePollNoise = hide;
    rebuild();
}

int LineLogModel::rowOf(qint64 seq) const
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), seq);
    return at != m_rows.end() && *at == seq ? int(at - m_rows.begin()) : -1;
}

bool LineLogModel::shown(qint64 seq) const
{
    return !m_hidePollNoise || !m_log->isPollNoise(seq);
}

// An entry looked at already changed: its row is told to the view, or goes, or comes where it
// belongs (the request behind a change of status, known to be news only once its answer came).
void LineLogModel::entryChanged(qint64 seq)
{
    if (seq >= m_next || seq < m_log->firstSeq())
        return; // looked at when its turn comes, or gone
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), seq);
    const int row = int(at - m_rows.begin());
    const bool isRow = at != m_rows.end() && *at == seq;
    const bool show = shown(seq);
    if (isRow && show) {
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    } else if (isRow) {
        beginRemoveRows({}, row, row);
        m_rows.erase(at);
        endRemoveRows();
    } else if (show && (row > 0 || m_rows.size() < size_t(kMaxRows))) {
        beginInsertRows({}, row, row);
        m_rows.insert(at, seq);
        endInsertRows();
        dropFirstRows(overCap(m_rows.size()));
    }
}

// Rows the log dropped or cleared go, then the new ones come, in one step each.
void LineLogModel::update()
{
    if (m_paused)
        return;
    const auto kept = std::lower_bound(m_rows.begin(), m_rows.end(), m_log->firstSeq());
    if (kept == m_rows.end() && !m_rows.empty()) {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    } else {
        dropFirstRows(size_t(kept - m_rows.begin()));
    }
    std::vector<qint64> fresh;
    for (qint64 seq = qMax(m_next, m_log->firstSeq()); seq < m_log->endSeq(); ++seq)
        if (shown(seq))
            fresh.push_back(seq);
    m_next = m_log->endSeq();
    if (fresh.empty())
        return;
    if (fresh.size() > size_t(kMaxRows))
        fresh.erase(fresh.begin(), fresh.end() - kMaxRows);
    // The oldest make room before the new come, so that the view never holds more than the cap.
    dropFirstRows(overCap(m_rows.size() + fresh.size()));
    beginInsertRows({}, rowCount(), rowCount() + int(fresh.size()) - 1);
    m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
    endInsertRows();
}

size_t LineLogModel::overCap(size_t rows)
{
    return rows - qMin(rows, size_t(kMaxRows));
}

void LineLogModel::dropFirstRows(size_t count)
{
    if (count == 0)
        return;
    beginRemoveRows({}, 0, int(count) - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + qsizetype(count));
    endRemoveRows();
}

void LineLogModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    for (qint64 seq = m_next - 1; seq >= m_log->firstSeq() && m_rows.size() < size_t(kMaxRows);
         --seq)
        if (shown(seq))
            m_rows.push_front(seq);
    endResetModel();
}
