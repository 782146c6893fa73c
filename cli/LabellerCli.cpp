/*
 * Takes a command line to an exit code. run() parses the arguments, answers help, version or a
 * picture request at once, and otherwise claims the output files before runPorts() gives each port
 * a thread and a PortRun. The threads fill one result each; once they have been joined, conclude()
 * turns the results into lines, events, the report and the highest exit code. What stops the run
 * before that goes through refuse(), which shares writeReport() with conclude().
 */
#include "cli/LabellerCli.h"

#include "cli/CliOptions.h"
#include "plan/StepReader.h"

#include "plan/CommandTable.h"
#include "plan/FifoWait.h"

#include "cli/CliPlatform.h"
#include "cli/Output.h"
#include "plan/Report.h"
#include "plan/UnitReports.h"
#include "cli/TimelineCommand.h"
#include "files/Outputs.h"
#include "files/WholeFile.h"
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
#include <QThread>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

} // namespace

QString portFileName(const QString &port)
{
    // /dev/pts/3 and /dev/pts_3 are two ports, and so must their names be: a slash becomes the
    // underscore, and an underscore, like any other character a file name should not hold, its
    // UTF-8 bytes as %XX.
    QString name;
    for (const char byte : port.toUtf8()) {
        // Works byte by byte on the UTF-8 form, so é becomes %C3%A9, and /dev/pts_3 ends as
        // dev_pts%5F3 while /dev/pts/3 ends as dev_pts_3.
        if (byte == '/')
            name += u'_';
        else if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
                 || (byte >= '0' && byte <= '9') || byte == '.' || byte == '-')
            name += QLatin1Char(byte);
        else
            name += QStringLiteral("%%1").arg(quint8(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    // Only a leading slash can have put an underscore here, since a real one is already %5F.
    if (name.startsWith(u'_'))
        name.remove(0, 1);
    return name;
}

LabellerCli::LabellerCli(QStringList arguments, int terminationSignals, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_interrupt(new TerminationSignals(terminationSignals, this))
{ }

LabellerCli::~LabellerCli() = default;

int LabellerCli::writeReport(const files::Maker &xml, Output *output) const
{
    if (m_options.report.isEmpty())
        return Exit::Done;
    const std::optional<QString> error = files::writeWhole(m_options.report, xml);
    if (!error)
        return Exit::Done;
    const QString line
        = QStringLiteral("cannot write the report %1: %2").arg(m_options.report, *error);
    // refuse() passes no Output, as run() has not set one up at that point; conclude() passes its
    // own, whose lock keeps the line apart from other writes.
    if (output)
        output->note(line);
    else
        print(stderr, QStringLiteral("labeller-cli: ") + line);
    return Exit::OutputFailed;
}

QString LabellerCli::logFor(const QString &port) const
{
    if (m_options.log.isEmpty() || m_options.ports.size() == 1)
        return m_options.log;
    const QFileInfo log(m_options.log);
    // The dot goes in only with a suffix: run.txt on /dev/ttyUSB0 gives run-dev_ttyUSB0.txt, and
    // plain run gives run-dev_ttyUSB0.
    const QString suffix = log.suffix().isEmpty() ? QString() : u'.' + log.suffix();
    return log.dir().filePath(log.completeBaseName() + u'-' + portFileName(port) + suffix);
}

std::optional<QString> LabellerCli::claim(files::Outputs &outputs, const QString &path,
                                          files::Outputs::Kind kind) const
{
    std::unique_ptr<QFile> reader; // its reader kept until the claim holds the FIFO too
    if (QString error; !fifo::waitForReader(path, *m_interrupt, reader, error))
        return error;
    return outputs.claim(path, kind);
}

std::optional<QString> LabellerCli::claimOutputs(files::Outputs &outputs, bool &report) const
{
    // Stays true only while the report itself is being claimed, so that on a refusal the caller
    // knows whether the report can still carry it.
    report = !m_options.report.isEmpty();
    if (report)
        if (const std::optional<QString> reason
            = claim(outputs, m_options.report, files::Outputs::Kind::Whole))
            return QStringLiteral("cannot write the report %1: %2").arg(m_options.report, *reason);
    report = false;
    if (!m_options.reports.isEmpty()) {
        // Today's folder of the station, made now: each unit's names are taken in it as it starts.
        const QString folder = unitreports::dayFolder(m_options.reports, m_options.tested.station,
                                                      QDate::currentDate());
        const std::optional<QString> reason = QDir().mkpath(folder)
            ? outputs.claim(QDir(folder).filePath(QStringLiteral("unit")),
                            files::Outputs::Kind::Whole)
            : std::optional(QStringLiteral("the folder cannot be made"));
        if (reason)
            return QStringLiteral("cannot write the reports in %1: %2").arg(folder, *reason);
    }
    for (const QString &port : m_options.ports) {
        const QString log = logFor(port);
        if (log.isEmpty())
            continue;
        if (const std::optional<QString> reason
            = claim(outputs, log, files::Outputs::Kind::Appended))
            return QStringLiteral("cannot write the log %1: %2").arg(log, *reason);
    }
    return std::nullopt;
}

int LabellerCli::run()
{
    QString error;
    int refused = Exit::Done;
    if (!CliOptions::parse(m_arguments, *m_interrupt, m_options, error, refused))
        return refuse(error, refused);
    if (m_options.help) {
        print(stdout, help());
        return Exit::Done;
    }
    if (m_options.version) {
        const QString file
            = m_options.settings.isEmpty() ? testerSettings().path() : m_options.settings;
        print(stdout,
              QStringLiteral("labeller-cli %1\nsettings: %2")
                  .arg(QStringLiteral(LABELLER_VERSION), file));
        return Exit::Done;
    }
    if (!m_options.picture.isEmpty())
        return drawTimeline(m_options.drawnLog, m_options.picture);
    // Known before the first byte goes, held until the report is written.
    files::Outputs outputs;
    bool report = false;
    // A claim that fails while a termination signal is pending counts as an interruption, not as
    // an output failure. The last argument is false only when the report is the file that could
    // not be claimed, so the refusal is not written to it.
    if (const std::optional<QString> unwritable = claimOutputs(outputs, report))
        return refuse(*unwritable,
                      m_interrupt->isPending() ? Exit::Interrupted : Exit::OutputFailed, !report);

    Output output({m_options.quiet, m_options.json,
                   !m_options.quiet && !m_options.json && isTerminal(stderr)});
    const std::vector<PortResult> results = runPorts(output);
    // All port threads have ended by now, so no show() can bring the board back before the closing
    // lines.
    output.endBoard();
    return conclude(results, output);
}

int LabellerCli::refuse(const QString &error, int code, bool reported) const
{
    // A refusal of several lines (a plan's mistakes) is told a line each, the hint after all.
    QStringList lines = error.split(u'\n');
    // The hint goes on the printed lines only; error itself stays as it came for the report and
    // the JSON event. split() gives at least one element, so last() holds even for an empty error.
    if (code == Exit::Usage)
        lines.last() += QStringLiteral(" (see --help)");
    for (const QString &line : std::as_const(lines))
        print(stderr, QStringLiteral("labeller-cli: %1").arg(line));
    // A CI server shows the refusal, not nothing or the report of a run before.
    const QString name = m_options.plan.isEmpty() ? QStringLiteral("labeller-cli") : m_options.plan;
    if (reported) {
        const QByteArray refusal = report::refusal(name, error, code);
        // The report carries the code the refusal came with; a failed write can then raise the
        // code, and the JSON event and the caller get the higher one.
        code = qMax(code,
                    writeReport(
                        [&refusal](const files::Piece &write) -> std::optional<QString> {
                            write(refusal);
                            return std::nullopt;
                        },
                        nullptr));
    }
    if (m_options.json)
        Output({false, true, false})
            .event({{QStringLiteral("event"), QStringLiteral("end")},
                    {QStringLiteral("exit"), code},
                    {QStringLiteral("reason"), error}});
    return code;
}

std::vector<PortResult> LabellerCli::runPorts(Output &output)
{
    // One thread a port, each with its own session: a port's waits never hold up another's.
    std::vector<PortResult> results(size_t(m_options.ports.size()));
    std::vector<std::unique_ptr<PortRun>> runs;
    QList<QThread *> threads;
    EventWait allEnded;
    // Every PortRun is built here before a thread starts; its constructor takes a board slot, so
    // the board's lines follow the order of the ports.
    for (qsizetype i = 0; i < m_options.ports.size(); ++i) {
        PortRun::RunOptions runOptions;
        runOptions.port = m_options.ports.at(i);
        runOptions.unit = m_options.units.value(runOptions.port);
        runOptions.baud = m_options.baud;
        runOptions.settings = m_options.settings;
        runOptions.log = logFor(runOptions.port);
        runOptions.keepLog = !m_options.report.isEmpty() || !m_options.reports.isEmpty();
        runOptions.reports = m_options.reports;
        runOptions.plan = m_options.plan;
        runOptions.tested = m_options.tested;
        runOptions.labelled = m_options.ports.size() > 1;
        runOptions.repeat = m_options.repeat;
        runOptions.untilFail = m_options.untilFail;
        runOptions.keepGoing = m_options.keepGoing;
        runOptions.publish = m_options.publish;
        PortRun *run = runs.emplace_back(std::make_unique<PortRun>(runOptions, output)).get();
        QThread *thread
            = QThread::create([this, run, &results, i, home = QThread::currentThread()] {
                  // results keeps its size from before the threads start and each thread writes
                  // its own element, so this needs no lock; it is read only after wait().
                  results[size_t(i)] = run->execute(m_options.steps);
                  // A QObject can only be pushed away by the thread it lives in, so the run hands
                  // itself back here, before that thread ends.
                  run->moveToThread(home);
              });
        // prepare() creates the session on the worker thread with the run as its parent, and Qt
        // wants both in one thread, so the run must live there first.
        run->moveToThread(thread);
        // Direct: the run's thread may be busy in a step that runs no event loop.
        connect(m_interrupt, &TerminationSignals::arrived, run, &PortRun::interrupt,
                Qt::DirectConnection);
        // Connected before the start, so a thread that ends at once is not missed.
        allEnded.wakeOn(thread, &QThread::finished);
        threads.append(thread);
    }
    for (QThread *thread : std::as_const(threads))
        thread->start();
    allEnded.until([&] {
        return std::all_of(threads.cbegin(), threads.cend(),
                           [](const QThread *t) { return t->isFinished(); });
    });
    for (QThread *thread : std::as_const(threads)) {
        // finished() is emitted before the thread is quite gone, and deleting a QThread still
        // running is fatal, so it is joined first.
        thread->wait();
        delete thread;
    }
    return results;
}

int LabellerCli::conclude(const std::vector<PortResult> &results, Output &output) const
{
    const bool several = m_options.ports.size() > 1;
    // A single step counts as a plan too when it carries a line number; only a lone command on one
    // port gets no closing passed or failed line. The steps must not be empty here.
    const bool plan = m_options.steps.size() > 1 || m_options.steps.front().line > 0;
    int code = Exit::Done;
    QString reason;
    for (const PortResult &result : results) {
        output.event(report::summary(m_options.plan, result, m_options.tested));
        if (plan || several)
            output.say(QStringLiteral("%1%2").arg(
                several ? result.port + QStringLiteral(": ") : QString(),
                result.code == Exit::Done
                    ? QStringLiteral("passed")
                    : QStringLiteral("failed (exit %1): %2").arg(result.code).arg(result.reason)));
        // Strictly greater, so on a tie the first port in order keeps the reason: codes 0, 3, 3
        // end as 3 with the second port's words.
        if (result.code > code) {
            code = result.code;
            reason = several ? result.port + QStringLiteral(": ") + result.reason : result.reason;
        }
    }
    const QList<PortResult> ports(results.cbegin(), results.cend());
    // The report can raise the exit code as well, which is why the end event comes after it.
    code = qMax(code,
                writeReport(
                    [&](const files::Piece &write) {
                        return report::junit(m_options.plan, m_options.steps, m_options.tested,
                                             ports, write);
                    },
                    &output));
    output.event(
        {{QStringLiteral("event"), QStringLiteral("end")},
         {QStringLiteral("exit"), code},
         {QStringLiteral("reason"), code == Exit::Done ? QStringLiteral("done") : reason}});
    return code;
}
