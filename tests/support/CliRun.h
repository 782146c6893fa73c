#pragma once

#include "sim/SimLabeller.h"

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

// labeller-cli and labeller-sim as a shell runs them, for the tests of the command line.

// What a run of labeller-cli left behind.
struct CliResult
{
    int exitCode = -1; // -1: it did not start, or did not end of itself
    QString out;
    QString err;
};

// A program built beside the test programs: "labeller-cli", "labeller-sim", ...
QString builtProgram(const QString &name);

// A file of the source tree, by its path there: the README, a manual page.
QString sourceFile(const QString &name);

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

// xmllint's verdict on a report against the JUnit schema: empty when valid.
QString junitProblems(const QString &path);

// The bench each test program of the command line derives from: a folder of the test's files,
// kept for the whole program, and a simulated labeller of this process, new for each test
// function, answering from this event loop while a command runs.
class CliBench : public QObject
{
    Q_OBJECT

protected:
    using Result = CliResult;
    using ProcessHook = std::function<void(QProcess &)>;

    // Runs the command line against m_sim (--port is its device, unless given; --settings an
    // empty file of the folder, unless given); before() runs before the process starts,
    // started() once it is up. A drawing of a log gets neither: it needs no printer.
    Result run(QStringList arguments, const ProcessHook &started = {},
               const ProcessHook &before = {});
    // As run(), with standard error on a terminal (err holds what the terminal got).
    Result runOnTerminal(const QStringList &arguments, const ProcessHook &started = {});
    // The format file label.dwn of the folder, with content; its path.
    QString file(const QByteArray &content);
    // A file of the folder; its path.
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir m_dir;
    std::unique_ptr<SimLabeller> m_sim;

private Q_SLOTS:
    void init();
    void cleanup();
};
