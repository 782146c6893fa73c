/*
 * Runs labeller-cli from its arguments to its exit code. parse() fills m_options and refuses what
 * cannot run before a port run is made; run() then prints help or the version, draws a timeline,
 * or starts one thread with its own PortRun for each port. All runs share one Output and the same
 * list of steps, and each leaves its PortResult in a slot of its own. Once every thread has ended,
 * the results are summed up, the report is written and the largest exit code is returned. A
 * termination signal reaches both the reading of a plan's files and the running ports.
 */
#include "cli/LabellerCli.h"

#include "cli/CommandTable.h"

#include "cli/CliPlatform.h"
#include "cli/Output.h"
#include "cli/Report.h"
#include "cli/TimelineCommand.h"
#include "files/WholeFile.h"
#include "printer/Commands.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"
#include "signals/TerminationSignals.h"
#include "settings/PortMap.h"
#include "settings/SettingsLocation.h"
#include "settings/Setup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace {

// Flushed at once, because a stream that goes to a file or a pipe is buffered in blocks and the
// line would otherwise appear late, or be lost if the process were killed.
void print(std::FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

// The tester's own settings file: the same rule finds the same file.
settings::SettingsLocation testerSettings()
{
    // applicationDirPath() needs the QCoreApplication to exist, so this must not be called from a
    // static initializer.
    return settings::SettingsLocation(QCoreApplication::applicationDirPath(),
                                      QStringLiteral("labeller-tester.ini"));
}

} // namespace

// Builds the command rows from the table and sets them between fixed texts; what it names of
// commands and settings thus follows the two tables, while the text on options and exit codes has
// to be kept in step by hand.
QString LabellerCli::help()
{
    QStringList confirmed; // the commands that end on a status request
    for (const printer::Command &setting : printer::kCommands)
        confirmed.append(QLatin1String(setting.name));
    QString commands;
    for (const CliCommand &command : steps::commands()) {
        // The filter keeps only parts with at least one character, so a command without argument
        // or options gets no stray spaces in its head.
        QString head = QStringList{command.name, command.argument, command.usage}
                           .filter(QRegularExpression(QStringLiteral(".")))
                           .join(u' ');
        const QStringList lines = command.help.split(u'\n');
        // The help beside a short head, below a long one.
        constexpr int kColumn = 26;
        // The limit is 24 characters: a head of 23 still has one space before its help, while a
        // head of 24 is printed on its own line and cleared, so that the help starts below it.
        if (head.size() >= kColumn - 2) {
            commands += QStringLiteral("  %1\n").arg(head);
            head.clear();
        }
        // A negative width pads on the right. The first line carries the head, the later ones 24
        // blanks, and with the two spaces of indent each help line starts after 26 characters.
        for (qsizetype i = 0; i < lines.size(); ++i)
            commands += QStringLiteral("  %1%2\n")
                            .arg(i == 0 ? head : QString(), -(kColumn - 2))
                            .arg(lines.at(i));
    }
    // Each arg() applies only to the literal it is attached to, not to the whole sum. That lets
    // two literals use %1 for different things, and keeps percent signs in the command rows from
    // being taken for places to fill.
    return QStringLiteral(
               "Usage: labeller-cli [--port COMn|DEVICE ...] [--ports LIST] [--baud 9600|19200]\n"
               "                    [--settings FILE] [--quiet] [--json] [--log FILE]\n"
               "                    [--report FILE.xml] [--repeat N] [--until-fail]\n"
               "                    [--keep-going] [--unit PORT=ID ...] COMMAND ...\n"
               "\n"
               "Commands:\n")
        + commands
        + QStringLiteral("\n%1 and print end with a status request: its answer proves the "
                         "printer\nheard. Every command names the device it opened on standard "
                         "error.\n")
              .arg(confirmed.join(QStringLiteral(", ")))
        + QStringLiteral(
              "\n"
              "  timeline LOG -o FILE.svg|FILE.png\n"
              "                          draws a saved or recorded line log (the monitor's\n"
              "                          format, as --log writes it) as the line monitor's\n"
              "                          timeline, without a printer; of the options it\n"
              "                          takes --quiet and --settings, before or after it\n"
              "\n"
              "Plans:\n"
              "  A plan is a text file, one command a line with its options as above\n"
              "  (\"send formats/ship.dwn --retries 2\", \"print --count 3\", \"wait 2\",\n"
              "  \"expect 'label ready' --within 30\"), its words split as a shell splits them\n"
              "  (quotes, backslashes; nothing expanded); a # that starts a word begins a\n"
              "  comment; paths are relative to the plan's folder. It is read whole before\n"
              "  anything is sent: a line that cannot run is named and nothing happens (exit 2),\n"
              "  and so is a format file that cannot be sent (exit 5). The steps run in order\n"
              "  on one open port; the first that fails ends the pass, unless --keep-going.\n"
              "\n"
              "Options:\n"
              "  --port COMn|DEVICE      COM1 to COM8 through [Ports] of the settings file, or a\n"
              "                          device path; again for more ports, which run at once;\n"
              "                          default: the port last chosen in the tester, else COM1\n"
              "  --ports LIST            ports separated by commas: --ports "
              "COM1,COM2,/dev/ttyUSB0\n"
              "  --baud 9600|19200       default %1\n"
              "  --settings FILE         default: the tester's, labeller-tester.ini beside this\n"
              "                          program where it can be written there, else\n"
              "                          ~/.config/labeller-tester/labeller-tester.ini; a FILE\n"
              "                          named here must exist\n"
              "  --quiet                 nothing but errors\n"
              "  --json                  one JSON object per event on standard output, a summary\n"
              "                          of each port, and an end event with the exit code\n"
              "  --log FILE              appends the line log to FILE: every message, reply and "
              "event,\n"
              "                          as the tester's line monitor saves it; with several "
              "ports\n"
              "                          one file each, the port's name added (run-COM2.log)\n"
              "  --report FILE.xml       JUnit XML: a test suite per port and pass, a test case\n"
              "                          per step with its line-log entries; written for every\n"
              "                          run, a refused one too\n"
              "  --repeat N              N passes through the steps on each port\n"
              "  --until-fail            passes until one fails (at most N with --repeat)\n"
              "  --keep-going            a failed step does not end its pass\n"
              "  --unit PORT=ID          the unit under test on PORT (ID alone with one port):\n"
              "                          the report's suite, the summary and the log name it;\n"
              "                          a plan's \"unit PORT=ID\" line says the same\n"
              "  --version               the version and where the settings file is\n"
              "\n"
              "Exit codes (with several ports, the largest of theirs):\n"
              "  0    done\n"
              "  2    usage: unknown command or option, bad or missing argument, a plan's line\n"
              "  3    the port could not be opened, or was lost\n"
              "  4    the printer did not answer (status, or a frame after its retries), or did\n"
              "       not report itself empty in time\n"
              "  5    the format file is missing, unreadable, has no frame, or has a frame too\n"
              "       long (check --strict: or ends inside its last frame); in a plan, found\n"
              "       before anything is sent\n"
              "  6    the printer answered with another status than expected\n"
              "  7    the log, the report or timeline's picture could not be opened, written\n"
              "       or flushed; a report or picture that fails leaves the earlier one whole\n"
              "  130  interrupted (Ctrl+C); the port is closed cleanly\n")
              .arg(settings::kDefaultBaud);
}

// The signal object is a child of this one and is deleted with it. parse() asks it whether a
// signal is pending, and run() connects its arrived() to every port's run.
LabellerCli::LabellerCli(QStringList arguments, int terminationSignals, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_interrupt(new TerminationSignals(terminationSignals, this))
{ }

LabellerCli::~LabellerCli() = default;

// Goes from the general to the particular: the options, then the ports and the settings that map
// them, then the command or plan, and last the units, which need the ports and the plan. On false,
// error holds the reason and options keeps what was read so far, which run() uses for the report
// and the end event. On true, code means nothing.
bool LabellerCli::parse(Options &options, QString &error, int &code) const
{
    // Every refusal below is a usage error unless it says otherwise; only the check of a plan's
    // files sets another code.
    code = Exit::Usage;
    QCommandLineParser parser;
    // With this mode "-json" reads as --json, not as the four short options j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"));
    const QCommandLineOption ports(QStringLiteral("ports"), {}, QStringLiteral("list"));
    const QCommandLineOption baud(QStringLiteral("baud"), {}, QStringLiteral("baud"));
    const QCommandLineOption settings(QStringLiteral("settings"), {}, QStringLiteral("file"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption log(QStringLiteral("log"), {}, QStringLiteral("file"));
    const QCommandLineOption report(QStringLiteral("report"), {}, QStringLiteral("file"));
    const QCommandLineOption repeat(QStringLiteral("repeat"), {}, QStringLiteral("n"));
    const QCommandLineOption untilFail(QStringLiteral("until-fail"));
    const QCommandLineOption keepGoing(QStringLiteral("keep-going"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption unit(QStringLiteral("unit"), {}, QStringLiteral("port=id"));
    const QCommandLineOption picture(QStringList{QStringLiteral("o"), QStringLiteral("output")}, {},
                                     QStringLiteral("file"));
    parser.addOptions({port, ports, baud, settings, quiet, json, log, report, repeat, untilFail,
                       keepGoing, help, version, unit, picture});
    // The options of the single commands must be known before parsing too, or the parser would
    // refuse them as unknown. Whether an option suits the command given is a question for later,
    // since the parser does not tell commands apart.
    steps::addOptions(parser);
    // parse() only reports a failure, where process() would print a message and end the program
    // itself, without the report and the end event. The first argument is taken as the program's
    // name and skipped.
    const bool parsed = parser.parse(m_arguments);
    // Known first: a run refused for any other reason still ends as told.
    options.json = parser.isSet(json);
    options.report = parser.value(report);
    // The parser's own errors are an unknown option, or an option that lacks its value.
    if (!parsed) {
        error = parser.errorText();
        return false;
    }
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Accepted before anything else is checked, so help and version work without a command and
    // even with a settings file that does not exist. The settings path is kept because the version
    // text shows it.
    if (options.help || options.version) {
        options.settings = parser.value(settings);
        return true;
    }
    // A file named on purpose that is not there is a typing error, not a wish for defaults.
    if (parser.isSet(settings) && !QFileInfo(parser.value(settings)).isFile()) {
        error = QStringLiteral("the settings file %1 does not exist").arg(parser.value(settings));
        return false;
    }
    const QStringList words = parser.positionalArguments();
    // value(0) gives an empty string when there are no words, so a missing command falls through
    // to steps::make(). A timeline leaves here, before ports, baud and steps are looked at.
    if (words.value(0) == u"timeline")
        return parseTimeline(parser, options, error);
    // Three outcomes: the fallback when the option was not given, the number when it is at least
    // 1, and nothing, with error set, for input such as "0", "-3" or "two".
    const auto number = [&](const QCommandLineOption &option, int fallback) {
        if (!parser.isSet(option))
            return std::optional(fallback);
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 1) {
            error = QStringLiteral("--%1 takes a whole number of at least 1, not \"%2\"")
                        .arg(option.names().front(), parser.value(option));
            return std::optional<int>();
        }
        return std::optional(value);
    };
    const auto baudValue = number(baud, settings::kDefaultBaud);
    const auto repeatValue = number(repeat, 1);
    // Both numbers are read before either is tested; if both are wrong, the message on --repeat
    // replaces the one on --baud.
    if (!baudValue || !repeatValue)
        return false;
    if (*baudValue != 9600 && *baudValue != 19200) {
        error = QStringLiteral("--baud is 9600 or 19200, not %1").arg(*baudValue);
        return false;
    }
    options.baud = *baudValue;
    options.untilFail = parser.isSet(untilFail);
    // Without --repeat, --until-fail turns the count into 0, which sets no limit. So --until-fail
    // alone gives 0, with --repeat 5 it gives 5, and neither option gives 1.
    options.repeat = options.untilFail && !parser.isSet(repeat) ? 0 : *repeatValue;
    options.keepGoing = parser.isSet(keepGoing);

    // The ports keep the order they were given in, all of --port before those of --ports, and the
    // summary follows that order. Empty parts are dropped, so "COM1,,COM2" gives two ports.
    options.ports = parser.values(port);
    for (const QString &list : parser.values(ports))
        options.ports += list.split(u',', Qt::SkipEmptyParts);
    for (const QString &name : std::as_const(options.ports)) {
        // Only a name that reads as a COM number is held to the range, so COM0 is refused here.
        // Anything else counts as a device path and is left for the opening to judge.
        if (const auto com = comNumberIn(name); com && (*com < 1 || *com > settings::kComPorts)) {
            error = QStringLiteral("--port takes COM1 to COM8 or a device path, not \"%1\"")
                        .arg(name);
            return false;
        }
    }
    // From here on the list is never empty. The code for units takes front(), and run() makes one
    // thread per entry, so without this entry a run that names no port would do nothing.
    if (options.ports.isEmpty())
        options.ports.append(QString());

    // Must be settled before the port map is read from it just below.
    options.settings
        = parser.isSet(settings) ? parser.value(settings) : testerSettings().readPath();
    // One printer named twice (COM1 and com1, or COM1 and the device it maps to) would fail on
    // one of its two sessions as "in use": ports are told apart by the device they open.
    QHash<QString, QString> named; // the device, as the system resolves it: the name given
    const auto lookup = settings::portMap(options.settings);
    // A COM name goes through the port map, any other name is a path already. The canonical path
    // follows symbolic links, so a link and the device it points to compare equal; it is empty for
    // a device that does not exist, and then the absolute path has to do.
    const auto deviceOf = [&lookup](const QString &name) {
        const auto com = comNumberIn(name);
        const QFileInfo device(com ? TApdComPort::deviceFor(*com, lookup) : name);
        return device.canonicalFilePath().isEmpty() ? device.absoluteFilePath()
                                                    : device.canonicalFilePath();
    };
    for (const QString &name : std::as_const(options.ports)) {
        const QString canonical = deviceOf(name);
        // The map holds the first name given for each device, so the message can tell a plain
        // repetition from two names that lead to the same place.
        if (const auto other = named.constFind(canonical); other != named.cend()) {
            error = *other == name ? QStringLiteral("the port %1 is named twice").arg(name)
                                   : QStringLiteral("the ports %1 and %2 are the same device, %3")
                                         .arg(*other, name, canonical);
            return false;
        }
        // The map is used again below, to find which port of the run a unit belongs to.
        named.insert(canonical, name);
    }
    options.quiet = parser.isSet(quiet);
    options.log = parser.value(log);

    QStringList units = parser.values(unit);
    // A provisional name, so that the report of a refusal has one even if the command turns out to
    // be unknown. For a plan it becomes the file as typed, and once that is read, the path
    // readPlan() gives.
    options.plan = words.join(u' ');
    auto step = steps::make(words, parser, error);
    if (!step)
        return false;
    // The parser accepts -o with every command because it cannot know which one follows. Only
    // timeline takes it, and timeline has returned by now.
    if (parser.isSet(picture)) {
        error = QStringLiteral("%1 has no option -o").arg(step->command->name);
        return false;
    }
    if (step->command->name == u"run") {
        options.plan = step->arguments.front();
        // A plan that cannot be read or has a bad line is a usage error: code still holds the
        // value set at the top.
        const auto plan = steps::readPlan(step->arguments.front(), error);
        if (!plan)
            return false;
        // A file that cannot be sent is found before the first step, not after it.
        if (!steps::checkFiles(*plan, error, [this] { return m_interrupt->isPending(); })) {
            // checkFiles() also gives up when a signal arrives, so a pending signal decides
            // between the two codes: 130 for the interruption, 5 for a file that cannot be sent.
            code = m_interrupt->isPending() ? Exit::Interrupted : Exit::BadFile;
            return false;
        }
        options.plan = plan->path;
        options.steps = plan->steps;
        // The order matters: a later insert into options.units replaces an earlier one for the
        // same port, so with "COM1=A" in the plan and --unit COM1=B the run uses B.
        units = plan->units + units; // the command line's say last
    } else {
        // A command given directly is a plan of one step. Its text is made of the command and its
        // arguments, without the options, which the parser has already taken out.
        step->text = words.join(u' ');
        options.steps = {*step};
    }
    // PORT=ID, or ID alone for the one port.
    for (const QString &unit : std::as_const(units)) {
        // For "COM2=A17" eq is 4, which gives the port "COM2" and the id "A17". Without a "=" eq
        // is -1, and mid(0) takes the whole text as the id. Only the first "=" divides, so an id
        // may hold others.
        const qsizetype eq = unit.indexOf(u'=');
        const QString id = unit.mid(eq + 1);
        // The port as the run names it (the tester's last is an empty name).
        std::optional<QString> name;
        // An id alone is clear only when the run has a single port; with several, name stays unset
        // and the unit is refused below.
        if (eq < 0) {
            if (options.ports.size() == 1)
                name = options.ports.front();
        } else if (const auto it = named.constFind(deviceOf(unit.left(eq))); it != named.cend()) {
            // Compared by device, so a unit may name its port in another way than --port did. What
            // is kept is the name the run uses, since run() looks the unit up by exactly that
            // text.
            name = *it;
        }
        if (id.isEmpty() || !name) {
            error = eq < 0 ? QStringLiteral("--unit %1 names no port, and there are several: "
                                            "PORT=ID")
                                 .arg(unit)
                           : QStringLiteral("--unit %1 names no port of this run").arg(unit);
            return false;
        }
        options.units.insert(*name, id);
    }
    return true;
}

// Checks a timeline's words and options on the parser that parse() has already run, and fills only
// drawnLog and picture. A false return leaves code as a usage error. Whether the log can be read
// is not looked at here.
bool LabellerCli::parseTimeline(const QCommandLineParser &parser, Options &options, QString &error)
{
    // What chooses a line, a run or its output has nothing to draw; --quiet and --settings come
    // with a script's every command and change nothing here.
    static const QStringList kTaken{QStringLiteral("quiet"), QStringLiteral("settings"),
                                    QStringLiteral("o"), QStringLiteral("output")};
    // optionNames() holds only the options that were given, each as it was typed. That is why both
    // "o" and "output" are on the list of those taken.
    for (const QString &name : parser.optionNames()) {
        if (!kTaken.contains(name)) {
            error = QStringLiteral("timeline: unexpected \"--%1\"").arg(name);
            return false;
        }
    }
    const QStringList words = parser.positionalArguments();
    // The first word is "timeline" itself and the second the log, so the first one too many is at
    // index 2.
    if (words.size() > 2) {
        error = QStringLiteral("timeline: unexpected \"%1\"").arg(words.at(2));
        return false;
    }
    // value() gives an empty string for a missing word or option, so one test covers both. Asking
    // for "o" also finds a value given with --output, as the two are names of one option.
    options.drawnLog = words.value(1);
    options.picture = parser.value(QStringLiteral("o"));
    if (options.drawnLog.isEmpty() || options.picture.isEmpty()) {
        error = QStringLiteral("usage: labeller-cli timeline LOG -o FILE.svg|FILE.png");
        return false;
    }
    // The ending is the only sign of the format wanted, so a name without a known one is refused
    // before any drawing starts; ".SVG" counts as ".svg".
    if (!options.picture.endsWith(u".svg", Qt::CaseInsensitive)
        && !options.picture.endsWith(u".png", Qt::CaseInsensitive)) {
        error = QStringLiteral("%1: expected a name ending in .svg or .png").arg(options.picture);
        return false;
    }
    return true;
}

// Returns an exit code that the caller merges with qMax(): Done when no report was asked for or it
// was written, OutputFailed otherwise. output is null for a refused run, which has no Output yet,
// and the message then goes straight to standard error.
int LabellerCli::writeReport(const QByteArray &xml, Output *output) const
{
    if (m_options.report.isEmpty())
        return Exit::Done;
    // An empty optional means success; a value is the reason the file could not be written.
    const std::optional<QString> error = files::writeWhole(m_options.report, xml);
    if (!error)
        return Exit::Done;
    const QString line = QStringLiteral("labeller-cli: cannot write the report %1: %2")
                             .arg(m_options.report, *error);
    if (output)
        output->note(line);
    else
        print(stderr, line);
    return Exit::OutputFailed;
}

// Gives each port its own log file when there are several, since their threads write at the same
// time. With "run.log" the port COM2 gets "run-COM2.log" and /dev/ttyUSB0 gets
// "run-dev_ttyUSB0.log", both in the folder of the file named.
QString LabellerCli::logFor(const QString &port) const
{
    // An empty name comes back empty, which means no log; a single port uses the file exactly as
    // named.
    if (m_options.log.isEmpty() || m_options.ports.size() == 1)
        return m_options.log;
    const QFileInfo log(m_options.log);
    // The whole path: /dev/pts/3 and /dev/ttyS3 must not share a file.
    static const QRegularExpression kUnfit(QStringLiteral("[^A-Za-z0-9_.-]"));
    // Every character outside the set becomes "_", so slashes cannot turn the port's name into
    // folders. Of the leading ones only the first is removed, the one that an absolute path always
    // yields.
    QString name = QString(port).replace(kUnfit, QStringLiteral("_"));
    if (name.startsWith(u'_'))
        name.remove(0, 1);
    // completeBaseName() keeps all but the last suffix: "a.b.log" becomes "a.b-COM2.log". A file
    // without a suffix gets no dot at the end.
    const QString suffix = log.suffix().isEmpty() ? QString() : u'.' + log.suffix();
    return log.dir().filePath(log.completeBaseName() + u'-' + name + suffix);
}

// Carries out the whole command and returns the exit code for the process. The cases that open no
// port return early; the rest starts the threads, waits for all of them, and only then reads their
// results. It blocks until the last port has ended.
int LabellerCli::run()
{
    QString error;
    int refused = Exit::Done;
    if (!parse(m_options, error, refused)) {
        // The hint at --help is added for usage errors only; it would not help with a bad format
        // file or an interruption.
        print(
            stderr,
            QStringLiteral("labeller-cli: %1%2")
                .arg(error, refused == Exit::Usage ? QStringLiteral(" (see --help)") : QString()));
        // A CI server shows the refusal, not nothing or the report of a run before.
        const int code = qMax(
            refused,
            writeReport(report::refusal(m_options.plan.isEmpty() ? QStringLiteral("labeller-cli")
                                                                 : m_options.plan,
                                        error, refused),
                        nullptr));
        // The shared Output is not made yet, so a short-lived one with only its JSON flag set
        // writes the end event. It carries the merged code, so a report that could not be written
        // turns a 2 into a 7 here as well.
        if (m_options.json)
            Output({false, true, false})
                .event({{QStringLiteral("event"), QStringLiteral("end")},
                        {QStringLiteral("exit"), code},
                        {QStringLiteral("reason"), error}});
        return code;
    }
    if (m_options.help) {
        print(stdout, help());
        return Exit::Done;
    }
    // A settings file named on the command line is shown as given, without a test that it exists;
    // otherwise the tester's own path is shown.
    if (m_options.version) {
        const QString file
            = m_options.settings.isEmpty() ? testerSettings().path() : m_options.settings;
        print(stdout,
              QStringLiteral("labeller-cli %1\nsettings: %2")
                  .arg(QStringLiteral(LABELLER_VERSION), file));
        return Exit::Done;
    }
    // Only parseTimeline() sets the picture, and it never leaves it empty on success, so a name
    // here means the timeline command. No steps were read in that case, and the code below would
    // have nothing to run.
    if (!m_options.picture.isEmpty())
        return drawTimeline(m_options.drawnLog, m_options.picture);

    // The progress board is for a person at a terminal: --quiet and --json turn it off, and so
    // does standard error going to a file or a pipe.
    Output output({m_options.quiet, m_options.json,
                   !m_options.quiet && !m_options.json && isTerminal(stderr)});
    const bool several = m_options.ports.size() > 1;
    // A plan with a single step has the same number of steps as a plain command, so the step's
    // line number, above 0, tells it apart.
    const bool plan = m_options.steps.size() > 1 || m_options.steps.front().line > 0;

    // One thread a port, each with its own session: a port's waits never hold up another's.
    std::vector<PortResult> results(size_t(m_options.ports.size()));
    // Held by pointer, so that a run stays at its address while the vector grows: its thread and
    // the signal connection both keep that address.
    std::vector<std::unique_ptr<PortRun>> runs;
    QList<QThread *> threads;
    EventWait allEnded;
    for (qsizetype i = 0; i < m_options.ports.size(); ++i) {
        PortRun::RunOptions runOptions;
        runOptions.port = m_options.ports.at(i);
        // A port without a unit gets an empty string from value().
        runOptions.unit = m_options.units.value(runOptions.port);
        runOptions.baud = m_options.baud;
        runOptions.settings = m_options.settings;
        runOptions.log = logFor(runOptions.port);
        // The line log is kept for the report, which shows each step's entries; without a report
        // there is no need to hold it.
        runOptions.keepLog = !m_options.report.isEmpty();
        runOptions.labelled = several;
        runOptions.repeat = m_options.repeat;
        runOptions.untilFail = m_options.untilFail;
        runOptions.keepGoing = m_options.keepGoing;
        PortRun *run = runs.emplace_back(std::make_unique<PortRun>(runOptions, output)).get();
        // The starting thread is captured as home while the lambda is made, because inside it
        // currentThread() would already be the new one. The steps are read by all threads at once
        // without a lock, so nothing may change m_options while they run.
        QThread *thread
            = QThread::create([this, run, &results, i, home = QThread::currentThread()] {
                  // Each thread writes only its own slot, and the vector has its full size before
                  // the first thread starts. So no lock is needed, as long as nothing resizes it
                  // and nobody reads it before the threads have ended.
                  results[size_t(i)] = run->execute(m_options.steps);
                  // An object can be moved only by the thread it lives in, so the run must be sent
                  // home from here, as its thread's last act. It can then be destroyed on the
                  // starting thread.
                  run->moveToThread(home);
              });
        // Done before the start, so that events and queued calls for the run are handled in its
        // own thread from the beginning.
        run->moveToThread(thread);
        // Direct: the run's thread may be busy in a step that runs no event loop.
        connect(m_interrupt, &TerminationSignals::arrived, run, &PortRun::interrupt,
                Qt::DirectConnection);
        // Registered before any thread starts, so that even a run that fails at once cannot finish
        // unnoticed.
        allEnded.wakeOn(thread, &QThread::finished);
        threads.append(thread);
    }
    // A loop of its own: no thread starts before all the runs, connections and lists are complete.
    for (QThread *thread : std::as_const(threads))
        thread->start();
    // One thread's end is not enough to go on, so the condition looks at all of them. Calling
    // wait() here instead would block this thread for the whole run, and events sent to it would
    // lie undelivered.
    allEnded.until([&] {
        return std::all_of(threads.cbegin(), threads.cend(),
                           [](const QThread *t) { return t->isFinished(); });
    });
    for (QThread *thread : std::as_const(threads)) {
        // A QThread must not be deleted while it still runs. wait() returns once the thread has
        // really ended, and from then on its result can be read here.
        thread->wait();
        delete thread;
    }
    // The runs are back on this thread and their own threads are gone, so they can be destroyed
    // here, before the summary is written.
    runs.clear();

    // Ends the progress board before the result lines are printed.
    output.endBoard();
    int code = Exit::Done;
    QString reason;
    for (const PortResult &result : std::as_const(results)) {
        output.event(report::summary(m_options.plan, result));
        // A single command on a single port gets no "passed" line; a plan does, and with several
        // ports each line begins with its port.
        if (plan || several)
            output.say(QStringLiteral("%1%2").arg(
                several ? result.port + QStringLiteral(": ") : QString(),
                result.code == Exit::Done
                    ? QStringLiteral("passed")
                    : QStringLiteral("failed (exit %1): %2").arg(result.code).arg(result.reason)));
        // Strictly greater, so among equal codes the first port gives the reason: with 4, 3 and 4
        // the run ends with 4 and the first port's reason.
        if (result.code > code) {
            code = result.code;
            reason = several ? result.port + QStringLiteral(": ") + result.reason : result.reason;
        }
    }
    // The report is written even when a port failed. If it cannot be written the code rises to 7,
    // but an interruption stays 130, as the larger number wins.
    code = qMax(code,
                writeReport(report::junit(m_options.plan, m_options.steps,
                                          QList<PortResult>(results.cbegin(), results.cend())),
                            &output));
    // Comes last, after the report, because its exit code must be the one the process returns.
    output.event(
        {{QStringLiteral("event"), QStringLiteral("end")},
         {QStringLiteral("exit"), code},
         {QStringLiteral("reason"), code == Exit::Done ? QStringLiteral("done") : reason}});
    return code;
}
