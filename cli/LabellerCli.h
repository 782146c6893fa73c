#pragma once

#include "cli/PortRun.h"
#include "cli/Step.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

class QCommandLineParser;
class TerminationSignals;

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
    struct Options
    {
        QStringList ports; // as given; one empty entry: the tester's last
        int baud = settings::kDefaultBaud;
        QString settings;
        QString plan; // the run's name: the plan's file, or the command
        QList<Step> steps;
        int repeat = 1; // 0: no limit
        bool untilFail = false;
        bool keepGoing = false;
        bool quiet = false;
        bool json = false;
        QString log;
        QString report;
        QHash<QString, QString> units; // by port as named: the unit under test there
        bool help = false;
        bool version = false;
        // timeline LOG -o FILE: a record drawn, no port opened
        QString drawnLog;
        QString picture;
    };

    // Fills options as far as the arguments go; false with the reason and the exit code when
    // they cannot run (a usage error, or a format file the plan names that cannot be sent).
    bool parse(Options &options, QString &error, int &code) const;
    // The rest of a command line whose command is timeline; false with the reason when it cannot
    // be drawn as asked.
    static bool parseTimeline(const QCommandLineParser &parser, Options &options, QString &error);
    // Writes the report when one was asked for; OutputFailed, said on output or standard error,
    // when it cannot be.
    int writeReport(const QByteArray &xml, class Output *output) const;
    // The log file of one port: the one named, or with several ports one per port beside it.
    QString logFor(const QString &port) const;

    QStringList m_arguments;
    Options m_options;
    TerminationSignals *m_interrupt = nullptr;
};
