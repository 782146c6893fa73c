#pragma once

#include <QString>

// A pseudo-terminal in raw mode whose master does not block, both ends closed on exec: the
// simulator's line to the tester, and its control line.
struct RawPty
{
    int master = -1;
    int slave = -1; // held open so the master never sees a hang-up of its own
    QString devicePath;
};

RawPty openRawPty(); // throws std::runtime_error

// A symbolic link at linkPath to devicePath, replacing whatever was there.
void linkDevice(const QString &devicePath, const QString &linkPath); // throws std::runtime_error
