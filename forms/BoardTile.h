#pragma once

#include "publish/Board.h"

#include <QFrame>

class QLabel;
class Sparkline;

// One station on the line board: its name and unit, its printer's status in the status panel's
// colours and words, the last outcome, the yield and a sparkline of its answer times. Focusable,
// with the whole of it as its accessible name, so that a keyboard and a screen reader go from
// station to station.
class BoardTile : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 108;

    explicit BoardTile(QWidget *parent = nullptr);

    void showStation(const publish::StationView &station, bool trouble);
    // Each line as shown: what a test reads, and a screen reader hears.
    QString statusText() const;
    QString summary() const { return accessibleName(); }

private:
    QLabel *m_name;
    QLabel *m_status;
    QLabel *m_outcome;
    QLabel *m_yield;
    Sparkline *m_spark;
};

// The words of a tile's status line: the printer's words, or since when the station is offline.
QString tileStatusText(const publish::StationView &station);
