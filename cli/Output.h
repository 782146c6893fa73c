#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdio>

// Everything labeller-cli writes, from whichever port's thread: lines on standard output and
// error, JSON events, and on a terminal a board of one progress line per port, redrawn in place
// below the lines. A line never lands inside the board: the board is cleared first and drawn
// again after it.
class Output
{
public:
    struct Mode
    {
        bool quiet = false; // nothing but errors
        bool json = false; // events instead of words on standard output
        bool board = false; // standard error is a terminal that shows progress
    };

    explicit Output(Mode mode);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    const Mode &mode() const { return m_mode; }

    void say(const QString &line); // standard output, unless quiet or JSON
    void note(const QString &line); // standard error, always: errors and where the run is
    // One JSON object a line, with JSON only; stamped with the time now unless it has one.
    void event(QJsonObject fields);
    // ISO 8601 with the offset from UTC, so that a report read elsewhere means the same moment.
    static QString stamp(const QDateTime &at);

    // How far a download is, on the board: "[#########.....................]  30 %  tail".
    static QString bar(int percent, const QString &tail);
    // The same piped, a line a tenth: "40 %  12 of 30 frames answered".
    static QString progressLine(int percent, const QString &frames);

    // The board: a slot per port, empty until its port has something to show.
    int addSlot();
    void show(int slot, const QString &text);
    // The board is wiped and stays so: what follows are the run's last lines.
    void endBoard();

private:
    void write(std::FILE *stream, const QString &line);
    void erase();
    void draw();

    const Mode m_mode;
    QMutex m_mutex;
    QStringList m_slots;
    int m_drawn = 0; // board lines on the screen now
    int m_width = 80;
};
