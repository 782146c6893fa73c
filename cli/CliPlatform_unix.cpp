// A terminal as Unix tells of it; a program run in this process's place by exec.
#include "cli/CliPlatform.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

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
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The mask survives exec: blocked, Ctrl+C would never reach the program.
    sigset_t none;
    sigset_t blocked;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &blocked);
    ::execv(argv.front(), argv.data());
    error = QString::fromLocal8Bit(std::strerror(errno));
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    return -1;
}
