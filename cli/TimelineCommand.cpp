/*
 * Looks for the drawing program in two folders, this program's own first, and hands it the log and
 * the picture's path.
 */
#include "cli/TimelineCommand.h"

#include "cli/CliPlatform.h"
#include "plan/Exit.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

int drawTimeline(const QString &log, const QString &picture)
{
    const QDir here(QCoreApplication::applicationDirPath());
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("labeller-timeline"),
        {here.path(), QDir::cleanPath(here.filePath(QStringLiteral(LABELLER_TIMELINE_DIR)))});
    // Stands when no program was found; runInPlace() gets it to fill in, and a negative code from
    // there leads to the message below.
    QString error = QStringLiteral("labeller-timeline is not installed beside labeller-cli");
    if (!program.isEmpty()) {
        const int code = runInPlace(program, {log, picture}, error);
        if (code >= 0)
            return code;
    }
    std::fprintf(stderr, "labeller-cli: cannot draw %s: %s\n", qPrintable(picture),
                 qPrintable(error));
    return Exit::OutputFailed;
}
