/*
 * Passes code through, leaving the caller's own return to end the process.
 */
#include "signals/ProcessEnd.h"

int processEnd::leave(int code)
{
    return code;
}
