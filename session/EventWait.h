#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Waits inside a nested event loop until a condition holds, without spinning: the loop sleeps
// until one of the signals named by wakeOn(), the deadline or cancel() wakes it, and the
// condition is checked after each wake. Timers, data events and clicks are handled meanwhile.
// Qt Core only, so that the session and a command line wait the same way as the windows.
class EventWait : public QObject
{
    Q_OBJECT

public:
    enum class Result { Done, TimedOut, Cancelled };

    explicit EventWait(QObject *parent = nullptr);

    template<typename Sender, typename Signal> void wakeOn(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, [this] { m_loop.quit(); });
    }

    Result until(const std::function<bool()> &done,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Makes the running wait look at its condition again, for a change no signal announces.
    void wake();
    // Ends the running wait with Cancelled (a no-op when none runs).
    void cancel();
    bool isRunning() const { return m_running; }

private:
    QEventLoop m_loop;
    QTimer m_deadline;
    bool m_running = false;
    bool m_cancelled = false;
};
