#pragma once

#include "session/PrinterSession.h"

#include <QString>

// A download's end in words, as the operator reads it in the window's result line, in the line
// log and from labeller-cli: "ship.dwn: 40 of 40 frames answered in 3.1 s". Empty for a refused
// download.
QString downloadOutcome(const PrinterSession::DownloadReport &report);

// "1 label sent", "3 labels sent".
QString labelsSent(int labels);
