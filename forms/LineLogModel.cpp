/*
 * Presents a growing and shrinking log as table rows, and filters poll noise out of them. The
 * model keeps no entries, only the range of entry numbers the view has been told of, and reads
 * each cell from the log when asked. Log signals start a short timer whose end calls update(),
 * which moves the range to the log's own; changes to rows already shown skip the timer.
 */
#include "forms/LineLogModel.h"

#include "printer/Commands.h"
#include "session/LineLog.h"
#include "session/LogFile.h"

#include <QTimer>

namespace {

constexpr int kBatchMs = 50; // at most 20 view updates a second

} // namespace

LineLogModel::LineLogModel(LineLog *log, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_batch(new QTimer(this))
    , m_first(log->firstSeq())
    , m_end(log->endSeq())
{
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &LineLogModel::update);
    // A running timer is left alone: restarting it at each entry would put the update off for as
    // long as entries kept coming faster than the interval.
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
}

int LineLogModel::rowCount(const QModelIndex &parent) const
{
    // With m_first 100 and m_end 130 there are 30 rows, and row 5 is entry 105. A valid parent has
    // no rows, since a table has no children.
    return parent.isValid() ? 0 : int(m_end - m_first);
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
    const LineLog::Entry e = m_log->entry(seq(index.row()));
    if (e.seq < 0)
        return {}; // dropped by the log; the row goes at the next update
    if (role == kPollNoiseRole)
        return e.pollNoise;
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
        // Cut before formatting, so a very long run costs no more than a short one: 200 bytes show
        // as the first 64, then "… (200 bytes)".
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

// A change to a row shown is told to the view; one not shown yet shows as it is.
void LineLogModel::entryChanged(qint64 seq)
{
    if (seq < m_first || seq >= m_end)
        return;
    const int row = int(seq - m_first);
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Rows the log dropped or cleared go, then the new ones come, in one step each.
void LineLogModel::update()
{
    if (m_paused)
        return;
    const qint64 first = m_log->firstSeq();
    const qint64 end = m_log->endSeq();
    // Nothing shown is left in the log. If there were rows the view is reset; if not, the range
    // moves without a signal, as no row changes.
    if (first >= m_end) {
        if (m_end > m_first) {
            beginResetModel();
            m_first = m_end = first;
            endResetModel();
        }
        m_first = m_end = first;
    } else if (first > m_first) {
        // Rows for entries 100 to 149 against a log of 120 to 169: rows 0 to 19 go here, then 30
        // to 49 are inserted below. The range must change between the begin and end calls, since
        // the view relies on the row count before and after.
        beginRemoveRows({}, 0, int(first - m_first) - 1);
        m_first = first;
        endRemoveRows();
    }
    if (end > m_end) {
        beginInsertRows({}, rowCount(), rowCount() + int(end - m_end) - 1);
        m_end = end;
        endInsertRows();
    }
}

void PollNoiseFilter::setHidePollNoise(bool hide)
{
    if (hide == m_hide)
        return;
    // Set before the filter is run again, because filterAcceptsRow() reads it.
    m_hide = hide;
    invalidateRowsFilter();
}

bool PollNoiseFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Column 0 serves for the whole row: the model answers this role alike in each column.
    return !m_hide
        || !sourceModel()
                ->index(sourceRow, 0, sourceParent)
                .data(LineLogModel::kPollNoiseRole)
                .toBool();
}
