#pragma once

#include <QString>

#include <stdexcept>

// A failure of the serial port component; what() is the text the operator is shown.
class SerialError : public std::runtime_error
{
public:
    // Why a device would not open, as far as the system tells: what the operator can do about
    // it differs for each.
    enum class Cause { Missing, Permission, Busy, Other };

    explicit SerialError(const std::string &text, Cause cause = Cause::Other, QString device = {})
        : std::runtime_error(text)
        , m_cause(cause)
        , m_device(std::move(device))
    { }

    Cause cause() const { return m_cause; }
    // The device that failed to open; empty when no device was involved.
    const QString &device() const { return m_device; }

private:
    Cause m_cause = Cause::Other;
    QString m_device;
};
