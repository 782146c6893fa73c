#pragma once

#include <QAbstractTableModel>

#include <deque>

class LineLog;
class QTimer;

// The session's line log as a table for a view: its newest entries, from before the view existed
// too, without the poll traffic that told nothing new while that is hidden. New entries reach the
// view in batches, at most 20 times a second; paused, the view stops moving while the log goes on.
class LineLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Delta, Direction, Hex, Text, Meaning, ColumnCount };
    // True for poll traffic that told nothing new.
    static constexpr int kPollNoiseRole = Qt::UserRole + 1;
    // A view keeps a little of its own for every row, and moves all of it as rows come and go: a
    // full log's worth of rows would cost more memory than the log, and grow it as the log turns
    // over. Nobody reads that far back in a table; Save, the recording and the timeline have it
    // all.
    static constexpr int kMaxRows = 10'000;

    explicit LineLogModel(LineLog *log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The log's entry number of a row.
    qint64 seq(int row) const { return m_rows[size_t(row)]; }
    // The row of the log's entry seq; -1 when it is not shown.
    int rowOf(qint64 seq) const;
    void setPaused(bool paused);
    void setHidePollNoise(bool hide);

private:
    bool shown(qint64 seq) const;
    void entryChanged(qint64 seq);
    void update();
    // The rows again from what the log keeps, up to where the view has come.
    void rebuild();
    // How many of rows lie beyond kMaxRows.
    static size_t overCap(size_t rows);
    void dropFirstRows(size_t count);

    LineLog *m_log = nullptr;
    QTimer *m_batch = nullptr;
    bool m_paused = false;
    bool m_hidePollNoise = false;
    // The entries shown, by number, oldest first: the log may have dropped some of the first ones
    // already, until the next update.
    std::deque<qint64> m_rows;
    qint64 m_next = 0; // the log's first entry not looked at yet
};
