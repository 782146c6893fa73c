#pragma once

#include <QString>

// labeller-cli timeline LOG -o FILE.svg|FILE.png: a saved or recorded line log drawn as the line
// monitor's timeline, without a printer. The drawing is labeller-timeline's, beside this program
// as built and in libexec as installed, which takes this process's place: the command ends with
// its exit code and its words. Returns only when it cannot be started: 7, said on standard error.
int drawTimeline(const QString &log, const QString &picture);
