#pragma once

#include <QObject>

#include <atomic>

// Ctrl+C or SIGTERM for one port's run. Raised directly from whichever thread caught it: a step
// that runs no event loop (check) reads the flag, the waits wake on the signal, queued to the
// run's own thread.
class Interruption : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void raise()
    {
        m_raised = true;
        Q_EMIT raised();
    }
    bool isRaised() const { return m_raised; }

Q_SIGNALS:
    void raised();

private:
    std::atomic<bool> m_raised = false;
};
