#pragma once

#include "sim/SimLabeller.h"
#include "support/CliLine.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// labeller-cli and labeller-sim as a shell runs them, for the tests of the command line that need
// what only Linux gives: a simulator in the test's own process, a terminal, a signal.

// A file of the source tree, by its path there: the README, a manual page.
QString sourceFile(const QString &name);
// Where a file of the source tree is.
QString sourcePath(const QString &name);

// xmllint's verdict on a report against the JUnit schema: empty when valid.
QString junitProblems(const QString &path);
// JUnit reports read as a CI server reads them, by Python's own XML reader: per suite its name,
// failures and properties, per case its name, outcome, message and properties.
QJsonArray readJunitFiles(const QStringList &paths);

// The bench each test program of the command line derives from: a folder of the test's files,
// kept for the whole program, and a simulated labeller of this process, new for each test
// function, answering from this event loop while a command runs.
class CliBench : public CliFolder
{
    Q_OBJECT

protected:
    using Result = CliResult;
    using ProcessHook = CliProcessHook;

    // Runs the command line against m_sim (--port is its device, unless given; --settings an
    // empty file of the folder, unless given); before() runs before the process starts,
    // started() once it is up. A drawing of a log gets neither: it needs no printer.
    Result run(QStringList arguments, const ProcessHook &started = {},
               const ProcessHook &before = {});
    // As run(), with standard error on a terminal (err holds what the terminal got).
    Result runOnTerminal(const QStringList &arguments, const ProcessHook &started = {});
    std::unique_ptr<SimLabeller> m_sim;

private Q_SLOTS:
    void init();
    void cleanup();
};
