#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "clock/SteadyClock.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "session/PrinterSession.h"

namespace {

QString checkStatusArgument(const Step &step)
{
    if (!steps::expectedStatus(step.arguments.front()))
        return QStringLiteral("expect takes a status text (ok, \"label ready\", ...) or a reply "
                              "byte in hex (0x1C), not \"%1\"")
            .arg(step.arguments.front());
    return {};
}

int expectStatus(StepContext &context, const Step &step)
{
    const QString expect = step.arguments.front();
    const QList<quint8> wanted = *steps::expectedStatus(expect);
    const int within = step.number(QStringLiteral("within"), 10);
    const qint64 endNs = steady::nowNs() + qint64(within) * 1'000'000'000;
    std::optional<quint8> status;
    try {
        // Asked again as each answer comes, until one is wanted or the time is up.
        for (;;) {
            status = answers::askStatus(context);
            if (const auto broken = context.waitBroken())
                return *broken;
            if (status && wanted.contains(*status))
                break;
            if (steady::nowNs() >= endNs)
                return context.failWith(
                    status ? Exit::Mismatch : Exit::NoAnswer,
                    QStringLiteral("expected %1 within %2 s, the printer says %3")
                        .arg(expect)
                        .arg(within)
                        .arg(status ? printer::statusText(*status) : QStringLiteral("nothing")));
            // One request per poll interval at most: a printer that is busy is not flooded.
            context.waitFor([] { return false; },
                            std::min(answers::until(endNs),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         PrinterSession::kPollInterval)));
            if (const auto broken = context.waitBroken())
                return *broken;
        }
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    context.say(printer::statusText(*status));
    return Exit::Done;
}

} // namespace

StepCommand commands::expect()
{
    return {QStringLiteral("expect"),
            QStringLiteral("STATUS"),
            {QStringLiteral("within")},
            QStringLiteral("[--within SECONDS]"),
            QStringLiteral("asks for the status until the printer says STATUS, for at\n"
                           "most SECONDS (default 10): exit 6 on another, 4 on silence"),
            true,
            false,
            &expectStatus,
            &checkStatusArgument};
}
