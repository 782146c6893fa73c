#pragma once

#include "printer/Protocol.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QTemporaryDir;
class SimLabeller;

// The line to the simulated labeller as the tests of the session and of the windows use it.

// A status request, as the simulator records it.
inline const QByteArray kEnq(1, printer::kEnq);

// Runs what from the event loop as soon as the simulator has received a message that which
// accepts; once.
void whenSimReceives(SimLabeller &sim, std::function<bool(const QByteArray &)> which,
                     std::function<void()> what);

// Writes content as the format file label.dwn in dir; returns its path.
QString writeFormatFile(const QTemporaryDir &dir, const QByteArray &content);
