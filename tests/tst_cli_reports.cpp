#include "printer/Protocol.h"
#include "record/Record.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// What a run leaves for others to read: the log, the JSON lines, the JUnit report, and a run
// that cannot write them.
class TestCliReports : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void logAndJsonCarryEveryMessage();
    void answerTimesAreReported_data();
    void answerTimesAreReported();
    void unwritableLogOrReportFailsTheRun_data();
    void unwritableLogOrReportFailsTheRun();
    void fileOnAFullDiskLeavesTheEarlierOne_data();
    void fileOnAFullDiskLeavesTheEarlierOne();
    void fileSizeLimitFailsTheLogAndIsSaid_data();
    void fileSizeLimitFailsTheLogAndIsSaid();
    void outputIntoANodeGoesIntoIt_data();
    void outputIntoANodeGoesIntoIt();
    void portsWhoseNamesDifferInASlashKeepLogsApart();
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

void TestCliReports::answerTimesAreReported_data()
{
    QTest::addColumn<int>("delayMs");

    QTest::newRow("a quick printer") << 40;
    // Each answer comes after the next request has gone: it is still its own request's.
    QTest::newRow("a printer slower than the poll") << 600;
}

// A printer that takes its time to answer: the watch says so with its status; the summary and
// the report give the median, the 95th percentile and the maximum. The printer answers every
// request in order, so the log pairs the first answer with the first request, and so on: an
// answer taken for another request's would be a poll interval off.
void TestCliReports::answerTimesAreReported()
{
    QFETCH(int, delayMs);
    m_sim->setReplyDelayMs(delayMs);
    // Never sooner than the printer takes; how much later depends on the machine, and the
    // pairing in the log is what tells an answer taken for another request's.
    const auto inRange = [delayMs](double ms) {
        return ms >= delayMs - 2;
    };
    const Result said = run({"watch", "--seconds", "1"});
    QCOMPARE(said.exitCode, 0);
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral(R"(Ok \(answered in (\d+\.\d) ms\))")).match(said.out);
    QVERIFY2(match.hasMatch() && inRange(match.captured(1).toDouble()), qPrintable(said.out));
    // The last request's answer is still on its way: the next run starts on a quiet line.
    QVERIFY(QTest::qWaitFor([this] { return m_sim->repliesOwed() == 0; }));
    m_sim->discardQueued();

    const QString report = m_dir.filePath(QStringLiteral("times.xml"));
    const QString log = m_dir.filePath(QStringLiteral("times.log"));
    QFile::remove(log); // a log is appended to: this row's alone
    const Result result
        = run({"--json", "--report", report, "--log", log, "watch", "--seconds", "3"});
    QCOMPARE(result.exitCode, 0);
    QFile lines(log);
    QVERIFY(lines.open(QIODevice::ReadOnly));
    QStringList requests;
    QStringList paired; // what each answer answered, in the order they came
    for (const QByteArray &line : lines.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        if (fields.size() < 5)
            continue;
        if (fields.at(3) == u"send" && fields.at(4).startsWith(u"kind=status"))
            requests.append(fields.at(2));
        else if (fields.at(3) == u"recv")
            paired.append(fields.at(4).section(u' ', 0, 0).section(u'=', 1));
    }
    QVERIFY(paired.size() >= 4);
    QCOMPARE(paired, requests.mid(0, paired.size()));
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
    QTest::addColumn<QStringList>("arguments"); // SIM: the simulator's device
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("inTheWay"); // a folder made where a file would go, or none

    // The system's reason, as the README promises it.
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QVERIFY2(sourceFile(QStringLiteral("README.md")).contains(u'"' + noSpace + u'"'),
             qPrintable(noSpace));
    const QString full = QStringLiteral("cannot write the log /dev/full: ") + noSpace;
    QTest::newRow("log on a full disk")
        << QStringList{"--log", "/dev/full", "status"} << full << QString();
    QTest::newRow("log in a missing folder")
        << QStringList{"--log", "DIR/no/such/x.log", "status"}
        << "cannot write the log DIR/no/such/x.log: " << QString();
    QTest::newRow("log of a plan in a missing folder")
        << QStringList{"--log", "DIR/no/such/x.log", "run", "PLAN"}
        << "cannot write the log DIR/no/such/x.log: " << QString();
    QTest::newRow("report in a missing folder")
        << QStringList{"--report", "DIR/no/such/r.xml", "status"}
        << "cannot write the report DIR/no/such/r.xml: " << QString();
    QTest::newRow("report of a plan in a missing folder")
        << QStringList{"--report", "DIR/no/such/r.xml", "run", "PLAN"}
        << "cannot write the report DIR/no/such/r.xml: " << QString();
    // The printer's port would go first; the other port's log is found unwritable all the same.
    QTest::newRow("log of the second of two ports")
        << QStringList{"--port", "SIM", "--port", "/no/such/tty", "--log", "DIR/run.log", "status"}
        << "cannot write the log DIR/run-no_such_tty.log: "
        << "DIR/run-no_such_tty.log";
}

// Before the first byte goes to a printer: a run that would print labels and then lose its
// record prints none.
void TestCliReports::unwritableLogOrReportFailsTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, inTheWay);
    arguments.replaceInStrings(QStringLiteral("DIR"), m_dir.path());
    arguments.replaceInStrings(QStringLiteral("SIM"), m_sim->devicePath());
    error.replace(QStringLiteral("DIR"), m_dir.path());
    if (!inTheWay.isEmpty())
        QVERIFY(QDir().mkpath(inTheWay.replace(QStringLiteral("DIR"), m_dir.path())));
    arguments.replaceInStrings(QStringLiteral("PLAN"),
                               writeFile(QStringLiteral("two.plan"), "status\nspeed 60\n"));
    const QString report = m_dir.filePath(QStringLiteral("unwritable.xml"));
    QFile::remove(report);
    if (!arguments.contains(QStringLiteral("--report")))
        arguments = QStringList{"--report", report} + arguments;
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, 7);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QCOMPARE(result.err.count(error), 1);
    QCOMPARE(m_sim->messages().size(), 0);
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
        // The limit's signal as a shell leaves it: the programs take it as a failed write.
        process.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_DFL);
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

void TestCliReports::fileSizeLimitFailsTheLogAndIsSaid_data()
{
    QTest::addColumn<bool>("signalIgnored"); // SIGXFSZ, by whoever starts labeller-cli

    QTest::newRow("the limit's signal at its default") << false;
    QTest::newRow("the limit's signal ignored, as a full disk fails a write") << true;
}

// The log passes a file-size limit (ulimit -f) in the middle of a write: the run goes on to its
// end and fails with exit 7 and the system's reason, the word the README promises, and the log
// ends on its last whole line.
void TestCliReports::fileSizeLimitFailsTheLogAndIsSaid()
{
    QFETCH(bool, signalIgnored);
    constexpr qint64 kLimit = 1024; // past the header, short of the plan's traffic
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    QVERIFY2(sourceFile(QStringLiteral("README.md")).contains(u'"' + reason + u'"'),
             qPrintable(reason));
    const QString log = m_dir.filePath(QStringLiteral("limited.log"));
    QFile::remove(log);
    const QString plan
        = writeFile(QStringLiteral("limited.plan"), "status\nspeed 60\nskip 250\nstatus\n");
    const Result result = run({"--json", "--log", log, "run", plan}, {}, [&](QProcess &process) {
        process.setChildProcessModifier([signalIgnored] {
            std::signal(SIGXFSZ, signalIgnored ? SIG_IGN : SIG_DFL);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(kLimit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    });
    QCOMPARE(result.exitCode, 7);
    const QString said = QStringLiteral("cannot write the log %1: %2").arg(log, reason);
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    const QList<QJsonObject> events = jsonEvents(result.out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.back().value(QStringLiteral("exit")).toInt(), 7);
    QVERIFY2(events.back().value(QStringLiteral("reason")).toString().contains(said),
             qPrintable(result.out));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.size() <= kLimit);
    QVERIFY(written.endsWith('\n'));
    QString error;
    QString cut;
    QVERIFY2(record::read(
                 log, [](const record::Entry &) {}, &error, &cut),
             qPrintable(error));
    QCOMPARE(cut, QString()); // stopped at a whole line
}

void TestCliReports::outputIntoANodeGoesIntoIt_data()
{
    QTest::addColumn<QStringList>("arguments"); // NODE: the node written to
    QTest::addColumn<QString>("node"); // "fifo", "null" (a copy of /dev/null), or a path
    QTest::addColumn<QByteArray>("begins"); // what is written there, the way it begins

    QTest::newRow("report into a FIFO")
        << QStringList{"--report", "NODE", "status"} << "fifo" << QByteArray("<?xml");
    QTest::newRow("report into /dev/null")
        << QStringList{"--report", "NODE", "status"} << "null" << QByteArray();
    QTest::newRow("report to /dev/stdout")
        << QStringList{"--report", "NODE", "status"} << "/dev/stdout" << QByteArray("Ok\n<?xml");
    QTest::newRow("timeline into a FIFO")
        << QStringList{"timeline", "LOG", "-o", "NODE"} << "fifo" << QByteArray("<?xml");
    QTest::newRow("log into a FIFO")
        << QStringList{"--log", "NODE", "status"} << "fifo" << QByteArray("# labeller-record 1");
}

// A device, a FIFO or standard output named as a run's output is written into, as a shell's
// redirection would write into it: never replaced by a file of the same name, which would turn
// /dev/null into a file for every other program and leave the FIFO's reader waiting for ever.
void TestCliReports::outputIntoANodeGoesIntoIt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, node);
    QFETCH(QByteArray, begins);
    const QString log = m_dir.filePath(QStringLiteral("node.log"));
    QFile::remove(log);
    QCOMPARE(run({"--log", log, "status"}).exitCode, 0);
    QTemporaryDir folder;
    // The timeline takes a picture's name.
    const QString path = node.startsWith(u'/') ? node : folder.filePath(QStringLiteral("node.svg"));
    const QByteArray name = QFile::encodeName(path);
    QByteArray read;
    std::unique_ptr<QSocketNotifier> reader;
    int fifo = -1;
    if (node == u"fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        // Open before the run, so that the run finds a reader; read as it comes.
        fifo = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fifo >= 0);
        reader = std::make_unique<QSocketNotifier>(fifo, QSocketNotifier::Read);
        connect(reader.get(), &QSocketNotifier::activated, this, [&] {
            char buffer[4096];
            const ssize_t n = ::read(fifo, buffer, sizeof buffer);
            if (n > 0)
                read.append(buffer, n);
        });
    } else if (node == u"null" && ::mknod(name.constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        QSKIP("no device node can be made here (it takes root)");
    }
    struct stat before
    {
    };
    QCOMPARE(::stat(name.constData(), &before), 0);
    arguments.replaceInStrings(QStringLiteral("NODE"), path);
    arguments.replaceInStrings(QStringLiteral("LOG"), log);
    const Result result = run(arguments);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    struct stat after
    {
    };
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    if (node == u"fifo") {
        // What is still on its way.
        char buffer[4096];
        for (ssize_t n = 0; (n = ::read(fifo, buffer, sizeof buffer)) > 0;)
            read.append(buffer, n);
        reader.reset();
        ::close(fifo);
    }
    if (node == u"/dev/stdout")
        read = result.out.toUtf8();
    QVERIFY2(read.startsWith(begins), read.left(200).constData());
    if (!begins.isEmpty())
        QVERIFY(read.size() > begins.size());
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             node.startsWith(u'/') ? QStringList{} : QStringList{QStringLiteral("node.svg")});
}

// /dev/pts/N and /dev/pts_N are two ports: each has a log of its own that tells only of it.
void TestCliReports::portsWhoseNamesDifferInASlashKeepLogsApart()
{
    QTemporaryDir folder;
    const QString printer = m_sim->devicePath();
    QString other = printer;
    other[other.lastIndexOf(u'/')] = u'_';
    QVERIFY(!QFile::exists(other));
    const Result result = run({"--port", printer, "--port", other, "--log",
                               folder.filePath(QStringLiteral("run.log")), "status"});
    QCOMPARE(result.exitCode, 3); // the other port is not there
    const QStringList logs = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(logs.size(), 2);
    // Neither path is a part of the other: a log that names one tells of that port.
    QStringList devices;
    for (const QString &name : logs) {
        QFile log(folder.filePath(name));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(printer) != text.contains(other), qPrintable(text));
        devices += text.contains(printer) ? printer : other;
    }
    QCOMPARE(QSet<QString>(devices.cbegin(), devices.cend()), (QSet<QString>{printer, other}));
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
