#include "cli/TimelineCommand.h"

#include "cli/PortRun.h"
#include "draw/TimelinePainter.h"
#include "record/Record.h"
#include "session/Timeline.h"

#include <cstdio>

namespace {

int refuse(const QString &reason, int code)
{
    std::fprintf(stderr, "labeller-cli: %s\n", qPrintable(reason));
    return code;
}

} // namespace

int drawTimeline(const QStringList &arguments)
{
    // labeller-cli timeline LOG -o FILE
    QString log;
    QString output;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == u"-o" || word == u"--output") {
            if (++i >= arguments.size())
                return refuse(QStringLiteral("%1 needs a file name").arg(word), Exit::Usage);
            output = arguments.at(i);
        } else if (log.isEmpty() && !word.startsWith(u'-')) {
            log = word;
        } else {
            return refuse(QStringLiteral("timeline: unexpected \"%1\" (see --help)").arg(word),
                          Exit::Usage);
        }
    }
    if (log.isEmpty() || output.isEmpty())
        return refuse(QStringLiteral("usage: labeller-cli timeline LOG -o FILE.svg|FILE.png"),
                      Exit::Usage);
    if (!output.endsWith(u".svg", Qt::CaseInsensitive)
        && !output.endsWith(u".png", Qt::CaseInsensitive))
        return refuse(QStringLiteral("%1: expected a name ending in .svg or .png").arg(output),
                      Exit::Usage);
    Timeline timeline;
    QString error;
    qint64 entries = 0;
    if (!record::read(
            log,
            [&timeline, &entries](const record::Entry &entry) {
                timeline.add(entry);
                ++entries;
            },
            &error))
        return refuse(error, Exit::Usage);
    if (entries == 0)
        return refuse(QStringLiteral("%1: the record holds no entry to draw").arg(log),
                      Exit::Usage);
    const qint64 span = qMax<qint64>(timeline.endMs() - timeline.startMs(), 1000);
    if (!exportTimeline(timeline, timeline.startMs(), timeline.startMs() + span, output, &error))
        return refuse(error, Exit::OutputFailed);
    return Exit::Done;
}
