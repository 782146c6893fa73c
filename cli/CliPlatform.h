#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// Whether the stream is a terminal (a progress bar can be redrawn in place).
bool isTerminal(std::FILE *stream);
// The terminal's width in characters, 80 where it cannot be told.
int terminalWidth(std::FILE *stream);
// Runs program with arguments as the rest of this process, on its standard streams, with
// SIGINT and SIGTERM as they were before this program blocked them: its exit code, or -1 with
// the reason when it cannot be started. Where the system can, the program takes this process's
// place and this does not return.
int runInPlace(const QString &program, const QStringList &arguments, QString &error);
