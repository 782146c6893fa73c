#pragma once

#include <QString>
#include <QStringList>

class StepContext;
struct Step;

// A command of labeller-cli: one row of the table, one handler.
struct StepCommand
{
    QString name;
    QString argument; // its name in the help; empty: the command takes none
    QStringList options; // names of the options it takes
    QString usage; // help: the part after the name
    QString help; // help: what it does; lines joined by '\n'
    bool usesPort = true;
    bool argumentIsPath = false; // in a plan, relative to the plan's folder
    int (*handler)(StepContext &, const Step &) = nullptr;
    // What is wrong with the arguments, found before anything is sent; empty when nothing.
    QString (*check)(const Step &) = nullptr;
};
