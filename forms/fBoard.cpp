/*
 * Shows the stations of a LineBoard as a grid of tiles in a window of its own. Each changed signal
 * from the board runs refresh, which creates or updates the tiles and hands over to reflow when
 * the order or the column count differs from what is laid out. A resize reaches reflow by the
 * column count alone. m_order and m_columns record the present layout, and both paths compare
 * against them.
 */
#include "forms/fBoard.h"

#include "forms/BoardTile.h"
#include "forms/Boxes.h"
#include "forms/Controls.h"
#include "publish/LineBoard.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr QStringView kSection = u"Board";
constexpr int kSpacing = 6;
// The window's margins, the scroll area's frame and its vertical scroll bar.
constexpr int kFrameRoom = 40;

} // namespace

TfrmBoard::Look TfrmBoard::Look::read(const IniFile &ini)
{
    Look look;
    // The fallback is the Look's own default, 30000 ms / 1000 = 30 seconds; zero or negative
    // settings are raised to 1.
    look.troubleTime = std::chrono::seconds(std::max(
        1, ini.readInteger(kSection, u"TroubleSeconds", int(look.troubleTime.count() / 1000))));
    look.sound = ini.readInteger(kSection, u"Sound", 0) != 0;
    return look;
}

TfrmBoard::TfrmBoard(const publish::PublishOptions &options, const Look &look, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_board(std::make_unique<publish::LineBoard>(options, look.troubleTime))
    , m_sound(look.sound)
    , m_line(new QLabel(this))
    , m_grid(new QWidget)
    , m_layout(new QGridLayout(m_grid))
{
    setObjectName(QStringLiteral("frmBoard"));
    // Closing deletes the window, so it must be created with new, and a kept pointer dangles after
    // the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Line Board \u2014 %1").arg(m_board->prefix()));
    m_line->setObjectName(QStringLiteral("lblBoardLine"));
    m_line->setText(tr("Connecting to %1...").arg(options.url));
    m_layout->setSpacing(kSpacing);
    m_layout->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_grid);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_line);
    layout->addWidget(scroll, 1);
    // Copied for the lambda, which runs long after the options reference may have ended.
    const QString url = options.url;
    connect(m_board.get(), &publish::LineBoard::loggedIn, this,
            [this, url] { m_line->setText(tr("Listening on %1").arg(url)); });
    connect(m_board.get(), &publish::LineBoard::problem, m_line, &QLabel::setText);
    connect(m_board.get(), &publish::LineBoard::changed, this, &TfrmBoard::refresh);
    connect(m_board.get(), &publish::LineBoard::troubleBegan, this, [this] {
        if (m_sound)
            QApplication::beep();
    });
    // The inverse of columns(): wide enough for exactly seven tiles in a row.
    resize(7 * (BoardTile::kWidth + kSpacing) + kSpacing + kFrameRoom, 600);
}

TfrmBoard::~TfrmBoard() = default;

void TfrmBoard::choose(QWidget *parent, const QString &settingsPath)
{
    const IniFile ini(settingsPath);
    publish::PublishOptions options;
    options.fillFrom(ini);
    bool given = true;
    options.url = QInputDialog::getText(parent, tr("Line Board"),
                                        tr("The line's broker (mqtt[s]://HOST[:PORT]/PREFIX):"),
                                        QLineEdit::Normal, options.url, &given);
    // Cancel or an emptied address opens nothing.
    if (!given || options.url.isEmpty())
        return;
    guarded(parent, [&] { (new TfrmBoard(options, Look::read(ini), parent))->show(); });
}

void TfrmBoard::addButton(QStatusBar *bar, QWidget *window, const QString &settingsPath)
{
    QObject::connect(addStatusButton(bar, "btnBoard", tr("Board..."),
                                     tr("The line board: every station on the line's broker")),
                     &QToolButton::clicked, window,
                     [window, settingsPath] { choose(window, settingsPath); });
}

int TfrmBoard::columns() const
{
    // From the window's own width: the scroll area's viewport follows it only later, so that
    // a column count taken from it lags one resize behind.
    const int room = width() - kFrameRoom;
    // Each tile takes its width and one gap, after one leading gap. Were tiles 100 wide, a window
    // of 788 would give (748 - 6) / 106 = 7 columns, and 787 would give 6. At least 1, because
    // reflow divides by it.
    return std::max(1, (room - kSpacing) / (BoardTile::kWidth + kSpacing));
}

void TfrmBoard::refresh()
{
    QStringList order;
    for (const publish::StationView &station : m_board->stations()) {
        // A reference into the hash: a new name inserts a null pointer, and the assignment below
        // stores the tile there.
        BoardTile *&tile = m_tiles[station.name];
        if (!tile) {
            tile = new BoardTile(m_grid);
            tile->setObjectName(QStringLiteral("tile_") + station.name);
        }
        tile->showStation(station, m_board->inTrouble(station));
        order << station.name;
    }
    // m_columns starts at 0 and columns() is at least 1, so the first refresh always lays out.
    if (order != m_order || columns() != m_columns) {
        m_order = order;
        reflow();
    }
}

// Lays the tiles out again in the board's order, and the tab order with them.
void TfrmBoard::reflow()
{
    m_columns = columns();
    // Deletes only the layout items; the tiles stay children of m_grid and are added again below.
    while (QLayoutItem *item = m_layout->takeAt(0))
        delete item;
    QWidget *before = nullptr;
    for (qsizetype i = 0; i < m_order.size(); ++i) {
        BoardTile *tile = m_tiles.value(m_order.at(i));
        // Fills row by row: with 7 columns, index 9 lands in row 1, column 2.
        m_layout->addWidget(tile, int(i / m_columns), int(i % m_columns));
        tile->show();
        if (before)
            setTabOrder(before, tile);
        before = tile;
    }
}

void TfrmBoard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (columns() != m_columns)
        reflow();
}
