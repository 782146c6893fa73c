/*
 * Asks Unix whether a stream is a terminal and how wide it is; elsewhere the answers are no
 * terminal and 80 columns.
 */
#include "cli/CliPlatform.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

bool isTerminal(std::FILE *stream)
{
#ifdef Q_OS_UNIX
    return ::isatty(::fileno(stream)) == 1;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

int terminalWidth(std::FILE *stream)
{
#ifdef Q_OS_UNIX
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    Q_UNUSED(stream);
#endif
    return 80;
}
