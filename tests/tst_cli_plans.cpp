#include "plan/CommandTable.h"
#include "plan/Step.h"
#include "plan/StepReader.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QFile>
#include <QTest>

// Plans: each line read into its step or refused with where and why, and a plan refused before
// anything is sent.
class TestCliPlans : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void rawTypingMistakeSendsNothing_data();
    void rawTypingMistakeSendsNothing();
    void planStepsAreRead_data();
    void planStepsAreRead();
    void planWordsAreSplitAsAShellDoes_data();
    void planWordsAreSplitAsAShellDoes();
    void planLinesAreRefused_data();
    void planLinesAreRefused();
    void planWithABadLineSendsNothing_data();
    void planWithABadLineSendsNothing();
    void planRefusalNamesEveryMistake_data();
    void planRefusalNamesEveryMistake();
};

void TestCliPlans::rawTypingMistakeSendsNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");

    // Columns count from 1 and include the blanks: five pairs, each with a blank after it, fill
    // columns 1 to 15, so the lone 0 stands at 16.
    QTest::newRow("a digit missing") << "02 0F 53 36 30 0"
                                     << R"(column 16 of the bytes: "0" is half a byte)";
    QTest::newRow("no hex digit") << "0G"
                                  << R"(column 2 of the bytes: "G" is no hex digit)";
    QTest::newRow("two spaces, then a digit missing")
        << "02  0F 5"
        << R"(column 8 of the bytes: "5" is half a byte)";
    // "text:" fills columns 1 to 5, so the backslash is at 6. A sign or a blank must not pass for
    // a hex digit, as it might with a lenient number parser.
    QTest::newRow("an escape with a minus") << R"(text:\x-1)"
                                            << R"(column 6 of the bytes: \x takes two hex)";
    QTest::newRow("an escape with a blank") << R"(text:\x 5)"
                                            << R"(column 6 of the bytes: \x takes two hex)";
    QTest::newRow("escapes without text:") << R"(\x+5)"
                                           << R"(column 1 of the bytes: "\" is no hex digit)";
}

// A typing mistake sends nothing, neither typed on the command line nor in a plan, where the
// plan is refused when it is read; the refusal says where the mistake is.
void TestCliPlans::rawTypingMistakeSendsNothing()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    const Result typedHere = run({"raw", typed});
    QCOMPARE(typedHere.exitCode, 2);
    QVERIFY2(typedHere.err.contains(error), qPrintable(typedHere.err));
    // The single quotes keep blanks and backslashes as they are when the plan's line is cut into
    // words, so raw gets the same bytes text as above. A row's text must therefore hold no single
    // quote itself.
    const QString plan
        = writeFile(QStringLiteral("raw.plan"), "status\nraw '" + typed.toUtf8() + "'\nstatus\n");
    const Result planned = run({"run", plan});
    QCOMPARE(planned.exitCode, 2);
    // The column counts from the start of the bytes, not of the plan's line, so one error text
    // serves both runs.
    QVERIFY2(planned.err.contains(plan + QStringLiteral(":2: ") + error), qPrintable(planned.err));
    QVERIFY(m_sim->messages().isEmpty());
}

namespace {

// The columns of a line that is read: the step it is read into.
void readLineColumns()
{
    // Both _data slots that use readsAsItsRow() set up their columns here, since QFETCH there
    // needs exactly these names and types.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("command"); // empty: no step
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("options"); // name=value, comma-separated
}

// The plan "status" then the row's line reads into the row's step, on line 2.
void readsAsItsRow()
{
    // QFETCH reads the current row, so it works in a plain function too. A failed check returns
    // from this function only; the callers do nothing after the call, so they need not ask whether
    // it failed.
    QFETCH(QString, line);
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(QString, options);

    QString problem;
    const auto plan = steps::parsePlan(QStringLiteral("status\n") + line, QStringLiteral("p.plan"),
                                       QStringLiteral("/line"), problem);
    QVERIFY2(plan, qPrintable(problem));
    // The status step is counted too, so a comment or a blank line leaves 1 and any other row
    // gives 2.
    QCOMPARE(plan->steps.size(), command.isEmpty() ? 1 : 2);
    if (command.isEmpty())
        return;
    const Step &step = plan->steps.at(1);
    QCOMPARE(step.command->name, command);
    QCOMPARE(step.line, 2);
    // A file is found beside the plan, wherever the run starts.
    if (step.command->argumentIsPath)
        for (QString &argument : arguments)
            argument = QStringLiteral("/line/") + argument;
    // For a command that takes a path, ship.dwn is now expected as /line/ship.dwn, /line being the
    // folder handed to parsePlan.
    QCOMPARE(step.arguments, arguments);
    // The options are put into one sorted text, so the order in which they were typed does not
    // matter: --p95 50ms --max 1.5s becomes "max=1.5s,p95=50ms".
    QStringList read;
    for (auto it = step.options.cbegin(); it != step.options.cend(); ++it)
        read.append(it.key() + u'=' + it.value());
    read.sort();
    QCOMPARE(read.join(u','), options);
}

} // namespace

void TestCliPlans::planStepsAreRead_data()
{
    readLineColumns();

    QTest::newRow("status") << "status --expect ok"
                            << "status" << QStringList{} << "expect=ok";
    // An option without a value is read as "true".
    QTest::newRow("send") << "send ship.dwn --retries 2 --send-while-offline"
                          << "send" << QStringList{"ship.dwn"}
                          << "retries=2,send-while-offline=true";
    // The old name is stored under the new one, so code that uses the step has a single name to
    // look up.
    QTest::newRow("send, the option's old name")
        << "send ship.dwn --ignore-offline"
        << "send" << QStringList{"ship.dwn"} << "send-while-offline=true";
    QTest::newRow("print") << "print --count 3"
                           << "print" << QStringList{} << "count=3";
    QTest::newRow("wait none") << "wait 0"
                               << "wait" << QStringList{"0"} << "";
    QTest::newRow("answer times held to limits")
        << "expect answer-time --p95 50ms --max 1.5s"
        << "expect" << QStringList{"answer-time"} << "max=1.5s,p95=50ms";
    // The value stays as typed, 0x04, and is not turned into a number.
    QTest::newRow("an answer held to a byte") << "raw 05 --expect 0x04"
                                              << "raw" << QStringList{"05"} << "expect=0x04";
    QTest::newRow("a frame's own time-out")
        << "send ship.dwn --frame-timeout 2"
        << "send" << QStringList{"ship.dwn"} << "frame-timeout=2";
    QTest::newRow("a time limit on any step") << "print --time-limit 10s"
                                              << "print" << QStringList{} << "time-limit=10s";
}

void TestCliPlans::planStepsAreRead()
{
    readsAsItsRow();
}

// A line is cut into words as a shell cuts them: quotes, backslashes and comments.
void TestCliPlans::planWordsAreSplitAsAShellDoes_data()
{
    readLineColumns();

    QTest::newRow("quoted status") << R"(  expect "out of labels" --within 5)"
                                   << "expect" << QStringList{"out of labels"} << "within=5";
    QTest::newRow("skip keeps its blanks inside") << R"(skip "2 50")"
                                                  << "skip" << QStringList{"2 50"} << "";
    QTest::newRow("comment after a step") << "status --expect ok  # fine"
                                          << "status" << QStringList{} << "expect=ok";
    QTest::newRow("single quotes") << "check 'my ship.dwn'"
                                   << "check" << QStringList{"my ship.dwn"} << "";
    QTest::newRow("single-quoted status") << "expect 'label ready' --within 2"
                                          << "expect" << QStringList{"label ready"} << "within=2";
    QTest::newRow("a backslash keeps a blank") << R"(skip 2\ 50)"
                                               << "skip" << QStringList{"2 50"} << "";
    // In double quotes a backslash escapes a quote or another backslash and is dropped. Before any
    // other character, such as the d here, it stays.
    QTest::newRow("escapes in double quotes") << R"(skip "a\"b\\c\d")"
                                              << "skip" << QStringList{R"(a"b\c\d)"} << "";
    // The backslash is kept and the next quote ends the quoted part. The "b" that follows without
    // a blank belongs to the same word, which gives a\b.
    QTest::newRow("nothing escapes in single quotes") << R"(skip 'a\'"b")"
                                                      << "skip" << QStringList{R"(a\b)"} << "";
    // A # starts a comment only at the start of a word: 25#0 is kept whole and #x is dropped.
    QTest::newRow("# inside a word") << "skip 25#0 #x"
                                     << "skip" << QStringList{"25#0"} << "";
    QTest::newRow("an empty quoted word is a word") << "skip ''"
                                                    << "skip" << QStringList{""} << "";
    // 99 is not a listed speed, so the row would be refused if the comment were read as a step.
    QTest::newRow("comment") << "   # speed 99"
                             << "" << QStringList{} << "";
    QTest::newRow("blank") << " \t"
                           << "" << QStringList{} << "";
}

void TestCliPlans::planWordsAreSplitAsAShellDoes()
{
    readsAsItsRow();
}

void TestCliPlans::planLinesAreRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error"); // a part of the refusal

    QTest::newRow("unknown step") << "stats"
                                  << "unknown command \"stats\"";
    QTest::newRow("another command's option") << "status --count 3"
                                              << "status has no option --count";
    QTest::newRow("a run's option") << "status --port COM2"
                                    << "Unknown option 'port'";
    QTest::newRow("speed not listed") << "speed 65"
                                      << "the speed is one of 40, 50, 60, 70, 80";
    QTest::newRow("no count") << "print --count 0"
                              << "--count takes a whole number from 1 to 2147483";
    // The seconds must fit a timer's 32-bit count of milliseconds, at most 2147483647: 2147483
    // seconds make 2147483000 and fit, 2147484 make 2147484000 and do not.
    QTest::newRow("an empty wait past what a timer holds")
        << "send ship.dwn --empty-wait 2147484"
        << "--empty-wait takes a whole number from 0 to 2147483, not \"2147484\"";
    QTest::newRow("a wait past what a timer holds") << "wait 99999999"
                                                    << "wait takes a whole number of seconds";
    QTest::newRow("missing file") << "send"
                                  << "send takes one argument";
    QTest::newRow("a second argument") << "speed 60 70"
                                       << "speed takes one argument";
    // The minus makes -1 an option, so the line is refused for that before its number is looked
    // at.
    QTest::newRow("negative wait") << "wait -1"
                                   << "Unknown option";
    QTest::newRow("no such status") << "expect ready"
                                    << "expect takes a status text";
    // "expect" and its blank fill columns 1 to 7, so the open quote is at 8. The refusal points to
    // where the quote starts, not to the end of the line.
    QTest::newRow("a stray quote") << "expect 'ok --within 3"
                                   << "the quote ' at column 8 is not closed";
    QTest::newRow("a backslash at the end") << R"(status \)"
                                            << "ends in a backslash";
    QTest::newRow("plan in a plan") << "run other.plan"
                                    << "cannot run another plan";
    QTest::newRow("answer times without a limit") << "expect answer-time"
                                                  << "expect answer-time takes its limits";
    QTest::newRow("a limit of a status") << "expect ok --p95 50ms"
                                         << "--p95 and --max are the limits of expect answer-time";
    QTest::newRow("a time without its unit") << "expect answer-time --max 50"
                                             << "--max takes a time in ms or s (50ms, 2s)";
    QTest::newRow("an answer no status has") << "raw 05 --expect ready"
                                             << "--expect takes a status text";
    QTest::newRow("no frame time-out") << "send ship.dwn --frame-timeout 0"
                                       << "--frame-timeout takes a whole number from 1";
}

// The refusal names the plan and the line, then what is wrong.
void TestCliPlans::planLinesAreRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, error);

    QString problem;
    const auto plan = steps::parsePlan(QStringLiteral("status\n") + line, QStringLiteral("p.plan"),
                                       QStringLiteral("/line"), problem);
    QVERIFY(!plan);
    QVERIFY2(problem.startsWith(QStringLiteral("p.plan:2: ")), qPrintable(problem));
    QVERIFY2(problem.contains(error), qPrintable(problem));
}

void TestCliPlans::planWithABadLineSendsNothing_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // after "PLAN:"

    QTest::newRow("a speed not listed")
        << QByteArray("status\nprint --count 2\n# the customer's speed\nspeed 65\n") << 2
        << "4: the speed is one of";
    QTest::newRow("a missing format file") << QByteArray("speed 60\nsend missing.dwn --retries 2\n")
                                           << 5 << "2: Cannot open the format file";
    QTest::newRow("a format file without a frame")
        << QByteArray("speed 60\ncheck good.dwn\nsend empty.dwn\n") << 5 << "3: no frame (no STX)";
    // The first frame of long.dwn is good, so the whole file has to be looked through before the
    // run. The second has 4096 characters plus STX and ETX, 4098 bytes.
    QTest::newRow("a frame too long after the first")
        << QByteArray("speed 60\nsend long.dwn\n") << 5
        << "2: A frame of the format file is longer than the 4096 bytes";
}

// A line that cannot run, or a file that cannot be sent, is found before the port is opened, not
// when the run reaches it; the report and the JSON say so.
void TestCliPlans::planWithABadLineSendsNothing()
{
    QFETCH(QByteArray, plan);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    // The files go beside the plan, where its relative names are looked up. missing.dwn is not
    // written, as its row needs it to be absent.
    writeFile(QStringLiteral("good.dwn"), "\0021\003");
    writeFile(QStringLiteral("empty.dwn"), "no frame\r\n");
    writeFile(QStringLiteral("long.dwn"), "\0021\003\r\n\002" + QByteArray(4096, 'x') + "\003");
    const QString path = writeFile(QStringLiteral("bad.plan"), plan);
    const QString report = m_dir.filePath(QStringLiteral("bad.xml"));
    // The rows share the report's path, so an older report must not be taken for this run's.
    QFile::remove(report);
    const Result result = run({"--json", "--report", report, "run", path});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(path + u':' + error), qPrintable(result.err));
    QVERIFY(m_sim->messages().isEmpty());
    const QList<QJsonObject> events = jsonEvents(result.out);
    // The end event is the only one: no step may have reported anything.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.front().value(QStringLiteral("event")).toString(), QStringLiteral("end"));
    QCOMPARE(events.front().value(QStringLiteral("exit")).toInt(), exitCode);
    // A CI server shows the refusal as an error, not a green run of nothing.
    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QList<JunitSuite> suites = readJunit(xml.readAll());
    QCOMPARE(suites.size(), 1);
    QCOMPARE(suites.front().cases.size(), 1);
    QCOMPARE(suites.front().cases.front().outcome, QStringLiteral("error"));
    QVERIFY(suites.front().cases.front().message.contains(error));
}

void TestCliPlans::planRefusalNamesEveryMistake_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("errors"); // each after "PLAN:", a line of its own, in order

    QTest::newRow("two lines that cannot run")
        << QByteArray("speed 65\nstatus\nstats\nunit\n") << 2
        << QStringList{"1: the speed is one of", "3: unknown command \"stats\"",
                       "4: unit takes one argument"};
    QTest::newRow("two files that cannot be sent")
        << QByteArray("send missing.dwn\nsend good.dwn\nsend empty.dwn\n") << 5
        << QStringList{"1: Cannot open the format file", "3: no frame (no STX)"};
    // The lines come in the plan's order, not sorted by kind of mistake, and the exit code is 2
    // even though a file that cannot be sent gives 5 by itself.
    QTest::newRow("lines that cannot run and a file that cannot be sent")
        << QByteArray("speed 65\nsend missing.dwn\nstats\n") << 2
        << QStringList{"1: the speed is one of", "2: Cannot open the format file",
                       "3: unknown command \"stats\""};
}

// A plan is mended in one go: its refusal names every line that cannot run and every file that
// cannot be sent, in the plan's order, not only the first.
void TestCliPlans::planRefusalNamesEveryMistake()
{
    QFETCH(QByteArray, plan);
    QFETCH(int, exitCode);
    QFETCH(QStringList, errors);
    writeFile(QStringLiteral("good.dwn"), "\0021\003");
    writeFile(QStringLiteral("empty.dwn"), "no frame\r\n");
    const QString path = writeFile(QStringLiteral("mistakes.plan"), plan);
    const Result result = run({"run", path});
    QCOMPARE(result.exitCode, exitCode);
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    // Stops the test if the counts differ, for at(i) below must not go past the end. It also
    // catches a mistake reported twice or an extra line.
    QVERIFY2(lines.size() == errors.size(), qPrintable(result.err));
    // Both parts go into one arg() call, so a percent sign in the path is not taken for a place to
    // fill in. startsWith lets the refusal say more after the expected words.
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(
            lines.at(i).startsWith(QStringLiteral("labeller-cli: %1:%2").arg(path, errors.at(i))),
            qPrintable(result.err));
    QVERIFY(m_sim->messages().isEmpty());
}

QTEST_GUILESS_MAIN(TestCliPlans)
#include "tst_cli_plans.moc"
