/*
 * Sends bytes typed by the user and reports the printer's answer, optionally holding it to an
 * expected status. The text is parsed twice: once by the check, so that a typing mistake is
 * refused before the step runs, and once by the handler to get the bytes. The handler dereferences
 * the parsed results without testing them, which relies on the check having accepted the same
 * step.
 */
#include "plan/commands/CommandRows.h"

#include "plan/Exit.h"
#include "plan/StepContext.h"
#include "plan/commands/Answers.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "session/PrinterSession.h"

namespace {

QString checkRaw(const Step &step)
{
    // Parsed here only for the error text; the bytes are thrown away. An empty string returned
    // means that the step is accepted.
    QString error;
    if (!printer::parseBytes(step.arguments.front(), &error))
        return error;
    // A step without the option passes: its missing value must not be judged as a status.
    if (step.isSet(QStringLiteral("expect"))
        && !steps::expectedStatus(step.value(QStringLiteral("expect"))))
        return QStringLiteral("--expect takes a status text (ok, \"label ready\", ...) or a "
                              "reply byte in hex (0x04), not \"%1\"")
            .arg(step.value(QStringLiteral("expect")));
    return {};
}

// The answer held to --expect: a measurement of the step, and its failure when another.
int expectAnswer(StepContext &context, const Step &step, const QByteArray &bytes, quint8 answer)
{
    const QString expected = step.value(QStringLiteral("expect"));
    // One expected text may stand for several reply bytes, so the answer is looked up among them,
    // not compared with one. The dereference needs checkRaw to have refused unknown texts.
    const bool wanted = steps::expectedStatus(expected)->contains(answer);
    // Recorded before the result is decided, so a mismatch leaves its measurement too. Only the
    // first word of the reply's description is kept as the measured value.
    context.measure({QStringLiteral("answer"),
                     printer::replyWithCode(answer).section(u' ', 0, 0),
                     {},
                     {},
                     {},
                     expected,
                     wanted});
    if (wanted)
        return Exit::Done;
    return context.failWith(
        Exit::Mismatch,
        QStringLiteral("%1 sent; the printer answers %2, not %3")
            .arg(printer::hexBytes(bytes), printer::replyWithCode(answer), expected));
}

int sendRaw(StepContext &context, const Step &step)
{
    if (const auto code = answers::askStatusFirst(context, false))
        return *code;
    // Checked when the step was read: some bytes.
    QString error;
    const QByteArray bytes = *printer::parseBytes(step.arguments.front(), &error);
    try {
        // Sending and waiting stay in one try block: a port error in either becomes the step's
        // failure instead of leaving the handler.
        const std::optional<quint8> answer
            = answers::answerTo(context, *context.session().sendRaw(bytes));
        // Asked before looking at the answer: a wait that was cut short can leave none, and would
        // otherwise be reported as a silent printer.
        if (const auto broken = context.waitBroken())
            return *broken;
        if (!answer)
            return context.failWith(Exit::NoAnswer,
                                    QStringLiteral("%1 sent; the printer did not answer")
                                        .arg(printer::hexBytes(bytes)));
        // A mismatch has its own message, so its code is returned before the success line. With
        // --expect 0x04, an answer of 0x04 goes on to that line and any other byte ends here.
        if (step.isSet(QStringLiteral("expect")))
            if (const int code = expectAnswer(context, step, bytes, *answer); code != Exit::Done)
                return code;
        context.say(QStringLiteral("%1 sent; the printer answers %2")
                        .arg(printer::hexBytes(bytes), printer::replyWithCode(*answer)));
    } catch (const SerialError &error) {
        return context.failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

} // namespace

StepCommand commands::raw()
{
    return {QStringLiteral("raw"),
            QStringLiteral("BYTES"),
            {QStringLiteral("expect")},
            QStringLiteral("[--expect STATUS]"),
            QStringLiteral("bytes of your own, in hex (\"02 0F 53 36 30 03\"), or as\n"
                           "text after text: with \\xHH, \\r, \\n, \\t and \\\\ for bytes\n"
                           "('text:\\x02\\x0FS60\\x03'); a typing mistake is refused\n"
                           "with its column (exit 2); prints the printer's answer;\n"
                           "--expect: it must be STATUS (0x04, ok), else exit 6"),
            true,
            false,
            &sendRaw,
            &checkRaw};
}
