#pragma once

#include <cstdio>

// Whether the stream is a terminal (a progress bar can be redrawn in place).
bool isTerminal(std::FILE *stream);
