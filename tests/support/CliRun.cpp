/*
 * Runs labeller-cli against a simulated labeller in the test's own process, and checks JUnit
 * reports with xmllint and Python. CliBench::run() adds the port and settings that are not given
 * and leaves the rest to runCli(), whose event loop also serves the simulator. runOnTerminal()
 * wraps run(): it puts one end of a pseudo-terminal in place of the child's standard error,
 * collects what arrives at the other end, and returns that as err.
 */
#include "support/CliRun.h"

#include "sim/SimLabeller.h"
#include "support/Wire.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSocketNotifier>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

QString sourcePath(const QString &name)
{
    return QStringLiteral(SOURCE_DIR "/") + name;
}

QString sourceFile(const QString &name)
{
    QFile file(sourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

QString junitProblems(const QString &path)
{
    QProcess xmllint;
    xmllint.start(
        QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral("--schema"), QStringLiteral(JUNIT_XSD), path});
    // A tool that is missing or hangs gives a text too, since an empty result means a valid
    // report.
    if (!xmllint.waitForFinished(20'000))
        return QStringLiteral("xmllint did not run: ") + xmllint.errorString();
    return xmllint.exitCode() == 0 ? QString() : QString::fromUtf8(xmllint.readAllStandardError());
}

namespace {

// A JUnit report read as a CI server reads it, by junitparser (Debian's python3-junitparser): per
// suite its properties, per case its outcome, message and properties.
constexpr char kJunitReader[] = R"(
import json, sys
from junitparser import JUnitXml, Properties, Failure, Error, Skipped
def props(node):
    found = node.child(Properties)
    return {} if found is None else {p.name: p.value for p in found}
suites = []
for path in sys.argv[1:]:
    xml = JUnitXml.fromfile(path)
    for suite in (xml if isinstance(xml, JUnitXml) else [xml]):
        cases = []
        for case in suite:
            outcome, message = 'passed', ''
            for result in case.result:
                outcome = {Failure: 'failure', Error: 'error', Skipped: 'skipped'}[type(result)]
                message = result.message or ''
            cases.append({'name': case.name, 'outcome': outcome, 'message': message,
                          'properties': props(case)})
        suites.append({'file': path, 'name': suite.name, 'failures': suite.failures,
                       'properties': props(suite), 'cases': cases})
json.dump(suites, sys.stdout)
)";

} // namespace

QJsonArray readJunitFiles(const QStringList &paths)
{
    QProcess python;
    // Debian's own interpreter, which has Debian's modules, whatever else the PATH offers.
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(kJunitReader)} + paths);
    if (!python.waitForFinished(60'000) || python.exitCode() != 0)
        qFatal("python3 did not read the reports: %s", python.readAllStandardError().constData());
    // One flat array for all paths: two files of two suites each give four entries, told apart by
    // "file".
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

void CliBench::init()
{
    m_sim = std::make_unique<SimLabeller>();
}

void CliBench::cleanup()
{
    m_sim.reset();
}

CliResult CliBench::run(QStringList arguments, const ProcessHook &started,
                        const ProcessHook &before)
{
    // A drawing of a log needs no printer.
    const bool drawing = arguments.contains(QStringLiteral("timeline"));
    if (!drawing && !arguments.contains(QStringLiteral("--port")))
        arguments = QStringList{QStringLiteral("--port"), m_sim->devicePath()} + arguments;
    if (!drawing && !arguments.contains(QStringLiteral("--settings"))) {
        const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
        // Makes sure the file exists without truncating it, so the runs of one test program share
        // its settings.
        QFile(settings).open(QIODevice::WriteOnly | QIODevice::Append);
        arguments = QStringList{QStringLiteral("--settings"), settings} + arguments;
    }
    // The simulator answers from this event loop while the command runs.
    return runCli(arguments, started, before);
}

CliResult CliBench::runOnTerminal(const QStringList &arguments, const ProcessHook &started)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        qFatal("no pseudo-terminal for the test");
    QByteArray screen;
    // Read as it comes: a full terminal would hold the program up.
    QSocketNotifier reader(master, QSocketNotifier::Read);
    connect(&reader, &QSocketNotifier::activated, this, [&] {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            screen.append(buffer, n);
    });
    // The modifier runs in the child before labeller-cli does, so its standard error is the
    // terminal from the first byte. This process keeps slave open until the run is over, so the
    // terminal does not hang up on the reader in between.
    Result result = run(arguments, started, [slave](QProcess &process) {
        process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    });
    ::close(slave);
    // What is still on its way from the terminal.
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    // With a zero timeout poll() does not wait: the loop takes what is there and ends when there
    // is no more to read.
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // With the slave end closed, Linux reports an error instead of an end of file once
        // everything is read.
        if (n <= 0)
            break;
        screen.append(buffer, n);
    }
    ::close(master);
    // Replaces the err of run(), which comes from a pipe the child no longer writes to. The
    // terminal's default settings turn a line feed into CR LF, so a line written as "ok\n" is
    // found here as "ok\r\n".
    result.err = QString::fromUtf8(screen);
    return result;
}
