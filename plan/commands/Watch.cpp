/*
 * Prints status changes with their time of day until the time is up, the user interrupts or the
 * port is lost for good. The handlers are connected first and do the printing, while the main loop
 * only waits and decides whether to go on. With reconnection on, a lost port leads to a second
 * wait for the device, and the loop resumes once the session is open again. Both waits draw on one
 * fixed end time, so time spent disconnected counts towards the limit.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/Interruption.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "plan/commands/StepConnections.h"
#include "clock/SteadyClock.h"
#include "session/EventWait.h"
#include "session/PrinterSession.h"
#include "session/ReconnectWatch.h"

#include <limits>
#include <memory>

namespace {

QString timeOfDay()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// watch's lines: when each thing happened.
void sayAt(StepContext &context, const QString &line)
{
    context.say(timeOfDay() + u' ' + line);
}

// A printer whose answers grow slower is about to fail: the time is said with each change.
QMetaObject::Connection sayEachChange(StepContext &context, QString &last)
{
    // The last text belongs to the caller and is held by reference, so it carries over from one
    // signal to the next.
    return QObject::connect(
        &context.session(), &PrinterSession::statusChanged, &context,
        [&context, &last](int status, const QString &text) {
            if (text == last)
                return;
            last = text;
            const auto answerNs = context.session().ledger().lastAnswerTimeNs();
            // A negative status is no reply byte, so no answer time is given with it. Otherwise
            // nanoseconds become milliseconds, with a negative time raised to 0: 12,340,000 ns is
            // 12.34 and is said as 12.3 ms.
            const std::optional<double> answerMs = status >= 0 && answerNs
                ? std::optional(double(qMax<qint64>(*answerNs, 0)) / 1e6)
                : std::nullopt;
            sayAt(context,
                  answerMs
                      ? QStringLiteral("%1 (answered in %2 ms)").arg(text).arg(*answerMs, 0, 'f', 1)
                      : text);
            context.event(
                "status",
                {{QStringLiteral("status"), status},
                 {QStringLiteral("text"), text},
                 {QStringLiteral("answerMs"), answerMs ? QJsonValue(*answerMs) : QJsonValue()}});
        });
}

// --reconnect: what the watch for the device does, said as it happens.
std::unique_ptr<ReconnectWatch> watchForReconnection(StepContext &context)
{
    auto watch = std::make_unique<ReconnectWatch>(&context.session());
    // These connections need no StepConnections: Qt drops them when the watch, their sender, is
    // destroyed with the pointer returned here.
    QObject::connect(watch.get(), &ReconnectWatch::started, &context,
                     [&context](const QString &device) {
                         sayAt(context, QStringLiteral("waiting for %1 to come back").arg(device));
                     });
    QObject::connect(watch.get(), &ReconnectWatch::reconnected, &context,
                     [&context](const QString &device) {
                         sayAt(context, QStringLiteral("connected again to %1").arg(device));
                         context.event("reconnected", {{QStringLiteral("device"), device}});
                     });
    // The flag lives in the lambda, which must be mutable to change it. Repeated attempts thus
    // give one line for the life of the watch, with the first reason.
    QObject::connect(watch.get(), &ReconnectWatch::retrying, &context,
                     [&context, said = false](const QString &reason) mutable {
                         if (!std::exchange(said, true))
                             sayAt(context,
                                   QStringLiteral("back, but busy: trying again (%1)").arg(reason));
                     });
    QObject::connect(
        watch.get(), &ReconnectWatch::differentDevice, &context, [&context](const QString &device) {
            sayAt(context,
                  QStringLiteral("a different device is now at %1: not using it").arg(device));
        });
    QObject::connect(watch.get(), &ReconnectWatch::ended, &context,
                     [&context](const QString &reason) {
                         // An empty reason means there is nothing to tell.
                         if (!reason.isEmpty())
                             context.note(reason);
                     });
    return watch;
}

int watchStatus(StepContext &context, const Step &step)
{
    PrinterSession &session = context.session();
    StepConnections connections;
    QString last;
    // Connected before the first status request, so that a change it brings about is printed as
    // well.
    connections << sayEachChange(context, last);
    const std::unique_ptr<ReconnectWatch> watch
        = step.isSet(QStringLiteral("reconnect")) ? watchForReconnection(context) : nullptr;
    // Overwritten at each loss, so the message at the end names the latest one.
    QString lostAt;
    if (watch)
        connections << QObject::connect(watch.get(), &ReconnectWatch::started, &context,
                                        [&lostAt] { lostAt = timeOfDay(); });
    if (const auto code = answers::askStatusFirst(context, false))
        return *code;
    const int seconds = step.number(QStringLiteral("seconds"), 0);
    // Without a limit the largest value stands for "no end". The cast comes before the
    // multiplication because 3 s in nanoseconds already exceeds a 32-bit int.
    const qint64 endNs = seconds > 0 ? steady::nowNs() + qint64(seconds) * 1'000'000'000
                                     : std::numeric_limits<qint64>::max();
    // Worked out anew for each wait: with --seconds 60, a cable pulled at 20 s leaves 40 s for the
    // device to return, and if it is back at 35 s, 25 s of watching remain. No value means a wait
    // without a limit.
    const auto left = [endNs]() -> std::optional<std::chrono::milliseconds> {
        if (endNs == std::numeric_limits<qint64>::max())
            return std::nullopt;
        return answers::until(endNs);
    };
    for (;;) {
        // The condition is never true: this returns when the time is up or something breaks the
        // wait, and the lines below find out which.
        context.waitFor([] { return false; }, left());
        const bool lost = !session.isOpen();
        // An open port here means the time ran out or the user interrupted. A lost one is worth
        // waiting for only while the watch is still looking for the device.
        if (!lost || !watch || !watch->isWatching() || context.isInterrupted())
            break;
        // Lost, and watched for: until it is back, the watch gives up, Ctrl+C or the end.
        EventWait back;
        // Each signal only wakes the wait; the condition given to until() then reads the actual
        // state, so it does not matter which of them came.
        back.wakeOn(&session, &PrinterSession::opened);
        back.wakeOn(watch.get(), &ReconnectWatch::ended);
        back.wakeOn(&context.interruption(), &Interruption::raised);
        back.until(
            [&] { return session.isOpen() || !watch->isWatching() || context.isInterrupted(); },
            left());
        // Going round again needs both an open port and time left.
        if (!session.isOpen() || steady::nowNs() >= endNs)
            break;
    }
    // The time ran out with the device still away: the end is that wait's, and says so.
    if (!session.isOpen() && watch && watch->isWatching() && !context.isInterrupted())
        return context.failWith(
            Exit::PortFailed,
            QStringLiteral("%1 s ran out while waiting for %2 to come back, gone since %3")
                .arg(seconds)
                .arg(watch->device(), lostAt));
    // Reached by the other endings: time up with the port open, an interruption, or a loss that is
    // no longer being watched.
    if (const auto broken = context.waitBroken())
        return *broken;
    return Exit::Done;
}

} // namespace

StepCommand commands::watch()
{
    return {QStringLiteral("watch"),
            {},
            {QStringLiteral("seconds"), QStringLiteral("reconnect")},
            QStringLiteral("[--seconds N] [--reconnect]"),
            QStringLiteral("prints each change of status and the answer time, until N\n"
                           "seconds or Ctrl+C;\n"
                           "--reconnect keeps watching across a pulled cable, connecting\n"
                           "again once the device is back"),
            true,
            false,
            &watchStatus,
            nullptr};
}
