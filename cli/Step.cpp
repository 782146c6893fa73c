/*
 * Reads steps from words, from a plan's line or from a whole plan, and checks them before they are
 * run. readPlan() loads the file for parsePlan(), which hands each line to parseLine(); that
 * splits it, lets a QCommandLineParser filled by addOptions() part options from arguments, and
 * leaves the checks to make(). A failure comes back as an empty optional with the reason in error,
 * to which parsePlan() adds file and line. The table in options() serves both the parser and the
 * checks.
 */
#include "cli/Step.h"

#include "printer/Protocol.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

// The fallback stands only for an option not given. The conversion is not checked again, as make()
// has let through only whole numbers for options of Kind::Number.
int Step::number(const QString &option, int fallback) const
{
    const auto found = options.constFind(option);
    return found == options.cend() ? fallback : found->toInt();
}

namespace steps {

const QList<StepOption> &options()
{
    using Kind = StepOption::Kind;
    static const QList<StepOption> kOptions{
        {QStringLiteral("expect"), Kind::Text, 0, QStringLiteral("STATUS")},
        {QStringLiteral("seconds"), Kind::Number, 1, QStringLiteral("N")},
        {QStringLiteral("reconnect"), Kind::Switch, 0, {}},
        {QStringLiteral("count"), Kind::Number, 1, QStringLiteral("N")},
        {QStringLiteral("timeout"), Kind::Number, 1, QStringLiteral("S")},
        {QStringLiteral("retries"), Kind::Number, 0, QStringLiteral("N")},
        {QStringLiteral("empty-wait"), Kind::Number, 0, QStringLiteral("S")},
        {QStringLiteral("ignore-offline"), Kind::Switch, 0, {}},
        {QStringLiteral("strict"), Kind::Switch, 0, {}},
        {QStringLiteral("within"), Kind::Number, 0, QStringLiteral("S")},
    };
    return kOptions;
}

// The name must match exactly, case included. A Step keeps the pointer, so the list behind
// commands() has to outlive the steps and not move its rows.
const Command *find(const QString &name)
{
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

// The value name is what makes QCommandLineOption expect a value, so a Number or Text row needs
// one that is not empty.
void addOptions(QCommandLineParser &parser)
{
    for (const StepOption &option : options())
        parser.addOption(option.kind == StepOption::Kind::Switch
                             ? QCommandLineOption(option.name)
                             : QCommandLineOption(option.name, {}, option.valueName));
}

std::optional<QList<quint8>> expectedStatus(const QString &text)
{
    QList<quint8> bytes;
    // 0x1C gives the single byte 28; 0x100 is above 0xFF and gives none.
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        bool ok = false;
        const uint value = text.mid(2).toUInt(&ok, 16);
        if (ok && value <= 0xFF)
            bytes.append(quint8(value));
    } else {
        // All 256 bytes are tried because several may share one text, and each of them is then
        // accepted. simplified() trims the text and makes runs of blanks one space.
        for (int byte = 0; byte <= 0xFF; ++byte)
            if (printer::statusText(quint8(byte)).compare(text.simplified(), Qt::CaseInsensitive)
                == 0)
                bytes.append(quint8(byte));
    }
    return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
}

std::optional<Step> make(const QStringList &words, const QCommandLineParser &parser, QString &error)
{
    if (words.isEmpty()) {
        error = QStringLiteral("no command given");
        return std::nullopt;
    }
    Step step;
    step.command = find(words.front());
    if (!step.command) {
        error = QStringLiteral("unknown command \"%1\"").arg(words.front());
        return std::nullopt;
    }
    const Command &command = *step.command;
    step.arguments = words.mid(1);
    // A command takes no argument or exactly one, depending on whether its row names one.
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
        // For an option given more than once, the parser returns the last value.
        QString value = parser.value(option.name);
        if (option.kind == StepOption::Kind::Switch) {
            // The parser has no value for a switch; this one only marks it as set.
            value = QStringLiteral("true");
        } else if (option.kind == StepOption::Kind::Number) {
            // Checked here but stored as text. With a least of 1, both "0" and "2x" are refused.
            bool ok = false;
            const int number = value.toInt(&ok);
            if (!ok || number < option.least) {
                error = QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"")
                            .arg(option.name)
                            .arg(option.least)
                            .arg(value);
                return std::nullopt;
            }
        }
        step.options.insert(option.name, value);
    }
    // Comes last, so the check sees the arguments and all options; text and line are not filled in
    // yet.
    if (command.check) {
        error = command.check(step);
        if (!error.isEmpty())
            return std::nullopt;
    }
    return step;
}

// Has three outcomes: a step, none with an error, or none with error empty for a blank or comment
// line. The caller must look at error to tell the last two apart, which is why it is cleared
// first.
std::optional<Step> parseLine(const QString &line, QString &error)
{
    error.clear();
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return std::nullopt;
    const QStringList words = QProcess::splitCommand(trimmed);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(parser);
    // A value that starts with a dash is a value, not an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // parse() takes the first word for the program's name and skips it, so "step" merely fills
    // that place. Unlike process(), it returns on an error instead of ending the program.
    if (!parser.parse(QStringList{QStringLiteral("step")} + words)) {
        error = parser.errorText();
        return std::nullopt;
    }
    auto step = make(parser.positionalArguments(), parser, error);
    if (step)
        step->text = trimmed;
    return step;
}

std::optional<Plan> parsePlan(const QString &text, const QString &name, const QString &folder,
                              QString &error)
{
    Plan plan;
    plan.path = name;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString problem;
        auto step = parseLine(lines.at(i), problem);
        // Tested before step, since a faulty line and a blank one both give no step.
        if (!problem.isEmpty()) {
            error = QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(problem);
            return std::nullopt;
        }
        if (!step)
            continue;
        // Counted from 1 with blank and comment lines included, so it matches an editor's
        // numbering.
        step->line = int(i + 1);
        if (step->command->name == u"run") {
            error = QStringLiteral("%1:%2: a plan cannot run another plan").arg(name).arg(i + 1);
            return std::nullopt;
        }
        // With the folder /jobs, a.txt becomes /jobs/a.txt; a path already absolute stays as it
        // is.
        if (step->command->argumentIsPath)
            for (QString &argument : step->arguments)
                argument = QDir(folder).absoluteFilePath(argument);
        plan.steps.append(*step);
    }
    if (plan.steps.isEmpty()) {
        error = QStringLiteral("%1: no step in the plan").arg(name);
        return std::nullopt;
    }
    return plan;
}

std::optional<Plan> readPlan(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the plan %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Relative paths in the plan hang on its own folder, made absolute here, not on the directory
    // the program was started in.
    return parsePlan(QString::fromUtf8(file.readAll()), path, QFileInfo(path).absolutePath(),
                     error);
}

} // namespace steps
