/*
 * Builds the help text of labeller-cli as one string, from two fixed blocks with a generated list
 * of commands between them. The list comes from the same command table the steps are read with,
 * and the names of the printer's settings come from the printer's own command list, so a row added
 * to either shows up here without an edit. The rest is plain text kept by hand: options, plan
 * rules and exit codes have to be changed here when their behaviour changes elsewhere. Nothing is
 * printed and no state is kept between calls.
 */
#include "cli/LabellerCli.h"

#include "plan/CommandTable.h"
#include "printer/Commands.h"
#include "settings/Setup.h"

#include <QRegularExpression>

namespace {

// Ends on the "Commands:" heading because the generated rows are appended directly after it. The
// options are written out by hand: addGlobalOptions gives the ones it lists no description, so a
// new option there stays out of the help until it is added both here and in the options section
// below.
constexpr char kUsage[]
    = "Usage: labeller-cli [--port COMn|DEVICE ...] [--ports LIST] [--baud 9600|19200]\n"
      "                    [--settings FILE] [--quiet] [--json] [--log FILE]\n"
      "                    [--report FILE.xml] [--repeat N] [--until-fail]\n"
      "                    [--keep-going] [--unit PORT=ID ...] [--reports FOLDER]\n"
      "                    [--station NAME] [--operator NAME] [--publish URL]\n"
      "                    COMMAND ...\n"
      "\n"
      "Commands:\n";

// After the commands: the drawing, plans, options and exit codes. %1: the default rate; %2: the
// printer's settings, by name.
constexpr char kAfterCommands[]
    = "\n"
      "%2 and print end with a status request: its answer proves the printer\n"
      "heard. Every command names the device it opened on standard error.\n"
      "\n"
      "  timeline LOG -o FILE.svg|FILE.png\n"
      "                          draws a saved or recorded line log (the monitor's\n"
      "                          format, as --log writes it) as the line monitor's\n"
      "                          timeline, without a printer; of the options it\n"
      "                          takes --quiet and --settings, before or after it\n"
      "\n"
      "Plans:\n"
      "  A plan is a text file, one command a line with its options as above\n"
      "  (\"send formats/ship.dwn --retries 2\", \"print --count 3\", \"wait 2\",\n"
      "  \"expect 'label ready' --within 30\"), its words split as a shell splits them\n"
      "  (quotes, backslashes; nothing expanded); a # that starts a word begins a\n"
      "  comment; paths are relative to the plan's folder. It is read whole before\n"
      "  anything is sent: a line that cannot run is named and nothing happens (exit 2),\n"
      "  and so is a format file that cannot be sent (exit 5). The steps run in order\n"
      "  on one open port; the first that fails ends the pass, unless --keep-going.\n"
      "  Any step takes --time-limit TIME (10s, 500ms): it fails when slower (exit 9).\n"
      "\n"
      "Options:\n"
      "  --port COMn|DEVICE      COM1 to COM8 through [Ports] of the settings file, or a\n"
      "                          device path; again for more ports, which run at once;\n"
      "                          default: the port last chosen in the tester, else COM1\n"
      "  --ports LIST            ports separated by commas: --ports "
      "COM1,COM2,/dev/ttyUSB0\n"
      "  --baud 9600|19200       default %1\n"
      "  --settings FILE         default: the tester's, labeller-tester.ini beside this\n"
      "                          program where it can be written there, else\n"
      "                          ~/.config/labeller-tester/labeller-tester.ini; a FILE\n"
      "                          named here must exist\n"
      "  --quiet                 nothing but errors\n"
      "  --json                  one JSON object per event on standard output, a summary\n"
      "                          of each port, and an end event with the exit code\n"
      "  --log FILE              appends the line log to FILE: every message, reply and "
      "event,\n"
      "                          as the tester's line monitor saves it; with several "
      "ports\n"
      "                          one file each, the port's name added (run-COM2.log)\n"
      "  --report FILE.xml       JUnit XML: a test suite per port and pass, a test case\n"
      "                          per step with its line-log entries; written for every\n"
      "                          run, a refused one too\n"
      "  --repeat N              N passes through the steps on each port\n"
      "  --until-fail            passes until one fails (at most N with --repeat)\n"
      "  --keep-going            a failed step does not end its pass\n"
      "  --unit PORT=ID          the unit under test on PORT (ID alone with one port):\n"
      "                          the report's suite, the summary and the log name it;\n"
      "                          a plan's \"unit PORT=ID\" line says the same\n"
      "  --reports FOLDER        each unit's run reported on its own, never overwritten:\n"
      "                          FOLDER/STATION/DATE/UNIT-TIME.xml, .json and its\n"
      "                          record .log; default: Folder of [Reports] in the settings\n"
      "  --station NAME          the station in the reports and under PREFIX; default:\n"
      "                          Station of [Reports], else this machine's name\n"
      "  --operator NAME         who tested, in the reports\n"
      "  --publish URL           the station's state, status and answer times to an\n"
      "                          MQTT broker: mqtt://HOST[:PORT]/PREFIX, or mqtts://\n"
      "                          for TLS; default: [Publish] URL of the settings file\n"
      "  --publish-ca FILE       the CA that signed the broker's certificate\n"
      "  --publish-credentials FILE\n"
      "                          \"user NAME\" and \"password SECRET\" lines; refused\n"
      "                          unless only its owner can read it (chmod 600)\n"
      "  --publish-cert FILE, --publish-key FILE\n"
      "                          the client's certificate, where the broker asks\n"
      "  --version               the version and where the settings file is\n"
      "\n"
      "Exit codes (with several ports, the largest of theirs):\n"
      "  0    done\n"
      "  2    usage: unknown command or option, bad or missing argument, a plan's line\n"
      "  3    the port could not be opened, or was lost\n"
      "  4    the printer did not answer (status, or a frame after its retries), or did\n"
      "       not report itself empty in time\n"
      "  5    the format file is missing, unreadable, has no frame, or has a frame too\n"
      "       long (check --strict: or ends inside its last frame, or has more after a\n"
      "       Ctrl+Z); in a plan, found before anything is sent; send: the file changed\n"
      "       while it was sent\n"
      "  6    the printer answered with another status than expected\n"
      "  7    the log, a report or timeline's picture could not be opened, written\n"
      "       or flushed; a report or picture that fails leaves the earlier one whole\n"
      "  8    send: the printer answered a frame with a fault (Format Problem)\n"
      "  9    a measurement outside the plan's limits: expect answer-time, --time-limit\n"
      "  130  interrupted (Ctrl+C, SIGTERM, SIGHUP); the port is closed cleanly\n";

// A row for each command of the table: the help beside a short head, below a long one.
QString commandRows()
{
    // Rows gather in the table's order, which is therefore the order the user reads.
    QString rows;
    // The column where the help text starts, counted from 0: two spaces of indent, then a head
    // padded to 24 characters. The fixed text below aligns its descriptions to the same column by
    // hand, so changing this number alone would put the two out of line.
    constexpr int kColumn = 26;
    for (const StepCommand &command : steps::commands()) {
        // The pattern matches any one character, so the filter drops empty parts. Without it, a
        // command with no argument or no usage would get doubled or trailing spaces from the join,
        // and these would count towards the head's length below.
        QString head = QStringList{command.name, command.argument, command.usage}
                           .filter(QRegularExpression(QStringLiteral(".")))
                           .join(u' ');
        // Splitting an empty help still gives one empty entry, so the loop below runs at least
        // once and such a command keeps its row.
        const QStringList lines = command.help.split(u'\n');
        // A head of 23 characters still leaves one space before the help; one of 24 would touch
        // it, so from there on the head gets a line to itself.
        if (head.size() >= kColumn - 2) {
            rows += QStringLiteral("  %1\n").arg(head);
            // Emptied so that the loop's first line is padded with blanks like the ones after it,
            // and the head is not printed twice.
            head.clear();
        }
        // Only the first line carries the head; later ones get 24 blanks in its place. The
        // negative width pads on the right: a head of 12 characters is followed by 12 spaces. The
        // help line goes in last, so a percent sign in it stays as written, while a head holding a
        // marker such as %1 would be filled by the second arg.
        for (qsizetype i = 0; i < lines.size(); ++i)
            rows += QStringLiteral("  %1%2\n")
                        .arg(i == 0 ? head : QString(), -(kColumn - 2))
                        .arg(lines.at(i));
    }
    return rows;
}

} // namespace

QString LabellerCli::help()
{
    // Joined with commas at the start of the closing text: names A and B would read "A, B and
    // print end with a status request". The list is not wrapped, so each further name lengthens
    // that one line.
    QStringList settingNames; // their commands end on a status request
    for (const printer::Command &setting : printer::kCommands)
        settingNames.append(QLatin1String(setting.name));
    // The arg calls bind to the closing text alone, before the parts are added together, so
    // percent signs in the usage or the command rows are left untouched. Markers are filled by
    // number, not by position: the rate goes to %1 although %2 stands earlier in the text. Any
    // other percent sign followed by a digit in the closing text would be taken for a marker too.
    return QString::fromLatin1(kUsage) + commandRows()
        + QString::fromLatin1(kAfterCommands)
              .arg(settings::kDefaultBaud)
              .arg(settingNames.join(QStringLiteral(", ")));
}
