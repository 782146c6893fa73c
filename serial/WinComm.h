#pragma once

// What the Windows files of the port share: the system's words for an error, and how long a read
// waits.
#include <QString>

#include <windows.h>

namespace serial::win {

inline QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("system error %1").arg(code);
    LocalFree(text);
    return message;
}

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

} // namespace serial::win
