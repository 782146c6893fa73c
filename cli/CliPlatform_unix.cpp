// A terminal as Unix tells of it; a program run in this process's place by exec.
#include "cli/CliPlatform.h"

#include "cli/ArgumentVector.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

bool isTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

int terminalWidth(std::FILE *stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

int runInPlace(const QString &program, const QStringList &arguments, QString &error)
{
    const ArgumentVector argv(program, arguments);
    // The mask survives exec: blocked, Ctrl+C would never reach the program.
    sigset_t none;
    sigset_t blocked;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &blocked);
    ::execv(argv.program(), argv.argv());
    error = QString::fromLocal8Bit(std::strerror(errno));
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    return -1;
}
