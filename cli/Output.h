#pragma once

#include "plan/RunOutput.h"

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
class Output : public RunOutput
{
public:
    explicit Output(Mode mode);
    ~Output() override;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    const Mode &mode() const override { return m_mode; }

    void say(const QString &line) override; // standard output
    void note(const QString &line) override; // standard error
    void event(QJsonObject fields) override; // a line each, on standard output

    // The board, on standard error.
    int addSlot() override;
    void show(int slot, const QString &text) override;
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
