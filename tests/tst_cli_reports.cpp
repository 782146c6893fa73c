#include "printer/Protocol.h"
#include "record/Record.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

// What a run leaves for others to read: the log, the JSON lines, the JUnit report, and a run
// that cannot write them.
class TestCliReports : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void logAndJsonCarryEveryMessage();
    void answerTimesAreReported();
    void unwritableLogOrReportFailsTheRun_data();
    void unwritableLogOrReportFailsTheRun();
    void fileOnAFullDiskLeavesTheEarlierOne_data();
    void fileOnAFullDiskLeavesTheEarlierOne();
    void reportNamesTheUnitAndEachPass();
    void portThatDoesNotOpenIsAnErrorInTheReport();
    void jsonEndsEveryRun_data();
    void jsonEndsEveryRun();
};

void TestCliReports::logAndJsonCarryEveryMessage()
{
    const QString log = m_dir.filePath(QStringLiteral("traffic.log"));
    const Result result = run({"--json", "--log", log, "speed", "80"});
    QCOMPARE(result.exitCode, 0);
    QStringList events;
    for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!object.isEmpty(), qPrintable(line));
        events.append(object.value(QStringLiteral("event")).toString());
        // A moment anyone can read: ISO 8601 with the offset from UTC.
        static const QRegularExpression kIso(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
        QVERIFY2(kIso.match(object.value(QStringLiteral("time")).toString()).hasMatch(),
                 qPrintable(line));
        if (events.size() == 5) {
            QCOMPARE(object.value(QStringLiteral("bytes")).toString(),
                     QStringLiteral("02 0F 53 38 30 03"));
            QCOMPARE(object.value(QStringLiteral("meaning")).toString(),
                     QStringLiteral("set speed 80"));
        }
    }
    // The status before and the one that proves the printer heard, each with its answer.
    QCOMPARE(events,
             (QStringList{"connected", "sent", "received", "status", "sent", "received", "sent",
                          "received", "status", "summary", "end"}));
    // The record, as the tester's monitor saves it, from the recording's start to its end: the
    // speed frame as a setting, and the answer that names it.
    QList<record::Entry> entries;
    QString error;
    QString cut;
    QVERIFY2(
        record::read(
            log, [&entries](const record::Entry &entry) { entries.append(entry); }, &error, &cut),
        qPrintable(error));
    QCOMPARE(cut, QString());
    QCOMPARE(entries.front().happened, record::Happened::RecordingStarted);
    QCOMPARE(entries.back().happened, record::Happened::RecordingEnded);
    const auto speed = std::find_if(entries.cbegin(), entries.cend(), [](const auto &entry) {
        return entry.bytes == "\x02\x0fS80\x03";
    });
    QVERIFY(speed != entries.cend());
    QCOMPARE(speed->direction, record::Direction::ToPrinter);
    QCOMPARE(speed->said.kind, record::Sent::Command);
    QCOMPARE(speed->meaning, QStringLiteral("set speed 80"));
    QCOMPARE(speed[1].answered.size(), 1);
    QCOMPARE(speed[1].answered.front().seq, speed->seq);
    QVERIFY(speed[1].answered.front().waitNs >= 0);
    QVERIFY2(speed[1].meaning.startsWith(QStringLiteral("answer to set speed 80: ")),
             qPrintable(speed[1].meaning));
}

// A printer that takes 40 ms to answer: the watch says so with its status; the summary and the
// report give the median, the 95th percentile and the maximum.
void TestCliReports::answerTimesAreReported()
{
    m_sim->setReplyDelayMs(40);
    const auto inRange = [](double ms) {
        return ms >= 38 && ms < 80;
    };
    const Result said = run({"watch", "--seconds", "1"});
    QCOMPARE(said.exitCode, 0);
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral(R"(Ok \(answered in (\d+\.\d) ms\))")).match(said.out);
    QVERIFY2(match.hasMatch() && inRange(match.captured(1).toDouble()), qPrintable(said.out));

    const QString report = m_dir.filePath(QStringLiteral("times.xml"));
    const Result result = run({"--json", "--report", report, "watch", "--seconds", "2"});
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> events = jsonEvents(result.out);
    const auto summary = std::find_if(events.cbegin(), events.cend(), [](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == u"summary";
    });
    QVERIFY(summary != events.cend());
    const QJsonObject times = summary->value(QStringLiteral("answerTimeMs")).toObject();
    const double median = times.value(QStringLiteral("median")).toDouble();
    QVERIFY2(inRange(median), qPrintable(QString::number(median)));
    QVERIFY(times.value(QStringLiteral("p95")).toDouble() >= median);
    QVERIFY(times.value(QStringLiteral("max")).toDouble()
            >= times.value(QStringLiteral("p95")).toDouble());
    QVERIFY(times.value(QStringLiteral("answers")).toInt() >= 4);
    QCOMPARE(summary->value(QStringLiteral("unanswered")).toInt(), 0);
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    QVERIFY(
        xml.readAll().contains(QStringLiteral(R"(<property name="answerTimeMedianMs" value="%1"/>)")
                                   .arg(median)
                                   .toUtf8()));
}

// A log or a report that cannot be written is a failure of its own, never a success.
void TestCliReports::unwritableLogOrReportFailsTheRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("log on a full disk")
        << QStringList{"--log", "/dev/full", "status"} << "cannot write the log /dev/full: ";
    QTest::newRow("log in a missing folder") << QStringList{"--log", "DIR/no/such/x.log", "status"}
                                             << "cannot write the log DIR/no/such/x.log: ";
    QTest::newRow("log of a plan in a missing folder")
        << QStringList{"--log", "DIR/no/such/x.log", "run", "PLAN"}
        << "cannot write the log DIR/no/such/x.log: ";
    QTest::newRow("report in a missing folder")
        << QStringList{"--report", "DIR/no/such/r.xml", "status"}
        << "cannot write the report DIR/no/such/r.xml: ";
}

void TestCliReports::unwritableLogOrReportFailsTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    arguments.replaceInStrings(QStringLiteral("DIR"), m_dir.path());
    error.replace(QStringLiteral("DIR"), m_dir.path());
    arguments.replaceInStrings(QStringLiteral("PLAN"),
                               writeFile(QStringLiteral("two.plan"), "status\nspeed 60\n"));
    const QString report = m_dir.filePath(QStringLiteral("unwritable.xml"));
    QFile::remove(report);
    if (!arguments.contains(QStringLiteral("--report")))
        arguments = QStringList{"--report", report} + arguments;
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, 7);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    if (!QFile::exists(report))
        return; // the report itself could not be written
    // The port's suite holds the failure: no green report of a run whose log is lost.
    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QList<JunitSuite> suites = readJunit(xml.readAll());
    QCOMPARE(suites.size(), 1);
    QVERIFY(!suites.front().cases.isEmpty());
    QCOMPARE(suites.front().cases.front().outcome, QStringLiteral("error"));
    QVERIFY2(suites.front().cases.front().message.contains(error.section(u':', 0, 0)),
             qPrintable(suites.front().cases.front().message));
}

void TestCliReports::fileOnAFullDiskLeavesTheEarlierOne_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE: the file the run writes
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said"); // before the file's path

    QTest::newRow("report") << QStringList{"--report", "FILE", "status"} << "report.xml"
                            << "cannot write the report ";
    QTest::newRow("timeline as SVG")
        << QStringList{"timeline", "LOG", "-o", "FILE"} << "station.svg"
        << "cannot write ";
    QTest::newRow("timeline as PNG")
        << QStringList{"timeline", "LOG", "-o", "FILE"} << "station.png"
        << "cannot write ";
}

// The disk fills while the run writes its file: the run fails with exit 7 and the system's
// reason, the file an earlier run left there stays as it was, and nothing half-written is left
// beside it. The disk is full for the program at 512 bytes: a write past that fails with EFBIG,
// as one on a full disk fails.
void TestCliReports::fileOnAFullDiskLeavesTheEarlierOne()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(QString, said);
    const QString log = m_dir.filePath(QStringLiteral("full.log"));
    QFile::remove(log);
    QCOMPARE(run({"--log", log, "status"}).exitCode, 0);
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    const QByteArray earlier("an earlier run's file, whole\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(earlier), earlier.size());
    file.close();
    arguments.replaceInStrings(QStringLiteral("FILE"), path);
    arguments.replaceInStrings(QStringLiteral("LOG"), log);
    const Result result = run(arguments, {}, [](QProcess &process) {
        process.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit full{};
            ::getrlimit(RLIMIT_FSIZE, &full);
            full.rlim_cur = 512;
            ::setrlimit(RLIMIT_FSIZE, &full);
        });
    });
    QCOMPARE(result.exitCode, 7);
    QVERIFY2(result.err.contains(said + path + QStringLiteral(": ")
                                 + QString::fromLocal8Bit(std::strerror(EFBIG))),
             qPrintable(result.err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
}

// Test cases a CI server can tell apart: by step, not line number, each pass and each repeat of
// a step its own; the unit under test names the suite, and the summary and the log say it.
void TestCliReports::reportNamesTheUnitAndEachPass()
{
    const QString plan = writeFile(QStringLiteral("unit.plan"),
                                   "unit SN-0042  # the serial number on the case\n"
                                   "status\nspeed 60\nstatus\n");
    const QString report = m_dir.filePath(QStringLiteral("unit.xml"));
    const QString log = m_dir.filePath(QStringLiteral("unit.log"));
    const Result result
        = run({"--json", "--repeat", "2", "--report", report, "--log", log, "run", plan});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray bytes = xml.readAll();
    const QList<JunitSuite> suites = readJunit(bytes);
    QCOMPARE(suites.size(), 2);
    QCOMPARE(suites.at(0).name, QStringLiteral("SN-0042 pass 1"));
    QCOMPARE(suites.at(1).name, QStringLiteral("SN-0042 pass 2"));
    QStringList names;
    for (const JunitSuite &suite : suites)
        for (const JunitCase &c : suite.cases)
            names.append(c.name);
    QCOMPARE(names,
             (QStringList{"status (pass 1)", "speed 60 (pass 1)", "status #2 (pass 1)",
                          "status (pass 2)", "speed 60 (pass 2)", "status #2 (pass 2)"}));
    QVERIFY(bytes.contains(R"(<property name="unit" value="SN-0042"/>)"));
    QVERIFY(bytes.contains(R"(<property name="line" value="4"/>)"));
    const QList<QJsonObject> events = jsonEvents(result.out);
    const auto summary = std::find_if(events.cbegin(), events.cend(), [](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == u"summary";
    });
    QVERIFY(summary != events.cend());
    QCOMPARE(summary->value(QStringLiteral("unit")).toString(), QStringLiteral("SN-0042"));
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(logFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The header names the unit and this program as the writer.
    QVERIFY2(lines.front().startsWith(QStringLiteral("# labeller-record 1\tprogram=labeller-cli\t"))
                 && lines.front().contains(QStringLiteral("\twriter=labeller-cli\t"))
                 && lines.front().endsWith(QStringLiteral("\tunit=SN-0042")),
             qPrintable(lines.front()));
}

// A port that does not open says nothing of the printer: an error, not a failure, with the
// device it tried named in the report and the summary.
void TestCliReports::portThatDoesNotOpenIsAnErrorInTheReport()
{
    const QString report = m_dir.filePath(QStringLiteral("no-port.xml"));
    const Result result = run({"--json", "--port", "/dev/ttyNONE", "--report", report, "status"});
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QList<JunitSuite> suites = readJunit(xml.readAll());
    QCOMPARE(suites.size(), 1);
    QCOMPARE(suites.front().cases.size(), 1);
    QCOMPARE(suites.front().cases.front().outcome, QStringLiteral("error"));
    QVERIFY2(suites.front().cases.front().message.contains(QStringLiteral("/dev/ttyNONE")),
             qPrintable(suites.front().cases.front().message));
    const QList<QJsonObject> events = jsonEvents(result.out);
    const auto summary = std::find_if(events.cbegin(), events.cend(), [](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == u"summary";
    });
    QVERIFY(summary != events.cend());
    QCOMPARE(summary->value(QStringLiteral("device")).toString(), QStringLiteral("/dev/ttyNONE"));
    QCOMPARE(summary->value(QStringLiteral("errors")).toInt(), 1);
}

void TestCliReports::jsonEndsEveryRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::function<void(SimLabeller &)>>("setUp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("alsoSaid"); // events that must be in the stream

    const auto nothing = std::function([](SimLabeller &) {});
    QTest::newRow("the port does not open")
        << QStringList{"--port", "/dev/ttyNONE", "status"} << nothing << 3 << "/dev/ttyNONE"
        << QStringList{"summary"};
    QTest::newRow("lost in the middle of a download")
        << QStringList{"send", "FILE"} << std::function([](SimLabeller &sim) {
               // Unanswered: an answer would race the hang-up and could let the next frame go.
               sim.setAnswerFrames(false);
               QObject::connect(&sim, &SimLabeller::messageReceived, &sim,
                                [&sim](const QByteArray &bytes) {
                                    if (bytes.startsWith(printer::kStx))
                                        QTimer::singleShot(0, &sim, [&sim] { sim.hangUp(); });
                                });
           })
        << 3 << "the port was lost after frame 1 of 2"
        << QStringList{"connected", "lost", "finished", "summary"};
    QTest::newRow("a usage error")
        << QStringList{"speed", "65"} << nothing << 2 << "the speed is one of" << QStringList{};
    QTest::newRow("an unanswered status")
        << QStringList{"status"} << std::function([](SimLabeller &sim) { sim.setSilent(true); })
        << 4 << "Printer offline" << QStringList{"status", "summary"};
}

void TestCliReports::jsonEndsEveryRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::function<void(SimLabeller &)>, setUp);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(QStringList, alsoSaid);

    setUp(*m_sim);
    arguments.replaceInStrings(QStringLiteral("FILE"),
                               file("\x02"
                                    "1A\x03\x02"
                                    "2B\x03"));
    const Result result = run(QStringList{QStringLiteral("--json")} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    const QList<QJsonObject> events = jsonEvents(result.out);
    QVERIFY(!events.isEmpty());
    const QJsonObject &end = events.back();
    QCOMPARE(end.value(QStringLiteral("event")).toString(), QStringLiteral("end"));
    QCOMPARE(end.value(QStringLiteral("exit")).toInt(), exitCode);
    QVERIFY2(end.value(QStringLiteral("reason")).toString().contains(reason),
             qPrintable(result.out));
    QStringList said;
    for (const QJsonObject &event : events)
        said.append(event.value(QStringLiteral("event")).toString());
    for (const QString &name : std::as_const(alsoSaid))
        QVERIFY2(said.contains(name), qPrintable(result.out));
}

QTEST_GUILESS_MAIN(TestCliReports)
#include "tst_cli_reports.moc"
