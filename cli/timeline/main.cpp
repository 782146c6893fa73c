// labeller-timeline LOG FILE.svg|FILE.png: the drawing behind labeller-cli timeline, a program of
// its own so that the commands that talk to a printer load no GUI, SVG or D-Bus library.
// labeller-cli has read the command line by then; the exit codes and the words are its own.

#include "plan/Exit.h"
#include "draw/TimelinePainter.h"
#include "record/Record.h"
#include "session/Timeline.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

int refuse(const QString &reason, int code)
{
    std::fprintf(stderr, "labeller-cli: %s\n", qPrintable(reason));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing needs fonts, which only a GUI application has; a window it never opens. Where the
    // build says so, without a display server (which a shell may not have): its offscreen
    // platform finds fonts through fontconfig, which Windows has not, so there the system's own
    // platform draws.
#ifdef LABELLER_DRAW_OFFSCREEN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt looks for a display server's socket in the user's runtime folder whatever the platform,
    // and warns when the system gave none (root under CI, a cron job): an empty one of our own,
    // gone with the drawing.
    std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace(QDir::tempPath() + QStringLiteral("/labeller-timeline-XXXXXX"));
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    if (argc != 3)
        return refuse(QStringLiteral("usage: labeller-cli timeline LOG -o FILE.svg|FILE.png"),
                      Exit::Usage);
    // Taken before QGuiApplication, which would take a file named -reverse as its own option.
    const QString log = QFile::decodeName(argv[1]);
    const QString output = QFile::decodeName(argv[2]);
    QGuiApplication app(argc, argv);
    Timeline timeline;
    QString error;
    QString cut;
    qint64 entries = 0;
    if (!record::read(
            log,
            [&timeline, &entries](const record::Entry &entry) {
                timeline.add(entry);
                ++entries;
            },
            &error, &cut))
        return refuse(error, Exit::Usage);
    if (!cut.isEmpty())
        std::fprintf(stderr, "labeller-cli: %s\n", qPrintable(cut));
    if (entries == 0)
        return refuse(QStringLiteral("%1: the record holds no entry to draw").arg(log),
                      Exit::Usage);
    const qint64 span = qMax<qint64>(timeline.endMs() - timeline.startMs(), 1000);
    if (!exportTimeline(timeline, timeline.startMs(), timeline.startMs() + span, output, &error))
        return refuse(error, Exit::OutputFailed);
    return Exit::Done;
}
