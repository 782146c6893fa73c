/*
 * Asks the printer for its status once, prints the text of the answer and, when an expectation is
 * given, fails on a different one. The check refuses an expectation it cannot translate when the
 * step is read, which lets the handler use the translation directly.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"

namespace {

QString checkExpect(const Step &step)
{
    const QString expect = step.value(QStringLiteral("expect"));
    // Only an option that was given is judged, so a plain status request passes.
    if (step.isSet(QStringLiteral("expect")) && !steps::expectedStatus(expect))
        return QStringLiteral("--expect takes a status text (ok, \"label ready\", ...) or a reply "
                              "byte in hex (0x1C), not \"%1\"")
            .arg(expect);
    return {};
}

int askForStatus(StepContext &context, const Step &step)
{
    try {
        const std::optional<quint8> status = answers::askStatus(context);
        // A broken wait comes first, since it may also have left no status and has an exit code of
        // its own.
        if (const auto broken = context.waitBroken())
            return *broken;
        if (!status)
            return context.failWith(Exit::NoAnswer, printer::statusWords(printer::kNoReply));
        // Said before the comparison, so the status is printed even when the step then fails: with
        // --expect 0x1C and an answer of 0x04, the text for 0x04 appears first and the mismatch
        // follows.
        context.say(printer::statusText(*status));
        const QString expect = step.value(QStringLiteral("expect"));
        if (!expect.isEmpty() && !steps::expectedStatus(expect)->contains(*status))
            return context.failWith(Exit::Mismatch,
                                    QStringLiteral("expected %1, the printer says %2")
                                        .arg(expect, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

} // namespace

StepCommand commands::status()
{
    return {QStringLiteral("status"),
            {},
            {QStringLiteral("expect")},
            QStringLiteral("[--expect STATUS]"),
            QStringLiteral("one status request; prints its own answer's text\n"
                           "(--expect ok, \"out of labels\", 0x1C: exit 6 on another)"),
            true,
            false,
            &askForStatus,
            &checkExpect};
}
