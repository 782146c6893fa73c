#include "plan/commands/Answers.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "clock/SteadyClock.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"

namespace answers {

std::chrono::milliseconds until(qint64 atNs)
{
    return std::chrono::milliseconds(qMax<qint64>(0, (atNs - steady::nowNs()) / 1'000'000) + 1);
}

std::optional<quint8> answerTo(StepContext &context, const MessageLedger::Message &message)
{
    PrinterSession &session = context.session();
    MessageLedger &ledger = session.ledger();
    const auto settled = [&] {
        ledger.owed(steady::nowNs()); // what is past its time is unanswered
        const auto now = ledger.find(message.id);
        // Decoded too, so that the session's status is this answer's.
        return (!now || now->fate != MessageLedger::Fate::Owed)
            && session.port()->inBuffUsed() == 0;
    };
    // A request's time grows or shrinks as the printer's pace becomes known.
    for (auto owed = std::optional(message); owed && owed->fate == MessageLedger::Fate::Owed
         && owed->owedUntilNs && !context.isInterrupted() && session.isOpen();) {
        context.waitFor(settled, until(owed->owedUntilNs.value_or(0)));
        ledger.owed(steady::nowNs());
        owed = ledger.find(message.id);
    }
    const auto answered = ledger.find(message.id);
    return answered && answered->fate == MessageLedger::Fate::Answered
        ? std::optional(answered->answer)
        : std::nullopt;
}

void awaitNothingOwed(StepContext &context)
{
    MessageLedger &ledger = context.session().ledger();
    const MessageLedger::Owed owed = ledger.owed(steady::nowNs());
    if (!owed.any || !owed.untilNs)
        return;
    context.waitFor([&] { return !ledger.owed(steady::nowNs()).any; }, until(*owed.untilNs));
}

// Bytes that came before the request answer older messages, or nothing: never this one. What is
// still owed (a frame's resend, the poll's request) is awaited first, or its late answer would
// be taken for this request's.
std::optional<quint8> askStatus(StepContext &context)
{
    PrinterSession &session = context.session();
    awaitNothingOwed(context);
    if (context.isInterrupted() || !session.isOpen())
        return std::nullopt;
    const std::optional<quint8> status = answerTo(context, session.requestStatus());
    // Not when the wait was broken off: then nobody knows what the printer would have said.
    if (session.isOpen() && !context.isInterrupted())
        context.event("status",
                      status ? QJsonObject{{QStringLiteral("status"), *status},
                                           {QStringLiteral("text"), printer::statusText(*status)}}
                             : QJsonObject{{QStringLiteral("status"), QJsonValue()},
                                           {QStringLiteral("text"),
                                            printer::statusWords(printer::kNoReply)}});
    return status;
}

std::optional<int> askStatusFirst(StepContext &context, bool needAnswer)
{
    try {
        const std::optional<quint8> status = askStatus(context);
        if (const auto broken = context.waitBroken())
            return broken;
        if (!status && needAnswer)
            return context.failWith(Exit::NoAnswer,
                                    QStringLiteral("Printer offline: nothing sent"));
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

int confirm(StepContext &context, const QString &what)
{
    try {
        const std::optional<quint8> status = askStatus(context);
        if (const auto broken = context.waitBroken())
            return *broken;
        if (!status)
            return context.failWith(Exit::NoAnswer,
                                    QStringLiteral("%1, but the printer did not answer the status "
                                                   "request after it")
                                        .arg(what));
        context.say(
            QStringLiteral("%1; the printer says %2").arg(what, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

} // namespace answers
