#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCommandLineParser;

namespace printer {
class FormatFrameReader;
}

// One thing to do on a port: a command of labeller-cli with its arguments and options, from the
// command line or from a line of a plan.
struct CliCommand;

struct Step
{
    const CliCommand *command = nullptr; // its row of steps::commands()
    QStringList arguments;
    QHash<QString, QString> options; // by name without dashes; a switch holds "true"
    int line = 0; // in the plan; 0 on the command line
    QString text; // as written, for reports

    bool isSet(const QString &option) const { return options.contains(option); }
    QString value(const QString &option) const { return options.value(option); }
    // A number checked when the step was read.
    int number(const QString &option, int fallback) const;
};

// The option of a step: a number with its least value, a text or a switch.
struct StepOption
{
    enum class Kind { Number, Text, Switch };
    QString name;
    Kind kind = Kind::Switch;
    int least = 0; // Number
    QString valueName; // help
    int most = kMostSeconds; // Number
    QString aliasOf; // an older name of the option aliasOf, taken as that one

    // Seconds, and so every number: their milliseconds fit a timer's int.
    static constexpr int kMostSeconds = 2'147'483;
};

namespace steps {

const QList<StepOption> &options();
// The option definitions for a QCommandLineParser that reads steps.
void addOptions(QCommandLineParser &parser);
// The step named by words[0] with the rest as its arguments, and the options the parser read;
// none, with the error, when the command is unknown, takes other arguments or options, or an
// argument is wrong.
std::optional<Step> make(const QStringList &words, const QCommandLineParser &parser,
                         QString &error);
// The reply bytes a status text accepts (any case), or the one byte it names in hex (0x1C).
std::optional<QList<quint8>> expectedStatus(const QString &text);
// The words of a line as a POSIX shell splits them, without expanding anything: blanks part
// words, '...' keeps everything, "..." keeps everything but \\ before " \\ $ `, a backslash
// outside quotes keeps the character after it, and # at the start of a word begins a comment.
// None, with the error, for a quote not closed or a backslash at the end.
std::optional<QStringList> splitWords(const QString &line, QString &error);
// The step a plan's line holds, split into its words; none, with the error, when it cannot run.
std::optional<Step> parseWords(const QStringList &words, QString &error);

// The steps of a plan, paths made relative to its folder; none, with "FILE:LINE: reason", when a
// line cannot be run.
struct Plan
{
    QString path;
    QList<Step> steps;
    // Its "unit ID" or "unit PORT=ID" lines: the unit under test on a port, as --unit says it.
    QStringList units;
};
std::optional<Plan> readPlan(const QString &path, QString &error);
// The next frame of reader, none at the end of the file; the file is read in passes between
// which interrupted() is asked. False, once interrupted, with nothing read.
bool nextFrame(printer::FormatFrameReader &reader, std::optional<QByteArray> &frame,
               const std::function<bool()> &interrupted);
// Whether every format file the plan names can be sent: it exists, can be read and holds a
// frame; false with "FILE:LINE: reason" for the first that cannot.
// A long file without a frame is read in passes, between which interrupted() may end the check
// (false, with the error "interrupted").
bool checkFiles(const Plan &plan, QString &error, const std::function<bool()> &interrupted);
// The text of a plan from elsewhere (the tests); folder anchors its relative paths.
std::optional<Plan> parsePlan(const QString &text, const QString &name, const QString &folder,
                              QString &error);

} // namespace steps
