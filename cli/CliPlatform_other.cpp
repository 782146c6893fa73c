// Where there is no terminal to ask: no progress board, lines of 80 columns; a program run in
// place is a child this process waits for.
#include "cli/CliPlatform.h"

#include <QProcess>

bool isTerminal(std::FILE *)
{
    return false;
}

int terminalWidth(std::FILE *)
{
    return 80;
}

int runInPlace(const QString &program, const QStringList &arguments, QString &error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        error = process.errorString();
        return -1;
    }
    return process.exitCode();
}
