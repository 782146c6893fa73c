/*
 * Alternates between testing a condition and sleeping in a nested event loop. A wake-up merely
 * quits that loop, whatever its source; until() then decides the outcome, looking at cancellation
 * first, the condition next and the deadline last.
 */
#include "session/EventWait.h"

#include <QElapsedTimer>

EventWait::EventWait(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, &m_loop, &QEventLoop::quit);
}

EventWait::Result EventWait::until(const std::function<bool()> &done,
                                   std::optional<std::chrono::milliseconds> timeout)
{
    // One wait at a time on one object: a second would share its loop and deadline.
    Q_ASSERT(!m_running);
    QElapsedTimer clock; // monotonic
    clock.start();
    m_running = true;
    m_cancelled = false;
    Result result = Result::Done;
    for (;;) {
        if (m_cancelled) {
            result = Result::Cancelled;
            break;
        }
        if (done())
            break;
        if (timeout) {
            const qint64 left = timeout->count() - clock.elapsed();
            if (left <= 0) {
                result = Result::TimedOut;
                break;
            }
            // Restarted with what remains, since a wake may come early: of 100 ms with 30 elapsed,
            // 70 are left.
            m_deadline.start(std::chrono::milliseconds(left));
        }
        m_loop.exec();
    }
    m_deadline.stop();
    m_running = false;
    return result;
}

void EventWait::wake()
{
    if (m_running)
        m_loop.quit();
}

void EventWait::cancel()
{
    if (!m_running)
        return;
    // The flag outlasts the quit, which alone would look like any other wake.
    m_cancelled = true;
    m_loop.quit();
}
