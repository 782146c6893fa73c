#pragma once

#include "plan/Provenance.h"
#include "plan/Step.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCommandLineParser;
class TerminationSignals;

// Steps read from a command line or a plan, each found in labeller-cli's command table and
// checked before anything is sent.
namespace steps {

// The step named by words[0] with the rest as its arguments, and the options the parser read;
// none, with the error, when the command is unknown, takes other arguments or options, or an
// argument is wrong.
std::optional<Step> make(const QStringList &words, const QCommandLineParser &parser,
                         QString &error);
// The words of a line as a POSIX shell splits them, without expanding anything: blanks part
// words, '...' keeps everything, "..." keeps everything but \\ before " \\ $ `, a backslash
// outside quotes keeps the character after it, and # at the start of a word begins a comment.
// None, with the error, for a quote not closed or a backslash at the end.
std::optional<QStringList> splitWords(const QString &line, QString &error);
// The step a plan's line holds, split into its words; none, with the error, when it cannot run.
std::optional<Step> parseWords(const QStringList &words, QString &error);

// The steps of a plan, paths made relative to its folder; none, with "FILE:LINE: reason" for
// each line that cannot be run, a line each, when one cannot.
struct Plan
{
    QString path;
    QList<Step> steps;
    // Its "unit ID" or "unit PORT=ID" lines: the unit under test on a port, as --unit says it.
    QStringList units;
    provenance::FileDigest digest; // of the text as read; empty for a plan of the tests
};
// The plan at path, read and checked before anything is sent, by labeller-cli and the window's
// station alike: each line can run, and each format file it names can be sent (it exists, can be
// read and holds a frame). None, with every problem as "FILE:LINE: reason", a line each in the
// plan's order, and the exit code: Usage when a line cannot run, else BadFile. A plan from a FIFO
// is waited for until its writer closes it; a signal from interrupt ends the wait and the check
// of a long file (Interrupted).
std::optional<Plan> readPlan(const QString &path, const TerminationSignals &interrupt,
                             QString &error, int &code);
// The text of a plan from elsewhere (the tests); folder anchors its relative paths.
std::optional<Plan> parsePlan(const QString &text, const QString &name, const QString &folder,
                              QString &error);

} // namespace steps
