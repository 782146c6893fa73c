#pragma once

#include "publish/Board.h"
#include "publish/PublishOptions.h"

#include <QHash>
#include <QWidget>

#include <memory>

class IniFile;
class QLabel;
class QStatusBar;
class QGridLayout;
class BoardTile;

namespace publish {
class LineBoard;
}

// The line board: a tile per station heard on the broker, those in trouble first, reflowed into
// as many columns as the window's width holds, so that fifty read on one 1920 x 1080 screen.
class TfrmBoard : public QWidget
{
    Q_OBJECT

public:
    // What the board's part of the settings file says.
    struct Look
    {
        std::chrono::milliseconds troubleTime = std::chrono::seconds(30);
        bool sound = false; // a beep when a station comes to be in trouble
        static Look read(const IniFile &ini);
    };

    // Throws publish::PublishError, in words, for options that cannot be used.
    TfrmBoard(const publish::PublishOptions &options, const Look &look, QWidget *parent = nullptr);
    ~TfrmBoard() override;

    // Opens a board on the broker of the settings file's [Publish] section, asking for its
    // address when the section names none; a board that cannot be made is said in a box.
    static void choose(QWidget *parent, const QString &settingsPath);
    // The status bar's Board... button of window, which chooses.
    static void addButton(QStatusBar *bar, QWidget *window, const QString &settingsPath);

    publish::LineBoard *board() const { return m_board.get(); }
    BoardTile *tile(const QString &station) const { return m_tiles.value(station); }
    // The stations' names in the order of their tiles, left to right and down.
    QStringList order() const { return m_order; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void reflow();
    int columns() const;

    std::unique_ptr<publish::LineBoard> m_board;
    bool m_sound;
    QLabel *m_line = nullptr; // the broker, and what keeps the board from it
    QWidget *m_grid = nullptr;
    QGridLayout *m_layout = nullptr;
    QHash<QString, BoardTile *> m_tiles;
    QStringList m_order; // of the tiles as laid out
    int m_columns = 0;
};
