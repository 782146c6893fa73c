#include "plan/StepReader.h"

#include "plan/CommandTable.h"
#include "plan/FifoWait.h"

#include "printer/FormatFile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        if (!command.options.contains(option.name)) {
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

std::optional<Plan> parsePlan(const QString &text, const QString &name, const QString &folder,
                              QString &error)
{
    Plan plan;
    plan.path = name;
    QStringList problems; // every line that cannot run, so that the plan is mended in one go
    const auto refuse = [&](qsizetype i, const QString &why) {
        problems.append(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(why));
    };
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
                refuse(i, QStringLiteral("unit takes one argument: ID or PORT=ID"));
            continue;
        }
        auto step = words ? parseWords(*words, problem) : std::nullopt;
        if (!step) {
            refuse(i, problem);
            continue;
        }
        step->line = int(i + 1);
        if (step->command->name == u"run") {
            refuse(i, QStringLiteral("a plan cannot run another plan"));
            continue;
        }
        if (step->command->argumentIsPath)
            for (QString &argument : step->arguments)
                argument = QDir(folder).absoluteFilePath(argument);
        plan.steps.append(*step);
    }
    if (!problems.isEmpty()) {
        error = problems.join(u'\n');
        return std::nullopt;
    }
    if (plan.steps.isEmpty()) {
        error = QStringLiteral("%1: no step in the plan").arg(name);
        return std::nullopt;
    }
    return plan;
}

bool checkFiles(const Plan &plan, QString &error, const std::function<bool()> &interrupted)
{
    QStringList problems; // every file that cannot be sent, in the order of the plan
    for (const Step &step : plan.steps) {
        if (!step.command->argumentIsPath)
            continue;
        const QString &path = step.arguments.front();
        const QString where = QStringLiteral("%1:%2: ").arg(plan.path).arg(step.line);
        try {
            // Whole: a frame too long anywhere in it is found before the first byte is sent.
            const std::unique_ptr<QFile> file = printer::openFormatFile(path);
            const std::optional<FileFrames> frames = readFrames(*file, interrupted);
            if (!frames) {
                error = QStringLiteral("interrupted");
                return false;
            }
            if (frames->count == 0)
                problems.append(
                    where
                    + QStringLiteral("no frame (no STX) in %1: nothing would be sent").arg(path));
        } catch (const printer::FormatFileError &problem) {
            problems.append(where + QString::fromUtf8(problem.what()));
        }
    }
    error = problems.join(u'\n');
    return problems.isEmpty();
}

std::optional<Plan> readPlan(const QString &path, const TerminationSignals &interrupt,
                             QString &error)
{
    QString reason;
    const std::optional<QByteArray> text = fifo::readPlan(path, interrupt, reason);
    if (!text) {
        error = QStringLiteral("cannot read the plan %1: %2").arg(path, reason);
        return std::nullopt;
    }
    // A plan written on Windows reads the same.
    return parsePlan(QString::fromUtf8(*text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                     path, QFileInfo(path).absolutePath(), error);
}
} // namespace steps
