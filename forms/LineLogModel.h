#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

class LineLog;
class QTimer;

// The session's line log as a table for a view: everything the log keeps, from before the view
// existed too. New entries reach the view in batches, at most 20 times a second; paused, the
// view stops moving while the log goes on.
class LineLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Delta, Direction, Hex, Text, Meaning, ColumnCount };
    // True for poll traffic that told nothing new.
    static constexpr int kPollNoiseRole = Qt::UserRole + 1;

    explicit LineLogModel(LineLog *log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The log's entry number of a row.
    qint64 seq(int row) const { return m_first + row; }
    void setPaused(bool paused);

private:
    void entryChanged(qint64 seq);
    void update();

    LineLog *m_log = nullptr;
    QTimer *m_batch = nullptr;
    bool m_paused = false;
    // The rows are the log's entries m_first up to m_end: the log may have dropped some of the
    // first ones already, until the next update.
    qint64 m_first = 0;
    qint64 m_end = 0;
};

// The log's rows without the poll traffic that told nothing new, while that is hidden.
class PollNoiseFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setHidePollNoise(bool hide);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_hide = false;
};
