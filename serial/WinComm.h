#pragma once

// What the Windows files of the port share: the system's words for an error, and how long a read
// waits for its first byte.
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

// From now on a read ends as soon as one byte has come, with every byte there is, or after
// firstByteMs with none; MAXDWORD - 1 is as good as for ever (49 days). Writes never time out.
inline bool setReadWait(HANDLE handle, DWORD firstByteMs)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = qBound<DWORD>(1, firstByteMs, MAXDWORD - 1);
    return SetCommTimeouts(handle, &timeouts);
}

} // namespace serial::win
