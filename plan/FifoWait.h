#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

class TerminationSignals;

// A FIFO named as a run's plan or one of its outputs waits for the program at its other end, as
// a shell's redirection does, and Ctrl+C, SIGTERM or SIGHUP ends that wait: an open() or a read()
// of a FIFO would block where no signal reaches the program (they are read from a descriptor by
// the event loop). Anything else is read or left as it is.
namespace fifo {

// The text of the plan at path: a FIFO's once its writer has closed it. None, with the reason
// (that it was interrupted, when a signal ended the wait), when it cannot be read.
std::optional<QByteArray> readPlan(const QString &path, const TerminationSignals &interrupt,
                                   QString &error);

// Waits until a program reads the FIFO at path; its write end, held open so that the reader
// stays until the run's own is open, or nothing when path is no FIFO. False with the reason (that
// it was interrupted, when a signal ended the wait) when no reader came.
bool waitForReader(const QString &path, const TerminationSignals &interrupt,
                   std::unique_ptr<QFile> &held, QString &error);

} // namespace fifo
