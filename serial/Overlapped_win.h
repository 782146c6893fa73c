#pragma once

// What a Windows serial handle is driven with, by the port while it watches the handle and by the
// blocking line while the handle is lent: one overlapped operation from its start to its end, and
// how long a read waits.
#include <QtGlobal>

#include <windows.h>

#include <optional>
#include <utility>

namespace serial::win {

// From now on a read waits for its first byte (at most firstByteMs, or for ever with INFINITE),
// then ends as soon as the line falls silent, with every byte that came. The usual "end at the
// first byte" setting (both read time-outs MAXDWORD) is not kept by every system's serial layer
// (Wine's waits out the whole time); a pause between bytes is. Writes never time out.
inline bool setReadWait(HANDLE handle, DWORD firstByteMs)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutConstant = firstByteMs == INFINITE ? 0 : qMax<DWORD>(1, firstByteMs);
    return SetCommTimeouts(handle, &timeouts);
}

// One overlapped read or write on the port's handle, from its start to its end: the port's and
// the blocking line's alike.
class Overlapped
{
public:
    struct Outcome
    {
        DWORD moved;
        DWORD code; // ERROR_SUCCESS when it went through
    };

    Overlapped() { m_ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() { CloseHandle(m_ov.hEvent); }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;

    // Set when it has ended; what a notifier or a wait watches.
    HANDLE event() const { return m_ov.hEvent; }
    bool isPending() const { return m_pending; }
    bool hasEnded() const { return m_pending && HasOverlappedIoCompleted(&m_ov); }

    // Under way (or through already); otherwise it failed at once, with the system's code.
    std::optional<DWORD> read(HANDLE handle, char *buffer, DWORD size)
    {
        return begin(ReadFile(handle, buffer, size, nullptr, &m_ov));
    }
    std::optional<DWORD> write(HANDLE handle, const char *bytes, DWORD size)
    {
        return begin(WriteFile(handle, bytes, size, nullptr, &m_ov));
    }

    // Its end, waited for or not; nothing while none is under way or it still is.
    std::optional<Outcome> end(HANDLE handle, bool wait)
    {
        if (!m_pending)
            return std::nullopt;
        DWORD moved = 0;
        const bool ok = GetOverlappedResult(handle, &m_ov, &moved, wait);
        const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
        if (code == ERROR_IO_INCOMPLETE)
            return std::nullopt;
        m_pending = false;
        ResetEvent(m_ov.hEvent);
        return Outcome{moved, code};
    }

    // Cut short, keeping what it moved (the system ends it with ERROR_OPERATION_ABORTED).
    std::optional<Outcome> cancel(HANDLE handle)
    {
        if (!m_pending)
            return std::nullopt;
        CancelIoEx(handle, &m_ov);
        return end(handle, true);
    }

    // Until it ends, timeoutMs passes or wake is set; the time or the wake cut it short. Its
    // outcome, and whether the wake came.
    std::pair<std::optional<Outcome>, bool> finish(HANDLE handle, DWORD timeoutMs, HANDLE wake)
    {
        const HANDLE events[2] = {m_ov.hEvent, wake};
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
        if (result == WAIT_OBJECT_0)
            return {end(handle, true), false};
        return {cancel(handle), result == WAIT_OBJECT_0 + 1};
    }

private:
    std::optional<DWORD> begin(BOOL result)
    {
        if (!result && GetLastError() != ERROR_IO_PENDING)
            return GetLastError();
        m_pending = true;
        return std::nullopt;
    }

    OVERLAPPED m_ov{};
    bool m_pending = false;
};

} // namespace serial::win
