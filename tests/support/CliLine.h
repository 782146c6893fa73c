#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;
class SimLine;

// labeller-cli as a shell runs it, for the tests of the command line on either system.

// What a run of labeller-cli left behind.
struct CliResult
{
    int exitCode = -1; // -1: it did not start, or did not end of itself
    QString out;
    QString err;
};

using CliProcessHook = std::function<void(QProcess &)>;

// A program built beside the test programs: "labeller-cli", "labeller-sim", ...
QString builtProgram(const QString &name);

// labeller-cli run with these arguments and nothing added; before() runs before the process
// starts, started() once it is up. This event loop runs while it does, so that a simulator
// of the test's own process answers it.
CliResult runCli(const QStringList &arguments, const CliProcessHook &started = {},
                 const CliProcessHook &before = {});

// A file of dir, with content; its path.
QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &content);

// The objects of --json, a line each.
QList<QJsonObject> jsonEvents(const QString &out);

// A JUnit report as its readers see it: per suite the cases, each with its outcome.
struct JunitCase
{
    QString name;
    QString outcome; // "passed", "failure" or "skipped"
    QString message;
    QString out;
};
struct JunitSuite
{
    QString name;
    int failures = -1;
    int skipped = -1;
    QList<JunitCase> cases;
};
QList<JunitSuite> readJunit(const QByteArray &xml);

// A folder of a command-line test's files, kept for the whole test program: what both benches
// below write their files into.
class CliFolder : public QObject
{
protected:
    // The format file label.dwn of the folder, with content; its path.
    QString file(const QByteArray &content);
    // A file of the folder; its path.
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir m_dir;
};

// The bench of the command line's tests that run on Windows too: a folder of the test's files,
// kept for the whole program, and the simulated labeller through its port names (SimLine), new
// for each test function. What it can be told is what its control line takes; a printer that
// acts within its own turn, a terminal or a signal is CliBench's.
class CliLineBench : public CliFolder
{
    Q_OBJECT

public:
    CliLineBench();
    ~CliLineBench() override;

protected:
    using Result = CliResult;

    // Runs the command line against m_sim (--port is its port name, unless given; --settings an
    // empty file of the folder, unless given).
    Result run(QStringList arguments);

    std::unique_ptr<SimLine> m_sim;

private Q_SLOTS:
    void init();
    void cleanup();
};
