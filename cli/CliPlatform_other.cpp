// Where there is no terminal to ask: no progress board, lines of 80 columns.
#include "cli/CliPlatform.h"

bool isTerminal(std::FILE *)
{
    return false;
}

int terminalWidth(std::FILE *)
{
    return 80;
}
