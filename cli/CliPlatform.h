#pragma once

#include <cstdio>

// Whether the stream is a terminal (a progress bar can be redrawn in place).
bool isTerminal(std::FILE *stream);
// The terminal's width in characters, 80 where it cannot be told.
int terminalWidth(std::FILE *stream);
