#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// Where a run's words go: labeller-cli's standard output and error, or a window. Called from the
// thread of the port's run; several ports' runs may share one.
class RunOutput
{
public:
    struct Mode
    {
        bool quiet = false; // nothing but errors
        bool json = false; // events instead of words on standard output
        bool board = false; // progress is redrawn in place, a line per port
    };

    virtual ~RunOutput() = default;

    virtual const Mode &mode() const = 0;
    virtual void say(const QString &line) = 0; // what was done, unless quiet or JSON
    virtual void note(const QString &line) = 0; // always: errors and where the run is
    // One JSON object, with JSON only; stamped with the time now unless it has one.
    virtual void event(QJsonObject fields) = 0;
    // The board: a slot per port, empty until its port has something to show.
    virtual int addSlot() = 0;
    virtual void show(int slot, const QString &text) = 0;

    // ISO 8601 with the offset from UTC, so that a report read elsewhere means the same moment.
    static QString stamp(const QDateTime &at);
    // How far a download is, on the board: "[#########.....................]  30 %  tail".
    static QString bar(int percent, const QString &tail);
    // The same piped, a line a tenth: "40 %  12 of 30 frames answered".
    static QString progressLine(int percent, const QString &frames);
};
