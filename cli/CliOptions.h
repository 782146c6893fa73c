#pragma once

#include "plan/Provenance.h"
#include "plan/Step.h"
#include "publish/PublishOptions.h"
#include "settings/SettingsLocation.h"
#include "settings/Setup.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class TerminationSignals;

// What labeller-cli's command line asks for, read whole before any port opens.
struct CliOptions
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
    QString reports; // a folder: each unit's run reported in it (unitreports)
    provenance::Provenance tested; // the station, the operator, the plan and its format files
    QHash<QString, QString> units; // by port as named: the unit under test there
    publish::PublishOptions publish; // --publish and its company, else [Publish]
    bool help = false;
    bool version = false;
    // timeline LOG -o FILE: a record drawn, no port opened
    QString drawnLog;
    QString picture;

    // Fills options as far as the arguments go; false with the reason and the exit code when
    // they cannot run (a usage error, or a format file the plan names that cannot be sent).
    // A signal from interrupt ends the reading of a plan and its files.
    static bool parse(const QStringList &arguments, const TerminationSignals &interrupt,
                      CliOptions &options, QString &error, int &code);
};

// The tester's own settings file: the same rule finds the same file.
settings::SettingsLocation testerSettings();
