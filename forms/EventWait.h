#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Waits inside a nested event loop until a condition holds, without spinning: the loop sleeps
// until one of the signals named by wakeOn(), the deadline or cancel() wakes it, and the
// condition is checked after each wake. Timers, data events and clicks are handled meanwhile.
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

    // Handles the events already pending, without waiting for more: for a long piece of work
    // that must leave the window usable between its chunks.
    void letPendingEventsThrough() { m_loop.processEvents(QEventLoop::AllEvents); }

    // Ends the running wait with Cancelled (a no-op when none runs).
    void cancel();
    bool isRunning() const { return m_running; }

private:
    QEventLoop m_loop;
    QTimer m_deadline;
    bool m_running = false;
    bool m_cancelled = false;
};
