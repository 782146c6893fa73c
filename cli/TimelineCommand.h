#pragma once

#include <QStringList>

// labeller-cli timeline LOG -o FILE.svg|FILE.png: a saved or recorded line log drawn as the line
// monitor's timeline, without a printer. Needs a QGuiApplication (its fonts). Returns the exit
// code: 2 for a command line or a log that cannot be used, 7 when the picture cannot be written.
int drawTimeline(const QStringList &arguments);
