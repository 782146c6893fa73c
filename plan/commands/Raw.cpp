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
    QString error;
    return printer::parseBytes(step.arguments.front(), &error) ? QString() : error;
}

int sendRaw(StepContext &context, const Step &step)
{
    if (const auto code = answers::askStatusFirst(context, false))
        return *code;
    // Checked when the step was read: some bytes.
    QString error;
    const QByteArray bytes = *printer::parseBytes(step.arguments.front(), &error);
    try {
        const std::optional<quint8> answer
            = answers::answerTo(context, *context.session().sendRaw(bytes));
        if (const auto broken = context.waitBroken())
            return *broken;
        if (!answer)
            return context.failWith(Exit::NoAnswer,
                                    QStringLiteral("%1 sent; the printer did not answer")
                                        .arg(printer::hexBytes(bytes)));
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
            {},
            {},
            QStringLiteral("bytes of your own, in hex (\"02 0F 53 36 30 03\"), or as\n"
                           "text after text: with \\xHH, \\r, \\n, \\t and \\\\ for bytes\n"
                           "('text:\\x02\\x0FS60\\x03'); a typing mistake is refused\n"
                           "with its column (exit 2); prints the printer's answer"),
            true,
            false,
            &sendRaw,
            &checkRaw};
}
