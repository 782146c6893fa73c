#pragma once

#include "printer/FormatFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCommandLineParser;

class QFile;

// One thing to do on a port: a command of labeller-cli with its arguments and options, from the
// command line or from a line of a plan.
struct StepCommand;

struct Step
{
    const StepCommand *command = nullptr; // its row of steps::commands()
    QStringList arguments;
    QHash<QString, QString> options; // by name without dashes; a switch holds "true"
    int line = 0; // in the plan; 0 on the command line
    QString text; // as written, for reports

    bool isSet(const QString &option) const { return options.contains(option); }
    QString value(const QString &option) const { return options.value(option); }
    // A number checked when the step was read.
    int number(const QString &option, int fallback) const;
    // A time checked when the step was read ("50ms", "2s"), in milliseconds; none when not set.
    std::optional<double> milliseconds(const QString &option) const;
};

// The option of a step: a number with its least value, a time, a text or a switch.
struct StepOption
{
    enum class Kind { Number, Text, Switch, Time };
    QString name;
    Kind kind = Kind::Switch;
    int least = 0; // Number
    QString valueName; // help
    int most = kMostSeconds; // Number
    QString aliasOf; // an older name of the option aliasOf, taken as that one
    bool everyCommand = false; // taken by each command, not only those that name it

    // Seconds, and so every number: their milliseconds fit a timer's int.
    static constexpr int kMostSeconds = 2'147'483;
};

namespace steps {

const QList<StepOption> &options();
// A time as a step's option takes it: a number of milliseconds or seconds ("50ms", "1.5s"); none
// when it is not one.
std::optional<double> millisecondsIn(const QString &text);
// The option definitions for a QCommandLineParser that reads steps.
void addOptions(QCommandLineParser &parser);
// The reply bytes a status text accepts (any case), or the one byte it names in hex (0x1C).
std::optional<QList<quint8>> expectedStatus(const QString &text);
// The next frame of reader, none at the end of the file; the file is read in passes between
// which interrupted() is asked. False, once interrupted, with nothing read.
bool nextFrame(printer::FormatFrameReader &reader, std::optional<QByteArray> &frame,
               const std::function<bool()> &interrupted);

// A format file read whole, as the download would read it.
struct FileFrames
{
    qint64 count = 0;
    qint64 bytes = 0;
    qsizetype longest = 0;
    bool lastOpen = false; // the file ends inside a frame
    std::optional<printer::EndMark> endMark; // a Ctrl+Z ended it
};
// Every frame of the file, each checked against the port's output queue; none once
// interrupted. Throws printer::FormatFileError.
std::optional<FileFrames> readFrames(QFile &file, const std::function<bool()> &interrupted);

} // namespace steps
