/*
 * Runs the command-line tester against a simulated labeller and checks the files that each run
 * leaves in the day's folder under its station. A test writes a plan, sets how the simulator
 * answers, calls run() with a temporary reports folder, then reads back the JUnit XML and, in
 * places, the JSON summary and the log that share its name. The simulator m_sim comes from the
 * base class and has to be set up before run(), since the answers are given during it. The check
 * helpers divide one report between them: what was tested, the steps' outcomes, the measurements
 * and the files beside it.
 */
#include "plan/UnitReports.h"
#include "record/Record.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// labeller-cli at a test station: each unit's run leaves its own reports in the station's folder,
// never overwriting another's, saying what was tested with what, and the plan's limits as
// measurements that a JUnit reader reads.
class TestCliStation : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void unitIdsMakeSafeNames_data();
    void unitIdsMakeSafeNames();
    void eachUnitLeavesReportsThatSayWhatWasTested_data();
    void eachUnitLeavesReportsThatSayWhatWasTested();
    void limitsFailTheirStep_data();
    void limitsFailTheirStep();
    void reportsAreNeverOverwritten();
    void portsAtOnceReportTheirOwnUnits();
    void aThousandRunsGiveAThousandReports();
    void nothingIsSentBeforeTheReportsFolderIsWritable_data();
    void nothingIsSentBeforeTheReportsFolderIsWritable();
    void theSettingsNameTheFolderAndTheStation();
};

namespace {

// Gives whole paths sorted by name. The pattern is a wildcard, where ? stands for exactly one
// character. A folder that does not exist gives an empty list, so callers compare the list's size
// to notice a missing report.
QStringList filesIn(const QString &folder, const QString &pattern)
{
    QStringList paths;
    QDir dir(folder);
    for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

// The digest is compared as text with the report's property, so it is turned into lower-case hex,
// 64 characters long.
QString sha256Of(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// The station's id goes in as the user typed it, and dayFolder turns it into a folder name. The
// tests that rely on this helper therefore follow its naming;
// eachUnitLeavesReportsThatSayWhatWasTested checks the shape of the path itself.
QString today(const QString &root, const QString &station)
{
    return unitreports::dayFolder(root, station, QDate::currentDate());
}

// Needs milliseconds and an offset from UTC: 2031-03-01T08:15:30.250+01:00 matches, the same time
// without +01:00 does not. The anchors at both ends let nothing else stand around the time.
const QRegularExpression kIsoWithOffset(
    QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));

} // namespace

void TestCliStation::unitIdsMakeSafeNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("a serial number") << "SN-0042"
                                     << "SN-0042";
    // Slash, backslash and colon each become one underscore, so an id cannot add a folder level to
    // the path on either kind of system.
    QTest::newRow("separators") << "LT/2027\\7:3"
                                << "LT_2027_7_3";
    // All six characters before "etc", four dots and two slashes, are replaced, which gives six
    // underscores and leaves no way up out of the folder.
    QTest::newRow("a climb") << "../../etc"
                             << "______etc";
    // Dots next to each other are replaced one for one, while a single dot inside a name stays, as
    // the COM1.txt row shows.
    QTest::newRow("dots inside") << "a..b"
                                 << "a__b";
    QTest::newRow("a hidden file") << ".profile"
                                   << "_profile";
    QTest::newRow("a trailing dot") << "unit."
                                    << "unit_";
    // The characters 0x01, tab and 0x7F each give one underscore, so the 7 ends up between two
    // underscores and one.
    QTest::newRow("control characters") << QStringLiteral("SN\x01\t7\x7f") << "SN__7_";
    // The second blank and the opening quote stand side by side, hence the double underscore
    // before the b.
    QTest::newRow("blanks and quotes") << "SN 7 \"b\""
                                       << "SN_7__b_";
    // Windows keeps such names for devices whatever their case, so the name gets an underscore in
    // front instead of losing a character. The next row shows that an extension does not lift the
    // rule.
    QTest::newRow("a device on Windows") << "nul"
                                         << "_nul";
    QTest::newRow("a device with an extension") << "COM1.txt"
                                                << "_COM1.txt";
    // An empty id still needs something to begin a file name with.
    QTest::newRow("nothing") << ""
                             << "unnamed";
    QTest::newRow("letters of any script")
        << QStringLiteral("Zähler-Ω7") << QStringLiteral("Zähler-Ω7");
    // The limit is 64 UTF-16 units: 100 letters are cut to 64.
    QTest::newRow("too long") << QString(100, u'x') << QString(64, u'x');
    // The emoji takes two UTF-16 units, so the id is 65 long. A plain cut at 64 would keep the
    // first half of the pair; the whole pair goes instead and 63 letters remain.
    QTest::newRow("too long, a pair not split")
        << QString(63, u'x') + QStringLiteral("\U0001F600") << QString(63, u'x');
    // A high surrogate with no low one after it is not a character and cannot be encoded properly
    // in a file name, so it is replaced like an unsafe one.
    QTest::newRow("half a pair") << QString(QChar(0xD83D)) + u'x' << "_x";
}

void TestCliStation::unitIdsMakeSafeNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(unitreports::safeName(id), name);
}

void TestCliStation::eachUnitLeavesReportsThatSayWhatWasTested_data()
{
    QTest::addColumn<quint8>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("failedLine"); // 0: it passed
    // Part of the failing case's message. It is looked at only when a step fails, so the passing
    // row leaves it empty.
    QTest::addColumn<QString>("reason");
    // The plan's limit of the answers' 95th percentile: an answer past 5 s is none at all.
    QTest::addColumn<int>("p95Ms");
    QTest::newRow("a good unit") << quint8(0x11) << 0 << 0 << 0 << QString() << 5000;
    QTest::newRow("out of labels")
        << quint8(0x19) << 0 << 6 << 2 << "expected ok, the printer says Out of Labels" << 5000;
    QTest::newRow("answers too slow")
        << quint8(0x11) << 1000 << 9 << 3 << "the printer answered too slowly: p95" << 400;
}

namespace {

// What a unit's report says was tested, and with what.
void checkTested(const QJsonObject &tested, const QString &device, const QString &plan,
                 const QString &format)
{
    // A property that is absent reads as an empty string, so it fails the comparison instead of
    // being passed over.
    const auto property = [&tested](const char *name) {
        return tested.value(QString::fromLatin1(name)).toString();
    };
    // The report keeps the ids as they were given, slash included. Only the names of files and
    // folders are made safe.
    QCOMPARE(property("unit"), QStringLiteral("SN/0042"));
    QCOMPARE(property("operator"), QStringLiteral("Anna K"));
    QCOMPARE(property("station"), QStringLiteral("line 3/st4"));
    QCOMPARE(property("version"), QStringLiteral(LABELLER_VERSION));
    QCOMPARE(property("device"), device);
    // Hash and size together tie the report to the plan's exact contents, not just to its name.
    // The size is compared as text because the properties are read as strings.
    QCOMPARE(property("planSha256"), sha256Of(plan));
    QCOMPARE(property("planSize"), QString::number(QFileInfo(plan).size()));
    QCOMPARE(property("formatFile1"), format);
    QCOMPARE(property("formatFile1Sha256"), sha256Of(format));
    QCOMPARE(property("formatFile1Size"), QString::number(QFileInfo(format).size()));
    // The times differ from run to run, so only their form is checked, and the text itself is
    // shown if it does not match.
    QVERIFY2(kIsoWithOffset.match(property("started")).hasMatch(), qPrintable(property("started")));
    QVERIFY2(kIsoWithOffset.match(property("ended")).hasMatch(), qPrintable(property("ended")));
}

// Each step's case in order: those before the failing one passed, it failed, the rest skipped.
void checkCases(const QJsonArray &cases, int failedLine, const QString &reason)
{
    // The plan has five lines but four steps, since its comment line makes no case. A failed check
    // here returns from this helper alone, and the caller goes on to its next one.
    QCOMPARE(cases.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject testCase = cases.at(i).toObject();
        const int line = i + 2;
        const QString outcome = testCase.value(QStringLiteral("outcome")).toString();
        QCOMPARE(testCase.value(QStringLiteral("properties"))
                     .toObject()
                     .value(QStringLiteral("line"))
                     .toString(),
                 QString::number(line));
        if (failedLine == 0 || line < failedLine)
            QCOMPARE(outcome, QStringLiteral("passed"));
        else if (line == failedLine)
            QVERIFY2(outcome == u"failure"
                         && testCase.value(QStringLiteral("message")).toString().contains(reason),
                     qPrintable(testCase.value(QStringLiteral("message")).toString()));
        else
            QCOMPARE(outcome, QStringLiteral("skipped"));
    }
}

// The limits as measurements, each with its value, limits, unit and outcome.
void checkMeasurements(const QJsonArray &cases, int failedLine, int p95Ms)
{
    const QJsonObject answerTime
        = cases.at(1).toObject().value(QStringLiteral("properties")).toObject();
    if (failedLine != 2) {
        const double p95
            = answerTime.value(QStringLiteral("answer-time p95")).toString().toDouble();
        QCOMPARE(answerTime.value(QStringLiteral("answer-time p95 high")).toString(),
                 QString::number(p95Ms));
        QCOMPARE(answerTime.value(QStringLiteral("answer-time p95 unit")).toString(),
                 QStringLiteral("ms"));
        // The plan says 5s for the maximum and the report gives it in milliseconds.
        QCOMPARE(answerTime.value(QStringLiteral("answer-time max high")).toString(),
                 QStringLiteral("5000"));
        // The expected outcome is worked out from the value in the report, so the test depends on
        // no exact timing. A p95 of 1003 against 400 must say failed, and one of 3 against 5000
        // passed.
        QCOMPARE(answerTime.value(QStringLiteral("answer-time p95 outcome")).toString(),
                 p95 > p95Ms ? QStringLiteral("failed") : QStringLiteral("passed"));
    }
    // The raw and send steps are reached only when nothing failed before them, so their
    // measurements exist only in the passing run.
    if (failedLine == 0) {
        const QJsonObject raw
            = cases.at(2).toObject().value(QStringLiteral("properties")).toObject();
        // The good unit's row sets the simulator's status to 0x11, and that is what comes back for
        // the byte 05 that the raw step sends.
        QCOMPARE(raw.value(QStringLiteral("answer")).toString(), QStringLiteral("0x11"));
        QCOMPARE(raw.value(QStringLiteral("answer expected")).toString(), QStringLiteral("0x11"));
        const QJsonObject send
            = cases.at(3).toObject().value(QStringLiteral("properties")).toObject();
        // The plan's 60s limit, in milliseconds.
        QCOMPARE(send.value(QStringLiteral("time high")).toString(), QStringLiteral("60000"));
        QCOMPARE(send.value(QStringLiteral("time outcome")).toString(), QStringLiteral("passed"));
    }
}

// The summary beside the report names the failing step; the record beside it is the unit's line.
void checkBeside(QString stem, int failedLine)
{
    // Takes off ".xml", four characters, so that the other two endings can be put on the same
    // name. The parameter is a copy, which leaves the caller's path as it was.
    stem.chop(4);
    QFile json(stem + QStringLiteral(".json"));
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(json.readAll()).object();
    // The summary has words of its own: it says "failed" where the cases read from the XML say
    // "failure".
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(),
             failedLine > 0 ? QStringLiteral("failed") : QStringLiteral("passed"));
    // When nothing failed there is no line to find, and the missing values read as 0, which is
    // just what failedLine holds for a passing run.
    QCOMPARE(
        summary.value(QStringLiteral("failure")).toObject().value(QStringLiteral("line")).toInt(),
        failedLine);
    QCOMPARE(summary.value(QStringLiteral("tested"))
                 .toObject()
                 .value(QStringLiteral("operator"))
                 .toString(),
             QStringLiteral("Anna K"));
    QList<record::Entry> entries;
    QString error;
    QString cut;
    QVERIFY2(record::read(
                 stem + QStringLiteral(".log"),
                 [&entries](const record::Entry &entry) { entries.append(entry); }, &error, &cut),
             qPrintable(error));
    QVERIFY(std::any_of(entries.cbegin(), entries.cend(),
                        [](const record::Entry &entry) { return entry.bytes == "\x05"; }));
}

} // namespace

void TestCliStation::eachUnitLeavesReportsThatSayWhatWasTested()
{
    QFETCH(quint8, status);
    QFETCH(int, delayMs);
    QFETCH(int, exitCode);
    QFETCH(int, failedLine);
    QFETCH(QString, reason);
    QFETCH(int, p95Ms);
    // Two frames, each from 0x02 to 0x03. The literal is split before the digits because a hex
    // escape takes in every hex digit that follows: unsplit, "\x021" would be read as a single
    // character.
    const QString format = file("\x02"
                                "1\x03\r\n\x02"
                                "2\x03");
    const QString plan
        = writeFile(QStringLiteral("station.plan"),
                    QStringLiteral("# the line's plan\n"
                                   "status --expect ok\n"
                                   "expect answer-time --p95 %1ms --max 5s\n"
                                   "raw 05 --expect 0x11\n"
                                   "send label.dwn --frame-timeout 2 --time-limit 60s\n")
                        .arg(p95Ms)
                        .toUtf8());
    m_sim->setStatus(status);
    m_sim->setReplyDelayMs(delayMs);
    // The folder and all the reports in it are deleted when this object goes, so they must be read
    // before the function ends.
    QTemporaryDir reports;
    const Result result = run({"--reports", reports.path(), "--station", "line 3/st4", "--unit",
                               "SN/0042", "--operator", "Anna K", "run", plan});
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));

    const QString folder = today(reports.path(), QStringLiteral("line 3/st4"));
    // The blank and the slash in the station's id each became an underscore, so the station is one
    // folder, not two, with the ISO date as the folder below it.
    QVERIFY2(folder.endsWith(QStringLiteral("/line_3_st4/")
                             + QDate::currentDate().toString(Qt::ISODate)),
             qPrintable(folder));
    const QStringList xml = filesIn(folder, QStringLiteral("SN_0042-*.xml"));
    QCOMPARE(xml.size(), 1);
    // junitProblems returns text describing what is wrong, so an empty string means that the file
    // is well formed.
    QCOMPARE(junitProblems(xml.front()), QString());
    const QJsonArray suites = readJunitFiles(xml);
    QCOMPARE(suites.size(), 1);
    const QJsonObject suite = suites.at(0).toObject();
    QCOMPARE(suite.value(QStringLiteral("name")).toString(), QStringLiteral("SN/0042"));
    // At most one failure: the steps after the failing one count as skipped.
    QCOMPARE(suite.value(QStringLiteral("failures")).toInt(), failedLine > 0 ? 1 : 0);
    checkTested(suite.value(QStringLiteral("properties")).toObject(), m_sim->devicePath(), plan,
                format);
    const QJsonArray cases = suite.value(QStringLiteral("cases")).toArray();
    checkCases(cases, failedLine, reason);
    checkMeasurements(cases, failedLine, p95Ms);
    checkBeside(xml.front(), failedLine);
}

void TestCliStation::limitsFailTheirStep_data()
{
    QTest::addColumn<QString>("step");
    // When false, the simulator leaves the frames of a label unanswered, which brings on the
    // frame's own time-out.
    QTest::addColumn<bool>("framesAnswered");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    // Written as name=value. An empty string means that the row has no such property to check.
    QTest::addColumn<QString>("measurement"); // its value, as the report gives it
    QTest::newRow("another answer")
        << "raw 05 --expect 0x04" << true << 6 << "05 sent; the printer answers 0x11 Ok, not 0x04"
        << "answer=0x11";
    // The step waits for 1 s, fifty times its limit of 20 ms, so it is over the limit on a machine
    // of any speed.
    QTest::newRow("a step past its time")
        << "wait 1 --time-limit 20ms" << true << 9 << "more than its time limit of 20 ms"
        << "";
    QTest::newRow("a frame's own time-out")
        << "send label.dwn --frame-timeout 1" << false << 4 << "frame 1 unanswered after 1 s"
        << "";
}

void TestCliStation::limitsFailTheirStep()
{
    QFETCH(QString, step);
    QFETCH(bool, framesAnswered);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(QString, measurement);
    // Only the row with the send step uses this label, but it is written for each row to keep the
    // test body the same.
    file("\x02"
         "1\x03");
    // The step is the plan's only line, so its case is the first in the report.
    const QString plan = writeFile(QStringLiteral("limit.plan"), step.toUtf8() + '\n');
    m_sim->setAnswerFrames(framesAnswered);
    QTemporaryDir reports;
    const Result result
        = run({"--reports", reports.path(), "--station", "st", "--unit", "SN-9", "run", plan});
    QCOMPARE(result.exitCode, exitCode);
    const QJsonArray suites = readJunitFiles(
        filesIn(today(reports.path(), QStringLiteral("st")), QStringLiteral("*.xml")));
    const QJsonObject testCase = suites.at(0)["cases"].toArray().at(0).toObject();
    QCOMPARE(testCase["outcome"].toString(), QStringLiteral("failure"));
    QVERIFY2(testCase["message"].toString().contains(reason),
             qPrintable(testCase["message"].toString()));
    const QJsonObject properties = testCase["properties"].toObject();
    if (!measurement.isEmpty()) {
        // For "answer=0x11" the name is "answer" and the value 0x11. The verdict then stands in
        // the property "answer outcome".
        const QString name = measurement.section(u'=', 0, 0);
        QCOMPARE(properties[name].toString(), measurement.section(u'=', 1));
        QCOMPARE(properties[name + QStringLiteral(" outcome")].toString(),
                 QStringLiteral("failed"));
    }
    if (step.contains(QStringLiteral("--time-limit"))) {
        // The wait is given in seconds and the measurement in milliseconds, so a wait of 1 must
        // measure at least 1000.
        QVERIFY(properties[QStringLiteral("time")].toString().toInt() >= 1000);
        QCOMPARE(properties[QStringLiteral("time high")].toString(), QStringLiteral("20"));
        QCOMPARE(properties[QStringLiteral("time outcome")].toString(), QStringLiteral("failed"));
    }
}

// Two units whose ids make the same name, and names already taken, get names of their own.
void TestCliStation::reportsAreNeverOverwritten()
{
    const QString plan = writeFile(QStringLiteral("short.plan"), "status\n");
    QTemporaryDir reports;
    const QString folder = today(reports.path(), QStringLiteral("st"));
    QVERIFY(QDir().mkpath(folder));
    // Whatever second the runs start in, its first name is taken.
    const QDateTime now = QDateTime::currentDateTime();
    // Makes one file for each of the next 120 seconds, named like A_B-081530.xml. The three runs
    // below have to start within those two minutes to meet a taken name.
    for (int s = 0; s < 120; ++s) {
        QFile taken(QDir(folder).filePath(
            QStringLiteral("A_B-%1.xml").arg(now.addSecs(s).toString(QStringLiteral("HHmmss")))));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("someone else's");
    }
    // All three ids give the safe name A_B, and the first comes back at the end, so the runs
    // compete with each other as well as with the files made above.
    for (const char *unit : {"A/B", "A_B", "A/B"})
        QCOMPARE(run({"--quiet", "--reports", reports.path(), "--station", "st", "--unit", unit,
                      "run", plan})
                     .exitCode,
                 0);
    // The second hyphen picks out the names that had something added after the time. The files
    // made above have a single hyphen and do not match.
    const QStringList ours = filesIn(folder, QStringLiteral("A_B-*-*.xml"));
    QCOMPARE(ours.size(), 3);
    QStringList units;
    for (const auto &suite : readJunitFiles(ours))
        units.append(suite.toObject().value(QStringLiteral("name")).toString());
    // Sorting makes the order of the runs irrelevant. A slash sorts before an underscore, so the
    // two A/B come first.
    units.sort();
    QCOMPARE(units, (QStringList{"A/B", "A/B", "A_B"}));
    // The six question marks match the HHmmss of the files made above, whose contents must still
    // be what was written there.
    for (const QString &path : filesIn(folder, QStringLiteral("A_B-??????.xml"))) {
        QFile taken(path);
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("someone else's"));
    }
}

// Two printers tested at once under one id, each on a thread of its own, take names of their own.
void TestCliStation::portsAtOnceReportTheirOwnUnits()
{
    SimLabeller second;
    // Out of labels, so that this port fails while the other passes. The differing outcomes show
    // whether a report got mixed up with the other unit's.
    second.setStatus(0x19);
    const QString plan = writeFile(QStringLiteral("short.plan"), "status --expect ok\n");
    QTemporaryDir reports;
    const Result result = run({"--quiet", "--reports", reports.path(), "--station", "st", "--port",
                               m_sim->devicePath(), "--port", second.devicePath(), "--unit",
                               m_sim->devicePath() + QStringLiteral("=SN-1"), "--unit",
                               second.devicePath() + QStringLiteral("=SN-1"), "run", plan});
    // One failed unit decides the exit code of the whole run, although the other unit passed.
    QCOMPARE(result.exitCode, 6);
    const QStringList xml
        = filesIn(today(reports.path(), QStringLiteral("st")), QStringLiteral("SN-1-*.xml"));
    QCOMPARE(xml.size(), 2);
    // Id and file name do not tell the units apart here, so the device is the key. If both reports
    // named the same device, one of the lookups below would come back empty and fail.
    QHash<QString, QString> outcomeByDevice;
    for (const auto &suite : readJunitFiles(xml)) {
        const QJsonObject object = suite.toObject();
        outcomeByDevice.insert(object["properties"].toObject()["device"].toString(),
                               object["cases"].toArray().at(0).toObject()["outcome"].toString());
    }
    QCOMPARE(outcomeByDevice.value(m_sim->devicePath()), QStringLiteral("passed"));
    QCOMPARE(outcomeByDevice.value(second.devicePath()), QStringLiteral("failure"));
}

void TestCliStation::aThousandRunsGiveAThousandReports()
{
    const QString plan = writeFile(QStringLiteral("short.plan"), "status --expect ok\n");
    QTemporaryDir reports;
    // One call of the program makes all the runs. Those that start in the same second still need
    // names that differ.
    const Result result = run({"--quiet", "--reports", reports.path(), "--station", "soak",
                               "--unit", "SN-1", "--repeat", "1000", "run", plan});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    // A run may pass midnight: every day's folder counts.
    QStringList xml;
    // The summary and the record of each run, two files for each report, hence 2000.
    QStringList others;
    QDir station(QDir(reports.path()).filePath(QStringLiteral("soak")));
    for (const QString &day : station.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        xml += filesIn(station.filePath(day), QStringLiteral("*.xml"));
        others += filesIn(station.filePath(day), QStringLiteral("*.json"));
        others += filesIn(station.filePath(day), QStringLiteral("*.log"));
    }
    QCOMPARE(xml.size(), 1000);
    QCOMPARE(others.size(), 2000);
    const QJsonArray suites = readJunitFiles(xml);
    QCOMPARE(suites.size(), 1000);
    for (const auto &suite : suites) {
        const QJsonArray cases = suite.toObject().value(QStringLiteral("cases")).toArray();
        // Each report holds its own run's single step; cases must not pile up from one repeat to
        // the next.
        QCOMPARE(cases.size(), 1);
        QCOMPARE(cases.at(0).toObject().value(QStringLiteral("outcome")).toString(),
                 QStringLiteral("passed"));
    }
}

void TestCliStation::nothingIsSentBeforeTheReportsFolderIsWritable_data()
{
    // The path is relative to the reports folder, and an empty one means that folder itself.
    QTest::addColumn<QString>("inTheWay"); // a file where a folder would be
    QTest::newRow("the folder is a file") << "";
    QTest::newRow("the station's folder is a file") << "st";
    QTest::newRow("today's folder is a file") << "st/" + QDate::currentDate().toString(Qt::ISODate);
}

void TestCliStation::nothingIsSentBeforeTheReportsFolderIsWritable()
{
    QFETCH(QString, inTheWay);
    // The plan would query the printer and print if it got going, so any early start would show in
    // the simulator's messages.
    const QString plan = writeFile(QStringLiteral("short.plan"), "status\nprint\n");
    QTemporaryDir reports;
    // The temporary folder exists already, so the reports folder is a name below it that a file
    // can still take.
    const QString root = QDir(reports.path()).filePath(QStringLiteral("reports"));
    const QString blocked = inTheWay.isEmpty() ? root : QDir(root).filePath(inTheWay);
    // Makes only the folders above the blocked name. For today's folder that is reports/st, and
    // the date itself is left free for the file.
    QVERIFY(QDir().mkpath(QFileInfo(blocked).path()));
    QFile file(blocked);
    // A file where a folder is needed stops root too, which taking away write permission would
    // not.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const Result result
        = run({"--reports", root, "--station", "st", "--unit", "SN-1", "run", plan});
    QCOMPARE(result.exitCode, 7);
    QVERIFY2(result.err.contains(QStringLiteral("cannot write the reports in")),
             qPrintable(result.err));
    // Not even a status query went out: the folder is tried before the first byte is sent.
    QCOMPARE(m_sim->messages().size(), 0);
}

void TestCliStation::theSettingsNameTheFolderAndTheStation()
{
    QTemporaryDir reports;
    const QString settings = writeFile(
        QStringLiteral("station.ini"),
        QStringLiteral("[Reports]\nFolder=%1\nStation=line-3\n").arg(reports.path()).toUtf8());
    // A single command leaves a report just as a plan does, and neither --reports nor --station is
    // given here.
    QCOMPARE(run({"--quiet", "--settings", settings, "--unit", "SN-1", "status"}).exitCode, 0);
    QCOMPARE(filesIn(today(reports.path(), QStringLiteral("line-3")), QStringLiteral("SN-1-*.xml"))
                 .size(),
             1);
    // The command line says last.
    QCOMPARE(
        run({"--quiet", "--settings", settings, "--station", "spare", "--unit", "SN-1", "status"})
            .exitCode,
        0);
    // Only the station is overridden. The folder still comes from the settings, so the report lies
    // under the same root as the first one.
    QCOMPARE(filesIn(today(reports.path(), QStringLiteral("spare")), QStringLiteral("SN-1-*.xml"))
                 .size(),
             1);
}

QTEST_GUILESS_MAIN(TestCliStation)
#include "tst_cli_station.moc"
