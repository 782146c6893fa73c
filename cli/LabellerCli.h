#pragma once

#include "cli/CliOptions.h"
#include "plan/PortRun.h"
#include "files/Outputs.h"
#include "files/WholeFile.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

class Output;
class TerminationSignals;

// A port's part of a file name: /dev/ttyUSB0 is dev_ttyUSB0. Two ports never share one.
QString portFileName(const QString &port);

// labeller-cli: a command, or a plan of them, on one port or several at once, with exit codes
// for scripts and reports for the quality system.
class LabellerCli : public QObject
{
    Q_OBJECT

public:
    // terminationSignals: from TerminationSignals::block(), or -1.
    LabellerCli(QStringList arguments, int terminationSignals, QObject *parent = nullptr);
    ~LabellerCli() override;

    int run();

    static QString help();

private:
    // Says why the run cannot go as asked, in the JSON end event too and, when reported, in the
    // report; the exit code.
    int refuse(const QString &error, int code, bool reported = true) const;
    // Every port's steps, each port on a thread of its own; returns once all have ended.
    std::vector<PortResult> runPorts(Output &output);
    // Each port's outcome said and reported; the worst exit code.
    int conclude(const std::vector<PortResult> &results, Output &output) const;
    // Writes the report when one was asked for; OutputFailed, said on output or standard error,
    // when it cannot be.
    int writeReport(const files::Maker &xml, Output *output) const;
    // The log file of one port: the one named, or with several ports one per port beside it.
    QString logFor(const QString &port) const;
    // The report and every port's log claimed before anything is sent; why one cannot be
    // written, if one cannot, and whether that one is the report.
    std::optional<QString> claimOutputs(files::Outputs &outputs, bool &report) const;
    // One of them, a FIFO's reader waited for first.
    std::optional<QString> claim(files::Outputs &outputs, const QString &path,
                                 files::Outputs::Kind kind) const;

    QStringList m_arguments;
    CliOptions m_options;
    TerminationSignals *m_interrupt = nullptr;
};
