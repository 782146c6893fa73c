#pragma once

#include <QObject>

#include <cstdio>

class QSocketNotifier;

// Ctrl+C (SIGINT) and SIGTERM as a Qt signal on the main thread, through a self-pipe, so that
// a running wait can end cleanly instead of the process dying with the port half-used.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

    bool interrupted() const { return m_interrupted; }

Q_SIGNALS:
    void interrupt();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_interrupted = false;
};

// Whether the stream is a terminal (a progress bar can be redrawn in place).
bool isTerminal(std::FILE *stream);
