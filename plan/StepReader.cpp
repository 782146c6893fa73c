#include "plan/StepReader.h"

#include "plan/CommandTable.h"
#include "plan/Exit.h"
#include "plan/FifoWait.h"
#include "signals/TerminationSignals.h"

#include "printer/FormatFile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace steps {

std::optional<Step> make(const QStringList &words, const QCommandLineParser &parser, QString &error)
{
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return std::nullopt;
    }
    Step step;
    step.command = commandNamed(words.front());
    if (!step.command) {
        error = words.front() == u"timeline"
            ? QStringLiteral("timeline is a command of its own, not a step: labeller-cli "
                             "timeline LOG -o FILE.svg")
            : QStringLiteral("unknown command \"%1\"").arg(words.front());
        return std::nullopt;
    }
    const StepCommand &command = *step.command;
    step.arguments = words.mid(1);
    if (step.arguments.size() != (command.argument.isEmpty() ? 0 : 1)) {
        error = command.argument.isEmpty()
            ? QStringLiteral("%1 takes no argument").arg(command.name)
            : QStringLiteral("%1 takes one argument: %2").arg(command.name, command.argument);
        return std::nullopt;
    }
    for (const StepOption &option : options()) {
        if (!parser.isSet(option.name))
            continue;
        // Taken by another command, an option would be silently ignored here.
        if (!option.everyCommand && !command.options.contains(option.name)) {
            error = QStringLiteral("%1 has no option --%2").arg(command.name, option.name);
            return std::nullopt;
        }
        QString value = parser.value(option.name);
        if (option.kind == StepOption::Kind::Switch) {
            value = QStringLiteral("true");
        } else if (option.kind == StepOption::Kind::Number) {
            bool ok = false;
            const int number = value.toInt(&ok);
            if (!ok || number < option.least || number > option.most) {
                error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                            .arg(option.name)
                            .arg(option.least)
                            .arg(option.most)
                            .arg(value);
                return std::nullopt;
            }
        } else if (option.kind == StepOption::Kind::Time && !millisecondsIn(value)) {
            error = QStringLiteral("--%1 takes a time in ms or s (50ms, 2s), not \"%2\"")
                        .arg(option.name, value);
            return std::nullopt;
        }
        step.options.insert(option.aliasOf.isEmpty() ? option.name : option.aliasOf, value);
    }
    if (command.check) {
        error = command.check(step);
        if (!error.isEmpty())
            return std::nullopt;
    }
    return step;
}

std::optional<QStringList> splitWords(const QString &line, QString &error)
{
    QStringList words;
    QString word;
    bool inWord = false; // also for '' and "", which are words though empty
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            if (inWord)
                words.append(std::exchange(word, {}));
            inWord = false;
        } else if (c == u'#' && !inWord) {
            break;
        } else if (c == u'\\') {
            if (++i == line.size()) {
                error = QStringLiteral("the line ends in a backslash, which escapes nothing");
                return std::nullopt;
            }
            word += line.at(i);
            inWord = true;
        } else if (c == u'\'' || c == u'"') {
            const qsizetype open = i;
            inWord = true;
            for (++i; i < line.size() && line.at(i) != c; ++i) {
                // Inside double quotes a backslash escapes only what would end or expand them.
                if (c == u'"' && line.at(i) == u'\\' && i + 1 < line.size()
                    && QStringView(u"\"\\$`").contains(line.at(i + 1)))
                    ++i;
                word += line.at(i);
            }
            if (i == line.size()) {
                error = QStringLiteral("the quote %1 at column %2 is not closed")
                            .arg(c)
                            .arg(open + 1);
                return std::nullopt;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

std::optional<Step> parseWords(const QStringList &words, QString &error)
{
    error.clear();
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(parser);
    // A value that starts with a dash is a value, not an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    if (!parser.parse(QStringList{QStringLiteral("step")} + words)) {
        error = parser.errorText();
        return std::nullopt;
    }
    auto step = make(parser.positionalArguments(), parser, error);
    if (step)
        step->text = words.join(u' ');
    return step;
}

namespace {

// A line of a plan that cannot run, or whose file cannot be sent.
struct Problem
{
    qsizetype line = 0;
    QString why;
};

// The steps of every line that can run; those that cannot are problems.
Plan readLines(const QString &text, const QString &name, const QString &folder,
               QList<Problem> &problems)
{
    Plan plan;
    plan.path = name;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString problem;
        const auto words = splitWords(lines.at(i), problem);
        if (words && words->isEmpty())
            continue; // blank, or a comment
        // Not a step: it names what the steps test.
        if (words && words->front() == u"unit") {
            if (words->size() == 2)
                plan.units.append(words->at(1));
            else
                problems.append({i + 1, QStringLiteral("unit takes one argument: ID or PORT=ID")});
            continue;
        }
        auto step = words ? parseWords(*words, problem) : std::nullopt;
        if (!step) {
            problems.append({i + 1, problem});
            continue;
        }
        step->line = int(i + 1);
        if (step->command->name == u"run") {
            problems.append({i + 1, QStringLiteral("a plan cannot run another plan")});
            continue;
        }
        if (step->command->argumentIsPath)
            for (QString &argument : step->arguments)
                argument = QDir(folder).absoluteFilePath(argument);
        plan.steps.append(*step);
    }
    return plan;
}

// Each format file the plan names that cannot be sent: missing, unreadable or without a frame.
// A long file without a frame is read in passes, between which interrupted() may end the check
// (false).
bool findFileProblems(const Plan &plan, QList<Problem> &problems,
                      const std::function<bool()> &interrupted)
{
    for (const Step &step : plan.steps) {
        if (!step.command->argumentIsPath)
            continue;
        const QString &path = step.arguments.front();
        try {
            // Whole: a frame too long anywhere in it is found before the first byte is sent.
            const std::unique_ptr<QFile> file = printer::openFormatFile(path);
            const std::optional<FileFrames> frames = readFrames(*file, interrupted);
            if (!frames)
                return false;
            if (frames->count == 0)
                problems.append(
                    {step.line,
                     QStringLiteral("no frame (no STX) in %1: nothing would be sent").arg(path)});
        } catch (const printer::FormatFileError &problem) {
            problems.append({step.line, QString::fromUtf8(problem.what())});
        }
    }
    return true;
}

// "FILE:LINE: reason", a line each, in the plan's order.
QString said(const QString &name, QList<Problem> problems)
{
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem &a, const Problem &b) { return a.line < b.line; });
    QStringList lines;
    for (const Problem &problem : std::as_const(problems))
        lines.append(QStringLiteral("%1:%2: %3").arg(name).arg(problem.line).arg(problem.why));
    return lines.join(u'\n');
}

} // namespace

std::optional<Plan> parsePlan(const QString &text, const QString &name, const QString &folder,
                              QString &error)
{
    QList<Problem> problems; // every line that cannot run, so that the plan is mended in one go
    Plan plan = readLines(text, name, folder, problems);
    if (!problems.isEmpty()) {
        error = said(name, problems);
        return std::nullopt;
    }
    if (plan.steps.isEmpty()) {
        error = QStringLiteral("%1: no step in the plan").arg(name);
        return std::nullopt;
    }
    return plan;
}

std::optional<Plan> readPlan(const QString &path, const TerminationSignals &interrupt,
                             QString &error, int &code)
{
    QString reason;
    const std::optional<QByteArray> text = fifo::readPlan(path, interrupt, reason);
    if (!text) {
        error = QStringLiteral("cannot read the plan %1: %2").arg(path, reason);
        code = interrupt.isPending() ? Exit::Interrupted : Exit::Usage;
        return std::nullopt;
    }
    // A plan written on Windows reads the same.
    QList<Problem> problems;
    Plan plan
        = readLines(QString::fromUtf8(*text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                    path, QFileInfo(path).absolutePath(), problems);
    const bool linesWrong = !problems.isEmpty();
    // A file that cannot be sent is found before the first step, not after it, and with the
    // lines that cannot run.
    if (!findFileProblems(plan, problems, [&interrupt] { return interrupt.isPending(); })) {
        error = QStringLiteral("interrupted");
        code = Exit::Interrupted;
        return std::nullopt;
    }
    if (!problems.isEmpty()) {
        error = said(path, problems);
        code = linesWrong ? Exit::Usage : Exit::BadFile;
        return std::nullopt;
    }
    if (plan.steps.isEmpty()) {
        error = QStringLiteral("%1: no step in the plan").arg(path);
        code = Exit::Usage;
        return std::nullopt;
    }
    plan.digest = provenance::digestOf(path, *text);
    return plan;
}
} // namespace steps
