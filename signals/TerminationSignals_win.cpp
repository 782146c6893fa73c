// Ctrl+C, Ctrl+Break and the console window closing, through the console's control handler: it
// runs on a thread of the system's own, so it only sets an event, which the event loop watches.
#include "signals/TerminationSignals.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace {

// The handler takes no context: the one event it sets is the process's, as the handler is.
HANDLE g_arrived = nullptr;

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        SetEvent(g_arrived);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// A Windows handle fits the descriptor's int: the system keeps handles to 32 bits so that 32-
// and 64-bit programs can share them.
int TerminationSignals::block()
{
    if (!g_arrived)
        g_arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_arrived || !SetConsoleCtrlHandler(&onConsoleControl, TRUE))
        return -1;
    return int(reinterpret_cast<qintptr>(g_arrived));
}

TerminationSignals::TerminationSignals(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    if (descriptor < 0)
        return;
    auto *notifier = new QWinEventNotifier(reinterpret_cast<HANDLE>(qintptr(descriptor)), this);
    connect(notifier, &QWinEventNotifier::activated, this, [this, notifier] {
        // Told once: the event stays set, as a signal once taken stays taken.
        notifier->setEnabled(false);
        m_arrived = true;
        Q_EMIT arrived();
    });
}

bool TerminationSignals::isPending() const
{
    if (m_arrived || m_descriptor < 0)
        return m_arrived;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(qintptr(m_descriptor)), 0) == WAIT_OBJECT_0;
}
