/*
 * Prints a batch of labels by switching the session's auto print on and counting the messages it
 * reports as sent, until the wanted number is reached or the gap between two of them grows too
 * long. The counting happens in a signal handler while the step waits, and the two share the count
 * and the clock through references to locals. Auto print is switched off again on each way out,
 * and a full batch ends with the confirmation that the other sending commands use too.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/PortResult.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "plan/commands/StepConnections.h"
#include "printer/Protocol.h"
#include "session/Outcome.h"
#include "session/PrinterSession.h"

#include <QElapsedTimer>
#include <QScopeGuard>

namespace {

int printLabels(StepContext &context, const Step &step)
{
    PrinterSession &session = context.session();
    if (const auto code = answers::askStatusFirst(context, true))
        return *code;
    const int count = step.number(QStringLiteral("count"), 1);
    const int timeoutSeconds = step.number(QStringLiteral("timeout"), 10);
    int printed = 0;
    QElapsedTimer sinceLabel;
    sinceLabel.start();
    // Declared after the count and the clock, so it is destroyed before them: the handler below
    // holds references to both and must be disconnected first.
    StepConnections connections;
    connections << QObject::connect(
        &session, &PrinterSession::messageSent, &context, [&](PrinterSession::Sent kind) {
            if (kind != PrinterSession::Sent::AutoPrint)
                return;
            ++printed;
            ++context.result().labels;
            sinceLabel.restart();
            context.say(QStringLiteral("label %1 of %2").arg(printed).arg(count));
            context.event("label",
                          {{QStringLiteral("label"), printed}, {QStringLiteral("of"), count}});
            // Switched off within the handler, at the message that completes the batch, not when
            // the waiting loop gets its turn again.
            if (printed == count)
                session.setAutoPrint(false);
        });
    session.setAutoPrint(true);
    // Covers the return out of the loop when the wait is broken.
    const auto stopPrinting = qScopeGuard([&session] { session.setAutoPrint(false); });
    const qint64 timeoutMs = qint64(timeoutSeconds) * 1000;
    // Each label resets the clock: a long batch is fine as long as the printer keeps saying Ok.
    while (printed < count && sinceLabel.elapsed() < timeoutMs) {
        // If a label comes at 4 s of a 10 s limit, this wait still ends at 10 s; the clock then
        // reads 6 s, so the loop waits 4 s more. The minimum of 1 ms covers a limit that passes
        // between the loop's test and this sum.
        context.waitFor(
            [&] { return printed >= count; },
            std::chrono::milliseconds(qMax<qint64>(1, timeoutMs - sinceLabel.elapsed())));
        if (const auto broken = context.waitBroken())
            return *broken;
    }
    // The guard would act only after the confirmation below has returned, so auto print goes off
    // here first.
    session.setAutoPrint(false);
    if (printed < count)
        return context.failWith(
            Exit::NoAnswer,
            QStringLiteral("no \"Ok\" for %1 s after %2 of %3 labels (the printer says %4)")
                .arg(timeoutSeconds)
                .arg(printed)
                .arg(count)
                .arg(session.status() == printer::kNoReply
                         ? QStringLiteral("nothing")
                         : printer::statusText(quint8(session.status()))));
    return answers::confirm(context, labelsSent(printed));
}

} // namespace

StepCommand commands::print()
{
    return {QStringLiteral("print"),
            {},
            {QStringLiteral("count"), QStringLiteral("timeout")},
            QStringLiteral("[--count N] [--timeout S]"),
            QStringLiteral("N print-label messages, one per \"Ok\" answer; gives up\n"
                           "after S seconds (default 10) without one"),
            true,
            false,
            &printLabels,
            nullptr};
}
