/*
 * Waits for the printer to report a wanted status, or holds the answer times of the pass to
 * limits; the first argument chooses which. checkStatusArgument() refuses bad combinations, and
 * the handler relies on that when it uses its argument untested. The status form sends requests
 * through answers::askStatus() until one fits or the time is up, while the answer-time form sends
 * nothing and judges figures the context already holds.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "clock/SteadyClock.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "session/PrinterSession.h"

#include <cmath>

namespace {

// Shared by the argument check and the handler, so that both take the same branch whatever the
// case of the letters.
bool isAnswerTime(const Step &step)
{
    return step.arguments.front().compare(u"answer-time", Qt::CaseInsensitive) == 0;
}

// Returns the error, or an empty string when the step is fine. The row lists the options of both
// forms together, so this is where they are told apart: "ok --max 1s" is refused, and so is
// "answer-time" with no limit.
QString checkStatusArgument(const Step &step)
{
    const bool limits = step.isSet(QStringLiteral("p95")) || step.isSet(QStringLiteral("max"));
    if (isAnswerTime(step)) {
        if (!limits)
            return QStringLiteral("expect answer-time takes its limits: --p95 TIME, --max TIME "
                                  "or both");
        if (step.isSet(QStringLiteral("within")))
            return QStringLiteral("expect answer-time has no option --within");
        return {};
    }
    if (limits)
        return QStringLiteral("--p95 and --max are the limits of expect answer-time");
    if (!steps::expectedStatus(step.arguments.front()))
        return QStringLiteral("expect takes a status text (ok, \"label ready\", ...) or a reply "
                              "byte in hex (0x1C), not \"%1\"")
            .arg(step.arguments.front());
    return {};
}

// Rounds to thousandths for display: 12.34567 becomes 12346 / 1000, shown as 12.346. Limits are
// compared on the unrounded figures.
QString msText(double ms)
{
    return QString::number(std::round(ms * 1000) / 1000);
}

QString answersWords(const AnswerTimes &times)
{
    return times.count() == 1 ? QStringLiteral("of 1 answer")
                              : QStringLiteral("of %1 answers").arg(times.count());
}

// The printer's answers in this pass so far, held to the plan's limits.
int expectAnswerTime(StepContext &context, const Step &step)
{
    const AnswerTimes times = context.passAnswerTimes();
    // The figures below are dereferenced without a test, which relies on this return for a pass
    // with no timed answers.
    if (times.count() == 0)
        return context.failWith(Exit::NoAnswer,
                                QStringLiteral("no answer of the printer was timed in this pass"));
    QStringList figures;
    QStringList over;
    const std::pair<const char *, std::optional<double>> kinds[]
        = {{"p95", times.percentileMs(0.95)}, {"max", times.maxMs()}};
    // Each name serves as the option, the label and the end of the measurement's name. Both
    // figures go into the words, but only one with a limit is measured: with a p95 of 40, a
    // slowest of 80 and just --max 50ms, the one measurement is the maximum, and it fails.
    for (const auto &[name, figure] : kinds) {
        const QString option = QString::fromLatin1(name);
        const std::optional<double> limit = step.milliseconds(option);
        figures << QStringLiteral("%1 %2 ms").arg(option, msText(*figure));
        if (!limit)
            continue;
        const bool within = *figure <= *limit;
        context.measure({QStringLiteral("answer-time ") + option,
                         msText(*figure),
                         QStringLiteral("ms"),
                         {},
                         msText(*limit),
                         {},
                         within});
        if (!within)
            over << QStringLiteral("%1 %2 ms, more than %3 ms")
                        .arg(option, msText(*figure), msText(*limit));
    }
    // Judged after the loop so that one message names both limits when both are exceeded.
    if (!over.isEmpty())
        return context.failWith(Exit::OutOfLimits,
                                QStringLiteral("the printer answered too slowly: %1 (%2)")
                                    .arg(over.join(QStringLiteral(", ")), answersWords(times)));
    context.say(QStringLiteral("answer time %1 (%2)")
                    .arg(figures.join(QStringLiteral(", ")), answersWords(times)));
    return Exit::Done;
}

int expectStatus(StepContext &context, const Step &step)
{
    if (isAnswerTime(step))
        return expectAnswerTime(context, step);
    const QString expect = step.arguments.front();
    // May be dereferenced at once because checkStatusArgument() refuses text that expectedStatus()
    // does not know. One text can stand for several reply bytes, and any of them will do.
    const QList<quint8> wanted = *steps::expectedStatus(expect);
    const int within = step.number(QStringLiteral("within"), 10);
    // Widened before multiplying: the default 10 s is 10,000,000,000 ns, more than a 32-bit int
    // holds.
    const qint64 endNs = steady::nowNs() + qint64(within) * 1'000'000'000;
    std::optional<quint8> status;
    try {
        // Asked again as each answer comes, until one is wanted or the time is up.
        for (;;) {
            status = answers::askStatus(context);
            // Comes before the status is looked at, since askStatus() also returns none when
            // interrupted or when the port closed, and that would pass for a silent printer.
            if (const auto broken = context.waitBroken())
                return *broken;
            if (status && wanted.contains(*status))
                break;
            // Tested after the answer, so at least one request is made and a wanted answer that
            // arrives late still counts. The last request decides the code: Mismatch if it was
            // answered, NoAnswer if not, whatever came earlier.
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
            // The pause can end early by interruption or a lost port, so this is asked again
            // before another request goes out. The pause is also cut to the time left: with 300 ms
            // to go it is 301 at most, after which one last request is made.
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

// The default of 10 in the help text repeats the number in expectStatus(), so the two must change
// together.
StepCommand commands::expect()
{
    return {QStringLiteral("expect"),
            QStringLiteral("STATUS"),
            {QStringLiteral("within"), QStringLiteral("p95"), QStringLiteral("max")},
            QStringLiteral("[--within SECONDS] | answer-time [--p95 TIME] [--max TIME]"),
            QStringLiteral("asks for the status until the printer says STATUS, for at\n"
                           "most SECONDS (default 10): exit 6 on another, 4 on silence;\n"
                           "answer-time: the printer's answers in this pass so far,\n"
                           "their 95th percentile and slowest within TIME (50ms, 1s):\n"
                           "exit 9 when slower"),
            true,
            false,
            &expectStatus,
            &checkStatusArgument};
}
