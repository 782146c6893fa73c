#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C in a terminal (SIGINT) and a polite kill (SIGTERM) as a Qt signal in the event loop,
// where ending cleanly is safe: the window closes as its close box would, a command line ends
// its download and closes the port. The signals are blocked before any thread starts, so that
// no thread takes them the default way, and read from a descriptor. A signal that whoever
// started the program ignores stays ignored. Where the system has no such descriptor the
// signals keep their default.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Call first in main(), before any thread exists; the descriptor for the constructor, or -1.
    static int block();

    explicit TerminationSignals(int descriptor, QObject *parent = nullptr);

    // Whether one has come, also while no event loop runs to tell it (a long check before the
    // loop starts); it is still told by arrived() once the loop runs.
    bool isPending() const;

Q_SIGNALS:
    void arrived();

private:
    int m_descriptor = -1;
    bool m_arrived = false;
};
