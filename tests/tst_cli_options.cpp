/*
 * Runs labeller-cli with command lines it must take or refuse and compares the exit code and the
 * error text, then compares the manual page with the command table and the help text. In the tests
 * with rows, a _data slot sets up columns and rows, and Qt Test calls the slot of the same name
 * once for each row. Words in capitals such as FILE or LOG are placeholders, which the test
 * replaces by paths in the bench's folder m_dir before the run. Where nothing may be sent, the
 * simulated printer m_sim is asked what it received.
 */
#include "plan/CommandTable.h"
#include "cli/LabellerCli.h"
#include "plan/StepReader.h"
#include "printer/Commands.h"
#include "serial/TApdComPort.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <grp.h>
#include <unistd.h>

// labeller-cli's command line: what it takes, what it refuses and with which exit code, and
// its help and manual page, which say the same.
class TestCliOptions : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void exitCodeTellsTheKindOfFailure_data();
    void exitCodeTellsTheKindOfFailure();
    void refusedPortSaysWhatToDo_data();
    void refusedPortSaysWhatToDo();
    void timelineTakesTheGlobalOptionsAnywhere_data();
    void timelineTakesTheGlobalOptionsAnywhere();
    void manualPageListsEveryCommand();
    void manualPageHasTheOptionsAndExitCodesOfHelp();
};

void TestCliOptions::exitCodeTellsTheKindOfFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content"); // of FILE
    QTest::addColumn<bool>("silent");
    // In these rows 2 goes with a refused command line, 3 with a port that cannot be opened, 4
    // with a printer that does not answer and 5 with a file that cannot be sent.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    // An octal escape takes at most three digits, so this is three bytes, 02 31 03: STX, the
    // character 1 and ETX.
    const QByteArray frame("\0021\003");
    QTest::newRow("unknown command")
        << QStringList{"stats"} << frame << false << 2 << "unknown command \"stats\"";
    QTest::newRow("unknown option")
        << QStringList{"--fast", "status"} << frame << false << 2 << "Unknown option 'fast'";
    QTest::newRow("speed not listed")
        << QStringList{"speed", "65"} << frame << false << 2 << "one of 40, 50, 60, 70, 80";
    QTest::newRow("missing argument")
        << QStringList{"send"} << frame << false << 2 << "send takes one argument";
    QTest::newRow("no such device") << QStringList{"--port", "/dev/ttyNONE", "status"} << frame
                                    << false << 3 << "Cannot open /dev/ttyNONE";
    QTest::newRow("silent printer")
        << QStringList{"status"} << frame << true << 4 << "Printer offline";
    QTest::newRow("missing file") << QStringList{"send", "MISSING"} << frame << false << 5
                                  << "does NOT exist";
    QTest::newRow("frame too long")
        << QStringList{"send", "FILE"} << QByteArray("\002" + QByteArray(5000, 'x') + "\003")
        << false << 5 << "longer than the 4096 bytes";
    QTest::newRow("settings file mistyped") << QStringList{"--settings", "MISSING", "status"}
                                            << frame << false << 2 << "does not exist";
    QTest::newRow("COM0") << QStringList{"--port", "COM0", "status"} << frame << false << 2
                          << "COM1 to COM8";
    QTest::newRow("COM9") << QStringList{"--port", "com9", "speed", "60"} << frame << false << 2
                          << "COM1 to COM8";
    QTest::newRow("one printer named twice")
        << QStringList{"--ports", "COM1,com1", "status"} << frame << false << 2
        << "the ports COM1 and com1 are the same device, /dev/ttyS0";
    QTest::newRow("a COM port and the device it maps to")
        << QStringList{"--ports", "COM1,/dev/ttyS0", "status"} << frame << false << 2
        << "the ports COM1 and /dev/ttyS0 are the same device";
    QTest::newRow("speed to a silent printer")
        << QStringList{"speed", "60"} << frame << true << 4 << "Printer offline";
    QTest::newRow("send with no frame")
        << QStringList{"send", "FILE"} << QByteArray("no frame here\r\n") << false << 5
        << "no frame";
    QTest::newRow("a log beside a station's reports")
        << QStringList{"--reports", "MISSING", "--log", "MISSING", "status"} << frame << false << 2
        << "both want the record";
}

void TestCliOptions::exitCodeTellsTheKindOfFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    m_sim->setSilent(silent);
    arguments.replaceInStrings(QStringLiteral("FILE"), file(content));
    // Nothing in this test creates no.dwn, so one path serves as the missing format file, settings
    // file, log and reports argument.
    arguments.replaceInStrings(QStringLiteral("MISSING"), m_dir.filePath(QStringLiteral("no.dwn")));
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    // One clear line, after the one that names the device opened.
    QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    // Only a run that gets as far as opening the port prints the line with the baud rate. Dropping
    // it lets the same count hold for refusals before and after the opening.
    lines.removeIf([](const QString &line) { return line.endsWith(u" baud"); });
    QCOMPARE(lines.size(), 1);
    // Frames are counted here, not messages of every kind: a speed for a silent printer has to be
    // given up before its frame goes out.
    QVERIFY(m_sim->framesReceived().isEmpty());
}

void TestCliOptions::refusedPortSaysWhatToDo_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("advice"); // after "Cannot open DEVICE: "
    QTest::newRow("no such device") << "missing"
                                    << "No such file or directory. Check the cable.";
    QTest::newRow("no rights to the device")
        << "no rights"
        << "Permission denied. This user may not use the device: add it to the dialout group "
           "(sudo usermod -aG dialout $USER), then log in again.";
    QTest::newRow("held by another program") << "held"
                                             << ". Another program has it open: close that program";
}

// The same advice as the window's, on the one line the command line says.
void TestCliOptions::refusedPortSaysWhatToDo()
{
    QFETCH(QString, cause);
    QFETCH(QString, advice);
    QString device = m_sim->devicePath();
    // Declared outside the branches so that it still holds the device while the command runs;
    // inside the held branch it would be destroyed before run() is called.
    TApdComPort other;
    ProcessHook before;
    if (cause == u"missing") {
        device = m_dir.filePath(QStringLiteral("ttyGone"));
    } else if (cause == u"held") {
        // The callback reads device by reference. That holds because device is declared before
        // other and so is destroyed after it.
        other.setPortPrompt([&] { return std::optional(device); });
        other.setOpen(true);
    } else {
        device = m_dir.filePath(QStringLiteral("ttyNoAccess"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setPermissions({}));
        // Root opens anything: the command runs as nobody, who may still enter the folder.
        if (::geteuid() == 0) {
            if (::access(qPrintable(builtProgram(QStringLiteral("labeller-cli"))), X_OK) != 0)
                QSKIP("the build cannot be run as another user");
            QVERIFY(QFile::setPermissions(m_dir.path(),
                                          QFile::permissions(m_dir.path()) | QFile::ExeOther
                                              | QFile::ExeGroup));
            before = [](QProcess &process) {
                // Runs in the child process between fork and exec, so it is kept to bare system
                // calls. The groups are changed first, because setuid gives up the right to change
                // them. If a step fails, the child ends with 126 instead of running the command as
                // root, and the check for exit code 3 fails.
                process.setChildProcessModifier([] {
                    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0
                        || ::setuid(65534) != 0)
                        ::_exit(126);
                });
            };
        }
    }
    const Result result
        = run({QStringLiteral("--port"), device, QStringLiteral("status")}, {}, before);
    QCOMPARE(result.exitCode, 3);
    const QString said = QStringLiteral("labeller-cli: Cannot open %1: ").arg(device);
    QVERIFY2(result.err.startsWith(said), qPrintable(result.err));
    // Only the first line is searched, so advice broken over two lines fails here.
    QVERIFY2(result.err.section(u'\n', 0, 0).contains(advice), qPrintable(result.err));
    QVERIFY(m_sim->messages().isEmpty());
}

void TestCliOptions::timelineTakesTheGlobalOptionsAnywhere_data()
{
    QTest::addColumn<QStringList>("arguments"); // LOG, FILE and INI stand for files of the test
    QTest::addColumn<QString>("error"); // empty: drawn, and nothing said

    QTest::newRow("the command first") << QStringList{"timeline", "LOG", "-o", "FILE"} << "";
    QTest::newRow("--quiet before")
        << QStringList{"--quiet", "timeline", "LOG", "-o", "FILE"} << "";
    QTest::newRow("--quiet after") << QStringList{"timeline", "LOG", "-o", "FILE", "--quiet"} << "";
    QTest::newRow("--settings before, --quiet between")
        << QStringList{"--settings", "INI", "timeline", "LOG", "--quiet", "-o", "FILE"} << "";
    // The joined form --settings=INI works as a row because the placeholder is replaced inside an
    // argument, not only where it is the whole of it.
    QTest::newRow("the picture before the log, --settings last")
        << QStringList{"--quiet", "timeline", "--output", "FILE", "LOG", "--settings=INI"} << "";
    QTest::newRow("--json before") << QStringList{"--json", "timeline", "LOG", "-o", "FILE"}
                                   << R"(timeline: unexpected "--json")";
    QTest::newRow("--log after") << QStringList{"timeline", "LOG", "-o", "FILE", "--log", "LOG"}
                                 << R"(timeline: unexpected "--log")";
    QTest::newRow("--port before")
        << QStringList{"--port", "/dev/null", "timeline", "LOG", "-o", "FILE"}
        << R"(timeline: unexpected "--port")";
    QTest::newRow("-o of another command")
        << QStringList{"status", "-o", "FILE"} << "status has no option -o";
}

// timeline is found wherever it stands among the options; those that make no sense for a drawing
// are refused, and nothing is drawn then.
void TestCliOptions::timelineTakesTheGlobalOptionsAnywhere()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString log = m_dir.filePath(QStringLiteral("anywhere.log"));
    // A row that finds no log makes one with a status run, and rows that find it use it again. So
    // each row can also be run on its own.
    if (!QFile::exists(log))
        QCOMPARE(run({"--log", log, "status"}).exitCode, 0);
    const QString picture = m_dir.filePath(QStringLiteral("anywhere.png"));
    // The rows share this path. A picture left by an accepted row would make a refused row fail,
    // and could hide that an accepted one drew nothing.
    QFile::remove(picture);
    const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
    // Opening for append creates the file if it is missing and leaves its content alone if it is
    // there; the temporary QFile closes it at once.
    QFile(settings).open(QIODevice::WriteOnly | QIODevice::Append);
    arguments.replaceInStrings(QStringLiteral("LOG"), log);
    arguments.replaceInStrings(QStringLiteral("FILE"), picture);
    arguments.replaceInStrings(QStringLiteral("INI"), settings);
    const Result result = run(arguments);
    if (error.isEmpty()) {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.exitCode, 0);
        QVERIFY(QFileInfo(picture).size() > 0);
    } else {
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(error), qPrintable(result.err));
        QVERIFY(!QFile::exists(picture));
    }
}

// The manual page's commands are those --help lists from the command table: each in its order,
// with every option it takes, and a setting that takes a number with its values.
void TestCliOptions::manualPageListsEveryCommand()
{
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-cli.1"));
    // Takes what follows the COMMANDS heading up to the first .PP, then turns the page's escaped
    // hyphens into plain ones so that names can be compared. If the heading is missing, the
    // section is empty and the comparison of the lists at the end fails.
    const QString section = page.section(QStringLiteral(".SH COMMANDS\n"), 1)
                                .section(QStringLiteral("\n.PP\n"), 0, 0)
                                .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Matches an option set in bold, after the hyphens have been unescaped. Digits are allowed
    // after the first letter, for names such as p95.
    static const QRegularExpression kOption(QStringLiteral(R"(\\fB--([a-z][a-z0-9-]*)\\fR)"));
    QStringList listed;
    for (const QString &entry : section.split(QStringLiteral(".TP\n"), Qt::SkipEmptyParts)) {
        QVERIFY2(entry.startsWith(QStringLiteral(".B ")), qPrintable(entry));
        // An entry that starts ".B status" gives "status": the first three characters go, then all
        // from the first blank or line end.
        const QString name = entry.mid(3).section(u' ', 0, 0).section(u'\n', 0, 0);
        // The settings are one entry in words, each setting a command of its own.
        if (name == QLatin1String("\\fISETTING\\fR")) {
            // The one entry stands for all the settings, so their names go in at this point, in
            // table order. Its options are not compared.
            for (const printer::Command &setting : printer::kCommands)
                listed.append(QLatin1String(setting.name));
            continue;
        }
        listed.append(name);
        const StepCommand *command = steps::commandNamed(name);
        QVERIFY2(command, qPrintable(name));
        // A set, since an entry may name an option twice or in another order than the table. The
        // comparison still fails for an option too many as well as for one too few.
        QSet<QString> options;
        for (auto it = kOption.globalMatch(entry); it.hasNext();)
            options.insert(it.next().captured(1));
        QCOMPARE(options, QSet<QString>(command->options.cbegin(), command->options.cend()));
    }
    QStringList commands;
    for (const StepCommand &command : steps::commands())
        commands.append(command.name);
    QCOMPARE(listed, commands);
}

// What --help says of the options and exit codes, the manual page says too, and no more.
void TestCliOptions::manualPageHasTheOptionsAndExitCodesOfHelp()
{
    const QString help = LabellerCli::help();
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-cli.1"))
                             .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Gives the first capture of each match in the order of the text. MultilineOption lets ^ and $
    // match at each line, not just at the ends of the whole text.
    const auto all = [](const QString &text, const QString &pattern) {
        QStringList found;
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        for (auto it = expression.globalMatch(text); it.hasNext();)
            found.append(it.next().captured(1));
        return found;
    };
    const QString helpOptions
        = help.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    const QString pageOptions
        = page.section(QStringLiteral(".SH OPTIONS\n"), 1).section(QStringLiteral("\n.SH "), 0, 0);
    // Takes ".B --name" and ".BR --name", also with -h before the long name, and captures the name
    // without its dashes.
    QStringList listed = all(pageOptions, QStringLiteral(R"(^\.BR? (?:-h", " )?--([a-z-]+))"));
    // help is dropped from the page's list only, so the comparison also relies on the pattern
    // below not finding it in the help text.
    listed.removeAll(QStringLiteral("help"));
    QStringList helped = all(helpOptions, QStringLiteral(R"(^  --([a-z-]+))"));
    // The order may differ between the two texts, so both lists are sorted. They stay lists, so an
    // option given twice in one of them is noticed.
    listed.sort();
    helped.sort();
    QCOMPARE(listed, helped);
    const QString helpCodes = help.section(QStringLiteral("\nExit codes"), 1);
    const QString pageCodes = page.section(QStringLiteral(".SH EXIT STATUS\n"), 1)
                                  .section(QStringLiteral("\n.SH "), 0, 0);
    // Compares the numbers and their order, not the words that explain them.
    QCOMPARE(all(pageCodes, QStringLiteral(R"(^\.B (\d+)$)")),
             all(helpCodes, QStringLiteral(R"(^  (\d+) )")));
}

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
