#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C in a terminal (SIGINT), a polite kill (SIGTERM) and a closed terminal (SIGHUP) as a Qt
// signal in the event loop, where ending cleanly is safe: the window closes as its close box
// would, a command line ends its download and closes the port. The signals are blocked before any
// thread starts, so that no thread takes them the default way, and read from a descriptor. A signal
// that whoever started the program ignores stays ignored. Where the system has no such descriptor
// the signals keep their default.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Call first in main(), before any thread exists; the descriptor for the constructor, or -1.
    // A write past a file-size limit fails from then on, instead of ending the program.
    static int block();

    explicit TerminationSignals(int descriptor, QObject *parent = nullptr);
    // The run that listened is over: on Windows, a console control handler waiting for that to
    // happen before the system ends the process returns.
    ~TerminationSignals() override;

    // Whether one has come, also while no event loop runs to tell it (a long check before the
    // loop starts); it is still told by arrived() once the loop runs.
    bool isPending() const;

#ifdef Q_OS_WIN
    // What the console's control handler does with a control event (CTRL_CLOSE_EVENT and the
    // like), from any thread; true when it took the event. No system call sends a close to a
    // process, so tests call this.
    static bool consoleControl(unsigned long event);
#endif

Q_SIGNALS:
    void arrived();

private:
    int m_descriptor = -1;
    bool m_arrived = false;
};
