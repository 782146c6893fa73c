// The signals read from a signalfd.
#include "signals/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

int TerminationSignals::block()
{
    // Past a file-size limit (ulimit -f) the write fails instead, with "File too large", which
    // the program says and survives like any failed write: the signal would end it silently.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    // A closed terminal or SSH session (SIGHUP) ends the program as a polite kill does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    return signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
}

TerminationSignals::TerminationSignals(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    if (descriptor < 0)
        return;
    auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] {
        signalfd_siginfo info;
        // Reads until the non-blocking descriptor is empty, so SIGINT and SIGTERM together give
        // one arrived() and nothing left over wakes the notifier again.
        while (::read(descriptor, &info, sizeof info) == sizeof info) { }
        m_arrived = true;
        Q_EMIT arrived();
    });
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::isPending() const
{
    if (m_arrived || m_descriptor < 0)
        return m_arrived;
    // A zero timeout only looks; the signal stays for the notifier to read.
    pollfd ready{m_descriptor, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}
