/*
 * Keeps the single table of step options and turns the text of their values into numbers, times
 * and status bytes. The command-line definitions are built from that table, and steps::make()
 * checks values against it before storing them as text, so the getters of Step convert that text
 * again and report no error. The rest reads a format file frame by frame, in bounded passes, so
 * that an interruption is noticed even on a long stretch without a frame.
 */
#include "plan/Step.h"

#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/TApdComPort.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

int Step::number(const QString &option, int fallback) const
{
    // The fallback stands in only for an option that is not set: set text that is no number would
    // give 0, which is why make() checks it first.
    const auto found = options.constFind(option);
    return found == options.cend() ? fallback : found->toInt();
}

std::optional<double> Step::milliseconds(const QString &option) const
{
    const auto found = options.constFind(option);
    return found == options.cend() ? std::nullopt : steps::millisecondsIn(*found);
}

namespace steps {

std::optional<double> millisecondsIn(const QString &text)
{
    // The unit is required, in lower case, with at most one space before it; a sign or a bare ".5"
    // does not match. "1.5s" gives 1500, "50ms" gives 50.
    static const QRegularExpression kTime(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?) ?(ms|s)$"));
    const QRegularExpressionMatch match = kTime.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(1).toDouble() * (match.captured(2) == u"s" ? 1000 : 1);
    // Compared in milliseconds: 2147483 s is 2147483000, still below the largest int, 2147483647.
    if (value > double(StepOption::kMostSeconds) * 1000)
        return std::nullopt;
    return value;
}

const QList<StepOption> &options()
{
    using Kind = StepOption::Kind;
    constexpr int kMost = StepOption::kMostSeconds;
    // make() stores ignore-offline under send-while-offline, so a handler asks for the one name
    // only.
    static const QList<StepOption> kOptions{
        {QStringLiteral("expect"), Kind::Text, 0, QStringLiteral("STATUS"), kMost, {}},
        {QStringLiteral("seconds"), Kind::Number, 1, QStringLiteral("N"), kMost, {}},
        {QStringLiteral("reconnect"), Kind::Switch, 0, {}, kMost, {}},
        {QStringLiteral("count"), Kind::Number, 1, QStringLiteral("N"), kMost, {}},
        {QStringLiteral("timeout"), Kind::Number, 1, QStringLiteral("S"), kMost, {}},
        {QStringLiteral("retries"), Kind::Number, 0, QStringLiteral("N"), kMost, {}},
        {QStringLiteral("empty-wait"), Kind::Number, 0, QStringLiteral("S"), kMost, {}},
        {QStringLiteral("send-while-offline"), Kind::Switch, 0, {}, kMost, {}},
        {QStringLiteral("ignore-offline"),
         Kind::Switch,
         0,
         {},
         kMost,
         QStringLiteral("send-while-offline")},
        {QStringLiteral("strict"), Kind::Switch, 0, {}, kMost, {}},
        {QStringLiteral("within"), Kind::Number, 0, QStringLiteral("S"), kMost, {}},
        {QStringLiteral("p95"), Kind::Time, 0, QStringLiteral("TIME"), kMost, {}},
        {QStringLiteral("max"), Kind::Time, 0, QStringLiteral("TIME"), kMost, {}},
        {QStringLiteral("frame-timeout"), Kind::Number, 1, QStringLiteral("S"), kMost, {}},
        {QStringLiteral("time-limit"), Kind::Time, 0, QStringLiteral("TIME"), kMost, {}, true},
    };
    return kOptions;
}

void addOptions(QCommandLineParser &parser)
{
    // Without a value name the parser takes an option as a bare flag, so each option other than a
    // switch needs one in the table.
    for (const StepOption &option : options())
        parser.addOption(option.kind == StepOption::Kind::Switch
                             ? QCommandLineOption(option.name)
                             : QCommandLineOption(option.name, {}, option.valueName));
}

std::optional<QList<quint8>> expectedStatus(const QString &text)
{
    QList<quint8> bytes;
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        bool ok = false;
        // "0x1C" gives the byte 28; "0x100" parses but exceeds a byte, so the result is none.
        const uint value = text.mid(2).toUInt(&ok, 16);
        if (ok && value <= 0xFF)
            bytes.append(quint8(value));
    } else {
        // The search goes on after a match, as several bytes may share a text. The counter is an
        // int because a quint8 could never pass 0xFF to end the loop.
        for (int byte = 0; byte <= 0xFF; ++byte)
            if (printer::statusText(quint8(byte)).compare(text.simplified(), Qt::CaseInsensitive)
                == 0)
                bytes.append(quint8(byte));
    }
    return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
}

bool nextFrame(printer::FormatFrameReader &reader, std::optional<QByteArray> &frame,
               const std::function<bool()> &interrupted)
{
    // Ctrl+C is looked at this often on a long stretch without a frame.
    constexpr qint64 kSkipPerPass = qint64(4) * 1024 * 1024;
    for (;;) {
        if (interrupted())
            return false;
        frame = reader.next(kSkipPerPass);
        // No frame and not at the end means that only this pass is used up, so the loop asks
        // again. True with an empty frame tells the caller that the file is finished.
        if (frame || reader.atEnd())
            return true;
    }
}

std::optional<FileFrames> readFrames(QFile &file, const std::function<bool()> &interrupted)
{
    printer::FormatFrameReader reader(file, TApdComPort::kOutputQueueSize);
    FileFrames frames;
    for (;;) {
        std::optional<QByteArray> frame;
        // Totals of a part of the file are dropped, so that a caller cannot take them for the
        // whole.
        if (!nextFrame(reader, frame, interrupted))
            return std::nullopt;
        if (!frame)
            break;
        ++frames.count;
        frames.bytes += frame->size();
        frames.longest = qMax(frames.longest, frame->size());
        // Overwritten by each frame, so the last one decides.
        frames.lastOpen = !frame->endsWith(printer::kEtx);
    }
    if (const auto mark = reader.endMark())
        frames.endMark = printer::endMarkOf(file, *mark);
    return frames;
}

} // namespace steps
