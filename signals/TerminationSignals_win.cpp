// Ctrl+C, Ctrl+Break and the console going away (its window closed, a logoff, a shutdown),
// through the console's control handler. It runs on a thread of the system's own, so it only
// sets an event, which the event loop watches.
#include "signals/TerminationSignals.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace {

// The handler takes no context: the events it sets and waits on are the process's, as the
// handler is.
HANDLE g_arrived = nullptr;
HANDLE g_ended = nullptr; // set once the run the signal ended is over

// Windows ends the process as soon as the handler returns from a close, logoff or shutdown, and
// after five seconds whatever it does: the run is given most of that to write its report and
// log and close the port.
constexpr DWORD kEndingWaitMs = 3500;

BOOL WINAPI onConsoleControl(DWORD event)
{
    return TerminationSignals::consoleControl(event) ? TRUE : FALSE;
}

} // namespace

bool TerminationSignals::consoleControl(unsigned long event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(g_arrived);
        return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        SetEvent(g_arrived);
        WaitForSingleObject(g_ended, kEndingWaitMs);
        return true;
    default:
        return false;
    }
}

// A Windows handle fits the descriptor's int: the system keeps handles to 32 bits so that 32-
// and 64-bit programs can share them.
int TerminationSignals::block()
{
    if (!g_arrived)
        g_arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_ended)
        g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_arrived || !g_ended || !SetConsoleCtrlHandler(&onConsoleControl, TRUE))
        return -1;
    return int(reinterpret_cast<qintptr>(g_arrived));
}

TerminationSignals::TerminationSignals(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    if (descriptor < 0)
        return;
    ResetEvent(g_ended);
    auto *notifier = new QWinEventNotifier(reinterpret_cast<HANDLE>(qintptr(descriptor)), this);
    connect(notifier, &QWinEventNotifier::activated, this, [this, notifier] {
        // Told once: the event stays set, as a signal once taken stays taken.
        notifier->setEnabled(false);
        m_arrived = true;
        Q_EMIT arrived();
    });
}

// Whoever listened has ended its run by now: a handler waiting for that may let Windows go on,
// and the signal is spent.
TerminationSignals::~TerminationSignals()
{
    if (m_descriptor < 0)
        return;
    ResetEvent(g_arrived);
    SetEvent(g_ended);
}

bool TerminationSignals::isPending() const
{
    if (m_arrived || m_descriptor < 0)
        return m_arrived;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(qintptr(m_descriptor)), 0) == WAIT_OBJECT_0;
}
