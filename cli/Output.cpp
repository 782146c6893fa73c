/*
 * Writes lines and JSON events from several threads and keeps a progress board below them. One
 * mutex covers both: write() takes it, wipes the board, prints the line and draws the board again.
 * erase() and draw() take no lock themselves, so their caller must hold it.
 */
#include "cli/Output.h"

#include "cli/CliPlatform.h"

#include <QJsonDocument>

#include <algorithm>

Output::Output(Mode mode)
    : m_mode(mode)
    , m_width(mode.board ? terminalWidth(stderr) : 80)
{ }

// The shell's prompt comes below the board's last state.
Output::~Output()
{
    if (m_drawn > 0)
        std::fputs("\n", stderr);
}

void Output::say(const QString &line)
{
    if (!m_mode.quiet && !m_mode.json)
        write(stdout, line);
}

void Output::note(const QString &line)
{
    write(stderr, QStringLiteral("labeller-cli: ") + line);
}

void Output::event(QJsonObject fields)
{
    if (!m_mode.json)
        return;
    if (!fields.contains(QStringLiteral("time")))
        fields.insert(QStringLiteral("time"), stamp(QDateTime::currentDateTime()));
    write(stdout, QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

int Output::addSlot()
{
    const QMutexLocker lock(&m_mutex);
    m_slots.append(QString());
    return int(m_slots.size() - 1);
}

void Output::show(int slot, const QString &text)
{
    if (!m_mode.board)
        return;
    const QMutexLocker lock(&m_mutex);
    // A line as wide as the terminal would wrap, and the board would no longer know its height.
    m_slots[slot] = text.left(std::max(1, m_width - 1));
    erase();
    draw();
}

void Output::endBoard()
{
    const QMutexLocker lock(&m_mutex);
    erase();
    // The slots are emptied, not removed: their indexes stay valid, and draw() shows nothing while
    // all are empty.
    m_slots.fill(QString());
}

void Output::write(std::FILE *stream, const QString &line)
{
    const QMutexLocker lock(&m_mutex);
    erase();
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
    draw();
}

void Output::erase()
{
    if (m_drawn == 0)
        return;
    std::fputs("\r", stderr);
    // The cursor rests at the end of the last board line, so a board of three lines needs two
    // steps up.
    for (int i = 1; i < m_drawn; ++i)
        std::fputs("\x1b[1A", stderr);
    std::fputs("\x1b[J", stderr);
    m_drawn = 0;
}

void Output::draw()
{
    if (!m_mode.board || std::all_of(m_slots.cbegin(), m_slots.cend(), [](const QString &s) {
            return s.isEmpty();
        }))
        return;
    std::fputs(qPrintable(m_slots.join(u'\n')), stderr);
    std::fflush(stderr);
    // One filled slot is enough to draw them all, blank ones too, so the height is the slot count.
    m_drawn = int(m_slots.size());
}
