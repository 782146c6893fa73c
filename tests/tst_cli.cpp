#include "record/Record.h"
#include "cli/CommandTable.h"
#include "cli/StepReader.h"
#include "cli/LabellerCli.h"
#include "cli/Step.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "sim/SimLabeller.h"
#include "support/Wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

QList<QJsonObject> jsonEvents(const QString &out)
{
    QList<QJsonObject> events;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return events;
}

// A JUnit report as its readers see it: per suite the cases, each with its outcome.
struct JunitCase
{
    QString name;
    QString outcome; // "passed", "failure" or "skipped"
    QString message;
    QString out;
};
struct JunitSuite
{
    QString name;
    int failures = -1;
    int skipped = -1;
    QList<JunitCase> cases;
};

QList<JunitSuite> readJunit(const QByteArray &xml)
{
    QList<JunitSuite> suites;
    QXmlStreamReader reader(xml);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (!reader.isStartElement())
            continue;
        const auto attributes = reader.attributes();
        if (reader.name() == u"testsuite") {
            suites.append({attributes.value(QLatin1String("name")).toString(),
                           attributes.value(QLatin1String("failures")).toInt(),
                           attributes.value(QLatin1String("skipped")).toInt(),
                           {}});
        } else if (reader.name() == u"testcase") {
            suites.last().cases.append({attributes.value(QLatin1String("name")).toString(),
                                        QStringLiteral("passed"),
                                        {},
                                        {}});
        } else if (reader.name() == u"failure" || reader.name() == u"error"
                   || reader.name() == u"skipped") {
            suites.last().cases.last().outcome = reader.name().toString();
            suites.last().cases.last().message
                = attributes.value(QLatin1String("message")).toString();
        } else if (reader.name() == u"system-out") {
            suites.last().cases.last().out = reader.readElementText();
        }
    }
    return suites;
}

// xmllint's verdict on a report against the JUnit schema: empty when valid.
QString junitProblems(const QString &path)
{
    QProcess xmllint;
    xmllint.start(
        QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral("--schema"), QStringLiteral(JUNIT_XSD), path});
    if (!xmllint.waitForFinished(20'000))
        return QStringLiteral("xmllint did not run: ") + xmllint.errorString();
    return xmllint.exitCode() == 0 ? QString() : QString::fromUtf8(xmllint.readAllStandardError());
}

// Two records of the same steps, fact by fact: the messages other than status requests with
// their kinds and answers, in order; the statuses the printer reported, in order; the events
// that tell what happened; and each answer's time against the first record's answer to the
// same bytes at about the same moment, within max(1 ms, 10 %).
void compareRecords(const QString &first, const QString &second)
{
    struct Message
    {
        qint64 atNs = 0; // since the record's first message
        QByteArray bytes;
        record::Sent kind = record::Sent::StatusRequest;
        int attempt = 0;
        QByteArray answer;
        qint64 waitNs = -1;
    };
    struct Facts
    {
        QList<Message> messages;
        QStringList events;
    };
    const auto factsOf = [](const QString &path) {
        Facts facts;
        QHash<qint64, qsizetype> bySeq;
        std::optional<qint64> originNs;
        QString error;
        const bool read = record::read(
            path,
            [&](const record::Entry &entry) {
                using Happened = record::Happened;
                switch (entry.direction) {
                case record::Direction::ToPrinter:
                    originNs = originNs.value_or(entry.atNs);
                    bySeq.insert(entry.seq, facts.messages.size());
                    facts.messages.append({entry.atNs - *originNs,
                                           entry.bytes,
                                           entry.said.kind,
                                           entry.said.attempt,
                                           {},
                                           -1});
                    break;
                case record::Direction::FromPrinter:
                    for (qsizetype i = 0; i < entry.answered.size(); ++i) {
                        Message &answered = facts.messages[bySeq.value(entry.answered[i].seq)];
                        answered.answer = entry.bytes.mid(i, 1);
                        answered.waitNs = entry.answered[i].waitNs;
                    }
                    break;
                case record::Direction::Event:
                    if (entry.happened == Happened::Unanswered)
                        facts.events.append(QStringLiteral("unanswered %1 attempt %2")
                                                .arg(record::sentName(entry.said.kind))
                                                .arg(entry.said.attempt));
                    else if (entry.happened != Happened::Note
                             && entry.happened != Happened::RecordingStarted
                             && entry.happened != Happened::RecordingEnded)
                        facts.events.append(record::happenedName(entry.happened));
                    break;
                }
            },
            &error);
        if (!read)
            qFatal("%s", qPrintable(error));
        return facts;
    };
    const Facts a = factsOf(first);
    const Facts b = factsOf(second);
    QCOMPARE(b.events, a.events);
    const auto described = [](const Facts &facts, bool requests) {
        QStringList said;
        for (const Message &m : facts.messages) {
            const bool request = m.kind == record::Sent::StatusRequest;
            const QString line = request
                ? QStringLiteral("status %1").arg(QString::fromLatin1(m.answer.toHex()))
                : QStringLiteral("%1 %2 attempt %3 answered %4")
                      .arg(record::sentName(m.kind), QString::fromLatin1(m.bytes.toHex(' ')))
                      .arg(m.attempt)
                      .arg(QString::fromLatin1(m.answer.toHex()));
            // A request unanswered is not compared one by one: one written just before the
            // cable was pulled, a moment earlier or later in the other run, is the only
            // difference then; a silence is the "offline" among the events.
            if (request && m.answer.isEmpty())
                continue;
            if (request == requests && (!request || said.isEmpty() || said.back() != line))
                said.append(line);
        }
        return said;
    };
    QCOMPARE(described(b, false), described(a, false));
    QCOMPARE(described(b, true), described(a, true));
    for (const Message &m : b.messages) {
        if (m.waitNs < 0)
            continue;
        const Message *nearest = nullptr;
        for (const Message &n : a.messages)
            if (n.bytes == m.bytes && n.waitNs >= 0
                && (!nearest || qAbs(n.atNs - m.atNs) < qAbs(nearest->atNs - m.atNs)))
                nearest = &n;
        QVERIFY(nearest);
        const qint64 allowed = qMax<qint64>(1'000'000, nearest->waitNs / 10);
        QVERIFY2(qAbs(m.waitNs - nearest->waitNs) <= allowed,
                 qPrintable(QStringLiteral("%1 at +%2 s answered in %3 ms, recorded %4 ms")
                                .arg(QString::fromLatin1(m.bytes.toHex(' ')))
                                .arg(double(m.atNs) / 1e9)
                                .arg(double(m.waitNs) / 1e6)
                                .arg(double(nearest->waitNs) / 1e6)));
    }
}

} // namespace

// labeller-cli as a shell runs it, against the simulated labeller of this process.
class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandsPutTheirBytesOnTheWire_data();
    void commandsPutTheirBytesOnTheWire();
    void exitCodeTellsTheKindOfFailure_data();
    void exitCodeTellsTheKindOfFailure();
    void sendRetriesAsToldThenGivesUp();
    void ctrlCDuringSendEndsCleanly();
    void checkReportsFramesAndProblems_data();
    void checkReportsFramesAndProblems();
    void logAndJsonCarryEveryMessage();
    void watchKeepsWatchingAcrossAPulledCable();
    void answerTimesAreReported();
    void timelineDrawsARecordedLog();
    void timelineTakesTheGlobalOptionsAnywhere_data();
    void timelineTakesTheGlobalOptionsAnywhere();
    void rawBytesGoAsTypedAndTheirAnswerIsPaired();
    void rawTypingMistakeSendsNothing_data();
    void rawTypingMistakeSendsNothing();
    void replayedPrinterGivesTheSameOutcomes();
    void pipedProgressSaysEachTenthWithItsCount_data();
    void pipedProgressSaysEachTenthWithItsCount();
    void answersAreTheirOwn_data();
    void answersAreTheirOwn();
    void planLinesAreReadOrRefused_data();
    void planLinesAreReadOrRefused();
    void planWithABadLineSendsNothing_data();
    void planWithABadLineSendsNothing();
    void unwritableLogOrReportFailsTheRun_data();
    void unwritableLogOrReportFailsTheRun();
    void fileOnAFullDiskLeavesTheEarlierOne_data();
    void fileOnAFullDiskLeavesTheEarlierOne();
    void interruptEndsEveryStep_data();
    void interruptEndsEveryStep();
    void reportNamesTheUnitAndEachPass();
    void portThatDoesNotOpenIsAnErrorInTheReport();
    void documentedSimulatorServesTheCli();
    void simulatorRemovesItsLinkHoweverItEnds_data();
    void simulatorRemovesItsLinkHoweverItEnds();
    void manualPageListsEveryCommand();
    void manualPageHasTheOptionsAndExitCodesOfHelp();
    void documentedExamplesRun_data();
    void documentedExamplesRun();
    void planRunsOnEveryPortAtOnce();
    void jsonEndsEveryRun_data();
    void jsonEndsEveryRun();
    void terminalProgressSaysWhatItWaitsFor();
    void terminalEndsOnTheSummary_data();
    void terminalEndsOnTheSummary();
    void stepsAfterADownloadGetTheirOwnAnswers_data();
    void stepsAfterADownloadGetTheirOwnAnswers();
    void retriesAreCountedPerFrame();
    void unansweredCommandLeavesThePollItsAnswer();

private:
    // Runs the command line against m_sim (--port is its device); before() runs before the
    // process starts, started() once it is up.
    Result run(QStringList arguments, const std::function<void(QProcess &)> &started = {},
               const std::function<void(QProcess &)> &before = {});
    // As run(), with standard error on a terminal (err holds what the terminal got).
    Result runOnTerminal(const QStringList &arguments,
                         const std::function<void(QProcess &)> &started = {});
    QString file(const QByteArray &content);
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir m_dir;
    std::unique_ptr<SimLabeller> m_sim;

private Q_SLOTS:
    void init() { m_sim = std::make_unique<SimLabeller>(); }
    void cleanup() { m_sim.reset(); }
};

Result TestCli::run(QStringList arguments, const std::function<void(QProcess &)> &started,
                    const std::function<void(QProcess &)> &before)
{
    // A drawing of a log needs no printer.
    const bool drawing = arguments.contains(QStringLiteral("timeline"));
    if (!drawing && !arguments.contains(QStringLiteral("--port")))
        arguments = QStringList{QStringLiteral("--port"), m_sim->devicePath()} + arguments;
    if (!drawing && !arguments.contains(QStringLiteral("--settings"))) {
        const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
        QFile(settings).open(QIODevice::WriteOnly | QIODevice::Append);
        arguments = QStringList{QStringLiteral("--settings"), settings} + arguments;
    }
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    if (before)
        before(process);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
                  arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (started)
        started(process);
    // The simulator answers from this event loop while the command runs.
    if (!finished.wait(20'000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

Result TestCli::runOnTerminal(const QStringList &arguments,
                              const std::function<void(QProcess &)> &started)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        qFatal("no pseudo-terminal for the test");
    QByteArray screen;
    // Read as it comes: a full terminal would hold the program up.
    QSocketNotifier reader(master, QSocketNotifier::Read);
    connect(&reader, &QSocketNotifier::activated, this, [&] {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            screen.append(buffer, n);
    });
    Result result = run(arguments, started, [slave](QProcess &process) {
        process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    });
    ::close(slave);
    // What is still on its way from the terminal.
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        screen.append(buffer, n);
    }
    ::close(master);
    result.err = QString::fromUtf8(screen);
    return result;
}

QString TestCli::file(const QByteArray &content)
{
    return writeFormatFile(m_dir, content);
}

QString TestCli::writeFile(const QString &name, const QByteArray &content)
{
    QFile out(m_dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(out.fileName()));
    return out.fileName();
}

void TestCli::commandsPutTheirBytesOnTheWire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("frames");
    QTest::addColumn<QString>("out");

    QTest::newRow("status") << QStringList{"status"} << 0x1C << QByteArrayList{} << "Label Ready\n";
    QTest::newRow("speed 60") << QStringList{"speed", "60"} << 0x11
                              << QByteArrayList{"\002\017S60\003"}
                              << "speed 60 sent; the printer says Ok\n";
    QTest::newRow("skip trimmed") << QStringList{"skip", "  300 "} << 0x11
                                  << QByteArrayList{"\002\017D300\003"}
                                  << "skip distance 300 sent; the printer says Ok\n";
    QTest::newRow("send") << QStringList{"send", "FILE"} << 0x11
                          << QByteArrayList{"\002AB\003", "\002C\r\nD\003"}
                          << "2 of 2 frames answered in";
}

void TestCli::commandsPutTheirBytesOnTheWire()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArrayList, frames);
    QFETCH(QString, out);
    m_sim->setStatus(quint8(status));
    arguments.replaceInStrings(QStringLiteral("FILE"), file("x\r\n\002AB\003\r\n\002C\r\nD\003"));
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(out.isEmpty() ? result.out.isEmpty() : result.out.contains(out),
             qPrintable(result.out));
    // What the command wrote last may still wait in the pseudo-terminal for the simulator.
    QTRY_COMPARE(m_sim->frameBytesReceived(), frames);
}

void TestCli::exitCodeTellsTheKindOfFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content"); // of FILE
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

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
}

void TestCli::exitCodeTellsTheKindOfFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    m_sim->setSilent(silent);
    arguments.replaceInStrings(QStringLiteral("FILE"), file(content));
    arguments.replaceInStrings(QStringLiteral("MISSING"), m_dir.filePath(QStringLiteral("no.dwn")));
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    // One clear line, after the one that names the device opened.
    QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.endsWith(u" baud"); });
    QCOMPARE(lines.size(), 1);
    QVERIFY(m_sim->framesReceived().isEmpty());
}

void TestCli::answersAreTheirOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::function<void(SimLabeller &)>>("setUp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output and error

    // An earlier run's speed frame was answered after that run had gone: the byte still waits
    // in the port.
    QTest::newRow("status after an earlier run's answer")
        << QStringList{"status"} << std::function([](SimLabeller &sim) {
               sim.setStatus(0x04);
               sim.send("\x07");
           })
        << 0 << "Ok\n";
    QTest::newRow("status --expect another")
        << QStringList{"status", "--expect", "ok"}
        << std::function([](SimLabeller &sim) { sim.setStatus(0x19); }) << 6
        << "expected ok, the printer says Out of Labels";
    QTest::newRow("status --expect in hex")
        << QStringList{"status", "--expect", "0x1c"}
        << std::function([](SimLabeller &sim) { sim.setStatus(0x1C); }) << 0 << "Label Ready";
    // The printer answers the status request but takes no frame: the command is unconfirmed.
    QTest::newRow("skip to a printer that answers only ENQ")
        << QStringList{"skip", "250"} << std::function([](SimLabeller &sim) {
               sim.setScript([&sim](const QByteArray &m) {
                   if (m.startsWith(printer::kStx))
                       sim.setSilent(true);
                   return QList<SimLabeller::Answer>{{"\x11", 0}};
               });
           })
        << 4 << "did not answer the status request after it";
    QTest::newRow("print against Out of Labels")
        << QStringList{"print", "--count", "3", "--timeout", "1"}
        << std::function([](SimLabeller &sim) { sim.setStatus(0x19); }) << 4
        << "no \"Ok\" for 1 s after 0 of 3 labels (the printer says Out of Labels)";
    QTest::newRow("print three") << QStringList{"print", "--count", "3"}
                                 << std::function([](SimLabeller &sim) { sim.setStatus(0x04); })
                                 << 0 << "3 labels sent; the printer says Ok";
    // Lost while the printer is waited for to report itself empty.
    QTest::newRow("port lost in the empty wait")
        << QStringList{"send", "FILE"} << std::function([](SimLabeller &sim) {
               sim.setStatus(0x1C);
               QTimer::singleShot(700, &sim, [&sim] { sim.hangUp(); });
           })
        << 3 << "is no longer there";
}

void TestCli::answersAreTheirOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::function<void(SimLabeller &)>, setUp);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    arguments.replaceInStrings(QStringLiteral("FILE"), file("\0021\003"));
    setUp(*m_sim);
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((result.out + result.err).contains(said), qPrintable(result.out + result.err));
}

void TestCli::sendRetriesAsToldThenGivesUp()
{
    m_sim->setAnswerFrames(false);
    const Result result = run({"send", file("\0021\003\0022\003"), "--retries", "2"});
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(m_sim->framesReceived().size(), 3); // the first try and two retries
    QCOMPARE(result.err.count(QStringLiteral("no answer to frame 1")), 3);
}

void TestCli::ctrlCDuringSendEndsCleanly()
{
    m_sim->setReplyDelayMs(100);
    QByteArray frames;
    for (int i = 0; i < 50; ++i)
        frames += "\002frame\003";
    const QString path = file(frames);
    const Result result = run({"send", path}, [this](QProcess &process) {
        QVERIFY(QTest::qWaitFor([this] { return m_sim->framesReceived().size() >= 2; }));
        ::kill(pid_t(process.processId()), SIGINT);
    });
    QCOMPARE(result.exitCode, 130);
    QVERIFY2(result.err.contains(QStringLiteral("interrupted")), qPrintable(result.err));
    QVERIFY(m_sim->framesReceived().size() < 50);
    // The port was closed and its lock released: it can be used again at once.
    QCOMPARE(run({"status"}).exitCode, 0);
}

void TestCli::checkReportsFramesAndProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("report");

    QTest::newRow("good") << QByteArray("\0021\003\r\n\002234\003") << 0
                          << "2 frames, 8 bytes to send, the longest 5 bytes";
    QTest::newRow("ends inside a frame") << QByteArray("\0021\003\00223\032\0024\003") << 0
                                         << "warning: the file ends inside frame 2";
    QTest::newRow("no frame") << QByteArray("text only\r\n") << 5 << "no frame (no STX)";
    QTest::newRow("frame too long")
        << QByteArray("\002" + QByteArray(4096, 'x') + "\003") << 5 << "longer than the 4096 bytes";
}

void TestCli::checkReportsFramesAndProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QString, report);
    const Result result = run({"check", file(content)});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((result.out + result.err).contains(report), qPrintable(result.out + result.err));
    QVERIFY(m_sim->messages().isEmpty()); // nothing sent, the port not even opened
}

void TestCli::logAndJsonCarryEveryMessage()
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
    QVERIFY2(record::read(
                 log, [&entries](const record::Entry &entry) { entries.append(entry); }, &error),
             qPrintable(error));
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
void TestCli::answerTimesAreReported()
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

// A station's log drawn after the fact, without a printer and without a word on standard error
// where the system gives no runtime folder (root under CI); a file that is not a log is refused
// with its line and what was expected, and nothing is drawn.
void TestCli::timelineDrawsARecordedLog()
{
    const QString log = m_dir.filePath(QStringLiteral("station.log"));
    const Result watched = run({"--log", log, "watch", "--seconds", "2"}, [this](QProcess &) {
        QVERIFY(QTest::qWaitFor([this] { return m_sim->countOf(kEnq) >= 2; }, 5000));
        m_sim->setStatus(0x1C);
    });
    QCOMPARE(watched.exitCode, 0);
    for (const QString &picture : {QStringLiteral("station.svg"), QStringLiteral("station.png")}) {
        const QString path = m_dir.filePath(picture);
        const Result drawn = run({"timeline", log, "-o", path}, {}, [](QProcess &process) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            process.setProcessEnvironment(environment);
        });
        QCOMPARE(drawn.exitCode, 0);
        QCOMPARE(drawn.err, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(256);
        QVERIFY2(picture.endsWith(u"svg") ? head.contains("<svg") : head.startsWith("\x89PNG"),
                 head.constData());
    }
    const QString notALog = file("# station 4\nstatus --expect ok\n");
    const QString picture = m_dir.filePath(QStringLiteral("plan.svg"));
    const Result refused = run({"timeline", notALog, "-o", picture});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(notALog + QStringLiteral(":1: expected a labeller record")),
             qPrintable(refused.err));
    QVERIFY(!QFile::exists(picture));
    // A record with nothing in it draws no empty picture of 1970.
    QFile whole(log);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QString empty = file(whole.readLine());
    const Result nothing = run({"timeline", empty, "-o", picture});
    QCOMPARE(nothing.exitCode, 2);
    QVERIFY2(nothing.err.contains(empty + QStringLiteral(": the record holds no entry to draw")),
             qPrintable(nothing.err));
    QVERIFY(!QFile::exists(picture));
    QCOMPARE(run({"timeline", log, "-o", m_dir.filePath(QStringLiteral("station.gif"))}).exitCode,
             2);
}

void TestCli::timelineTakesTheGlobalOptionsAnywhere_data()
{
    QTest::addColumn<QStringList>("arguments"); // LOG, FILE and INI stand for files of the test
    QTest::addColumn<QString>("error"); // empty: drawn, and nothing said

    QTest::newRow("the command first") << QStringList{"timeline", "LOG", "-o", "FILE"} << "";
    QTest::newRow("--quiet before")
        << QStringList{"--quiet", "timeline", "LOG", "-o", "FILE"} << "";
    QTest::newRow("--quiet after") << QStringList{"timeline", "LOG", "-o", "FILE", "--quiet"} << "";
    QTest::newRow("--settings before, --quiet between")
        << QStringList{"--settings", "INI", "timeline", "LOG", "--quiet", "-o", "FILE"} << "";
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
void TestCli::timelineTakesTheGlobalOptionsAnywhere()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString log = m_dir.filePath(QStringLiteral("anywhere.log"));
    if (!QFile::exists(log))
        QCOMPARE(run({"--log", log, "status"}).exitCode, 0);
    const QString picture = m_dir.filePath(QStringLiteral("anywhere.png"));
    QFile::remove(picture);
    const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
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

// Bytes of one's own: sent as typed, their answer paired with them in the log; a printer that
// says nothing is exit 4.
void TestCli::rawBytesGoAsTypedAndTheirAnswerIsPaired()
{
    const QString log = m_dir.filePath(QStringLiteral("raw.log"));
    const Result answered = run({"--log", log, "raw", R"(text:\x02\x0FS60\x03)"});
    QCOMPARE(answered.exitCode, 0);
    QVERIFY2(answered.out.contains(
                 QStringLiteral("02 0F 53 36 30 03 sent; the printer answers 0x11 Ok")),
             qPrintable(answered.out));
    QVERIFY(m_sim->countOf(QByteArray("\x02\x0FS60\x03")) == 1);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    QVERIFY2(written.contains(QStringLiteral("\tbytes of your own: set speed 60\n")),
             qPrintable(written));
    QVERIFY2(
        written.contains(QStringLiteral("\tanswer to bytes of your own: set speed 60: 0x11 Ok\n")),
        qPrintable(written));

    m_sim->setSilent(true);
    QCOMPARE(run({"raw", "41"}).exitCode, 4);
}

void TestCli::rawTypingMistakeSendsNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");

    QTest::newRow("a digit missing") << "02 0F 53 36 30 0"
                                     << R"(column 16 of the bytes: "0" is half a byte)";
    QTest::newRow("no hex digit") << "0G"
                                  << R"(column 2 of the bytes: "G" is no hex digit)";
    QTest::newRow("two spaces, then a digit missing")
        << "02  0F 5"
        << R"(column 8 of the bytes: "5" is half a byte)";
    QTest::newRow("an escape with a minus") << R"(text:\x-1)"
                                            << R"(column 6 of the bytes: \x takes two hex)";
    QTest::newRow("an escape with a blank") << R"(text:\x 5)"
                                            << R"(column 6 of the bytes: \x takes two hex)";
    QTest::newRow("escapes without text:") << R"(\x+5)"
                                           << R"(column 1 of the bytes: "\" is no hex digit)";
}

// A typing mistake sends nothing, neither typed on the command line nor in a plan, where the
// plan is refused when it is read; the refusal says where the mistake is.
void TestCli::rawTypingMistakeSendsNothing()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    const Result typedHere = run({"raw", typed});
    QCOMPARE(typedHere.exitCode, 2);
    QVERIFY2(typedHere.err.contains(error), qPrintable(typedHere.err));
    const QString plan
        = writeFile(QStringLiteral("raw.plan"), "status\nraw '" + typed.toUtf8() + "'\nstatus\n");
    const Result planned = run({"run", plan});
    QCOMPARE(planned.exitCode, 2);
    QVERIFY2(planned.err.contains(plan + QStringLiteral(":2: ") + error), qPrintable(planned.err));
    QVERIFY(m_sim->messages().isEmpty());
}

// A printer that misbehaved (late answers, a slow frame, a frame lost and sent again, out of
// labels, a silence, a pulled cable), recorded by --log, then played back by labeller-sim
// --replay: the same plan against the replay gives the same statuses, steps and outcomes, its
// failed last step too, and its record holds the same facts: the same messages, answers, kinds
// and events, each answer in about the time the printer took. A file that is not a record is
// refused before anything is served.
void TestCli::replayedPrinterGivesTheSameOutcomes()
{
    writeFile(QStringLiteral("ship.dwn"),
              QByteArray("\x02"
                         "AAAA\x03\r\n\x02"
                         "BBBB\x03\r\n"));
    const QString plan = writeFile(QStringLiteral("replay.plan"),
                                   "status\nspeed 60\nsend ship.dwn --retries 1\nprint\n"
                                   "watch --seconds 7 --reconnect\n"
                                   "status --expect 'out of labels'\n");
    const QString report = m_dir.filePath(QStringLiteral("outcomes.xml"));
    // What an operator would compare: the exit, each change of status, the port's losses, the
    // download's and the labels' ends, the summary, each step's outcome.
    const auto outcomes = [&](const QString &port, const QStringList &more) {
        const Result result
            = run(more + QStringList{"--port", port, "--json", "--report", report, "run", plan});
        QStringList said{QStringLiteral("exit %1").arg(result.exitCode)};
        for (const QJsonObject &event : jsonEvents(result.out)) {
            const QString name = event.value(QStringLiteral("event")).toString();
            if (name == u"status") {
                const QString text
                    = QStringLiteral("status ") + event.value(QStringLiteral("text")).toString();
                if (said.back() != text)
                    said.append(text);
            } else if (name == u"lost" || name == u"reconnected" || name == u"label") {
                said.append(name);
            } else if (name == u"finished") {
                said.append(QStringLiteral("download %1, %2 of %3")
                                .arg(event.value(QStringLiteral("end")).toString())
                                .arg(event.value(QStringLiteral("framesAnswered")).toInt())
                                .arg(event.value(QStringLiteral("framesSent")).toInt()));
            } else if (name == u"summary") {
                for (const char *key : {"passed", "failed", "labels", "framesAnswered"})
                    said.append(QStringLiteral("%1 %2")
                                    .arg(QLatin1String(key))
                                    .arg(event.value(QLatin1String(key)).toInt()));
            }
        }
        QFile xml(report);
        if (xml.open(QIODevice::ReadOnly))
            for (const JunitSuite &suite : readJunit(xml.readAll()))
                for (const JunitCase &step : suite.cases)
                    said.append(step.name + u' ' + step.outcome + u' ' + step.message);
        return said;
    };

    const QString link = m_dir.filePath(QStringLiteral("recorded"));
    m_sim->setLink(link);
    // Answers in 200 ms; frame B's first send is lost, its resend answered in 400 ms: times a
    // tenth of which is well above how late a loaded machine wakes a process.
    SimLabeller *sim = m_sim.get();
    int framesB = 0;
    m_sim->setScript([sim, &framesB](const QByteArray &message) -> QList<SimLabeller::Answer> {
        const QByteArray status(1, char(sim->status()));
        if (message
            == "\x02"
               "BBBB\x03")
            return ++framesB == 1 ? QList<SimLabeller::Answer>{}
                                  : QList<SimLabeller::Answer>{{status, 400}};
        if (message == "\x05" || message.startsWith('\x02'))
            return {{status, 200}};
        return {};
    });
    // From the label on: out of labels for a second, silent for 1.6 s, the cable out for 1.5 s.
    connect(m_sim.get(), &SimLabeller::messageReceived, this, [this](const QByteArray &bytes) {
        if (!bytes.startsWith("\x02\x1B"))
            return;
        SimLabeller *sim = m_sim.get();
        QTimer::singleShot(900, sim, [sim] { sim->setStatus(0x19); });
        QTimer::singleShot(1900, sim, [sim] {
            sim->setStatus(0x11);
            sim->setSilent(true);
        });
        QTimer::singleShot(3500, sim, [sim] { sim->setSilent(false); });
        QTimer::singleShot(4100, sim, [sim] { sim->hangUp(); });
        QTimer::singleShot(5600, sim, [sim] { sim->reopen(); });
    });
    const QString log = m_dir.filePath(QStringLiteral("field.log"));
    const QStringList recorded = outcomes(link, {QStringLiteral("--log"), log});
    // The misbehaviour happened, or there is nothing to compare.
    for (const QString &seen :
         {QStringLiteral("status Out of Labels"), QStringLiteral("status Printer offline"),
          QStringLiteral("lost"), QStringLiteral("reconnected"), QStringLiteral("exit 6")})
        QVERIFY2(recorded.contains(seen), qPrintable(recorded.join(u'\n')));

    const QString program
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim");
    const QString replayed = m_dir.filePath(QStringLiteral("replayed"));
    QProcess replay;
    replay.start(program, {QStringLiteral("--replay"), log, QStringLiteral("--link"), replayed});
    QVERIFY(replay.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return replay.canReadLine(); }, 5000));
    const QString again = m_dir.filePath(QStringLiteral("replayed.log"));
    QCOMPARE(outcomes(replayed, {QStringLiteral("--log"), again}), recorded);
    compareRecords(log, again);
    if (QTest::currentTestFailed()) {
        replay.kill();
        replay.waitForFinished(5000);
        return;
    }
    replay.write("quit\n");
    QVERIFY(replay.waitForFinished(5000));
    const QString said = QString::fromUtf8(replay.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("replay: the device goes"))
                 && said.contains(QStringLiteral("replay: the device is back")),
             qPrintable(said));

    QProcess refused;
    refused.start(program, {QStringLiteral("--replay"), plan, QStringLiteral("--link"), replayed});
    QVERIFY(refused.waitForFinished(5000));
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY2(refused.readAllStandardError().contains(
                 (plan + QStringLiteral(":1: expected a labeller record")).toUtf8()),
             "");
    QVERIFY(!QFileInfo::exists(replayed));
}

void TestCli::watchKeepsWatchingAcrossAPulledCable()
{
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    m_sim->setLink(link);
    int polls = 0;
    // Pulled once the poll runs; back once the CLI says it waits for it.
    connect(m_sim.get(), &SimLabeller::messageReceived, this, [&](const QByteArray &bytes) {
        if (bytes == kEnq && ++polls == 2)
            QTimer::singleShot(0, m_sim.get(), [this] { m_sim->hangUp(); });
    });
    const Result result
        = run({"--port", link, "watch", "--seconds", "6", "--reconnect"}, [&](QProcess &process) {
              connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
                  if (m_sim->isHungUp() && process.peek(1 << 16).contains("waiting for"))
                      m_sim->reopen();
              });
          });
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.err.contains(QStringLiteral("%1 is no longer there").arg(link)),
             qPrintable(result.err));
    QVERIFY2(result.out.contains(QStringLiteral("waiting for %1 to come back").arg(link)),
             qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("connected again to %1").arg(link)),
             qPrintable(result.out));
    // Each line says when, as the status lines do.
    static const QRegularExpression kTimed(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} \S)"));
    for (const QString &line : result.out.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(kTimed.match(line).hasMatch(), qPrintable(line));
    QVERIFY(polls > 2); // polled again after the return
}

void TestCli::pipedProgressSaysEachTenthWithItsCount_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("paced");

    // Hundreds of frames between two reports: several tenths in one.
    QTest::newRow("a quick printer") << 3000 << false;
    // Each frame takes its time on the line.
    QTest::newRow("a paced line") << 300 << true;
}

// Piped, a line a tenth of the file: each tenth once and in order, with the frames answered
// when the download reached it, however many tenths went by between two reports. The line
// breaks after the last frame are never sent, yet the download ends at 100 %.
void TestCli::pipedProgressSaysEachTenthWithItsCount()
{
    QFETCH(int, frames);
    QFETCH(bool, paced);
    m_sim->setPacing(paced);
    QByteArray content;
    QList<qint64> ends; // where each frame ends in the file
    for (int i = 0; i < frames; ++i) {
        // Frames of unequal length, so that tenths fall inside frames.
        content += "\002frame" + QByteArray(i % 7, 'x') + "\003";
        ends.append(content.size());
        content += "\r\n";
    }
    content += "\r\n\r\n";
    const auto line = [](int percent, qsizetype answered) {
        return QStringLiteral("%1 %  %2 frames answered").arg(percent).arg(answered);
    };
    QStringList expected{line(0, 0)};
    for (int tenth = 1; tenth < 10; ++tenth) {
        const auto reached = std::find_if(ends.cbegin(), ends.cend(), [&](qint64 end) {
            return end * 10 / content.size() >= tenth;
        });
        expected.append(line(tenth * 10, reached - ends.cbegin() + 1));
    }
    expected.append(line(100, frames));
    const QString path = file(content);
    const Result result = run({"send", path});
    QCOMPARE(result.exitCode, 0);
    QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == expected.size() + 1, qPrintable(result.out));
    // In the words of the window's result line.
    const QString summary = lines.takeLast();
    QVERIFY2(summary.startsWith(QStringLiteral("%1: %2 of %2 frames answered in ")
                                    .arg(QFileInfo(path).fileName())
                                    .arg(frames)),
             qPrintable(summary));
    QCOMPARE(lines, expected);
}

void TestCli::planLinesAreReadOrRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("command"); // empty: no step
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("options"); // name=value, comma-separated
    QTest::addColumn<QString>("error"); // a part of the refusal; empty: read

    QTest::newRow("status") << "status --expect ok"
                            << "status" << QStringList{} << "expect=ok"
                            << "";
    QTest::newRow("quoted status") << R"(  expect "out of labels" --within 5)"
                                   << "expect" << QStringList{"out of labels"} << "within=5"
                                   << "";
    QTest::newRow("send") << "send ship.dwn --retries 2 --send-while-offline"
                          << "send" << QStringList{"ship.dwn"}
                          << "retries=2,send-while-offline=true"
                          << "";
    QTest::newRow("send, the option's old name")
        << "send ship.dwn --ignore-offline"
        << "send" << QStringList{"ship.dwn"} << "send-while-offline=true"
        << "";
    QTest::newRow("print") << "print --count 3"
                           << "print" << QStringList{} << "count=3"
                           << "";
    QTest::newRow("skip keeps its blanks inside") << R"(skip "2 50")"
                                                  << "skip" << QStringList{"2 50"} << ""
                                                  << "";
    QTest::newRow("wait none") << "wait 0"
                               << "wait" << QStringList{"0"} << ""
                               << "";
    QTest::newRow("comment after a step") << "status --expect ok  # fine"
                                          << "status" << QStringList{} << "expect=ok"
                                          << "";
    QTest::newRow("single quotes") << "check 'my ship.dwn'"
                                   << "check" << QStringList{"my ship.dwn"} << ""
                                   << "";
    QTest::newRow("single-quoted status") << "expect 'label ready' --within 2"
                                          << "expect" << QStringList{"label ready"} << "within=2"
                                          << "";
    QTest::newRow("a backslash keeps a blank") << R"(skip 2\ 50)"
                                               << "skip" << QStringList{"2 50"} << ""
                                               << "";
    QTest::newRow("escapes in double quotes") << R"(skip "a\"b\\c\d")"
                                              << "skip" << QStringList{R"(a"b\c\d)"} << ""
                                              << "";
    QTest::newRow("nothing escapes in single quotes") << R"(skip 'a\'"b")"
                                                      << "skip" << QStringList{R"(a\b)"} << ""
                                                      << "";
    QTest::newRow("# inside a word") << "skip 25#0 #x"
                                     << "skip" << QStringList{"25#0"} << ""
                                     << "";
    QTest::newRow("an empty quoted word is a word") << "skip ''"
                                                    << "skip" << QStringList{""} << ""
                                                    << "";
    QTest::newRow("comment") << "   # speed 99"
                             << "" << QStringList{} << ""
                             << "";
    QTest::newRow("blank") << " \t"
                           << "" << QStringList{} << ""
                           << "";

    QTest::newRow("unknown step") << "stats"
                                  << "" << QStringList{} << ""
                                  << "unknown command \"stats\"";
    QTest::newRow("another command's option") << "status --count 3"
                                              << "" << QStringList{} << ""
                                              << "status has no option --count";
    QTest::newRow("a run's option") << "status --port COM2"
                                    << "" << QStringList{} << ""
                                    << "Unknown option 'port'";
    QTest::newRow("speed not listed") << "speed 65"
                                      << "" << QStringList{} << ""
                                      << "the speed is one of 40, 50, 60, 70, 80";
    QTest::newRow("no count") << "print --count 0"
                              << "" << QStringList{} << ""
                              << "--count takes a whole number from 1 to 2147483";
    QTest::newRow("an empty wait past what a timer holds")
        << "send ship.dwn --empty-wait 2147484"
        << "" << QStringList{} << ""
        << "--empty-wait takes a whole number from 0 to 2147483, not \"2147484\"";
    QTest::newRow("a wait past what a timer holds") << "wait 99999999"
                                                    << "" << QStringList{} << ""
                                                    << "wait takes a whole number of seconds";
    QTest::newRow("missing file") << "send"
                                  << "" << QStringList{} << ""
                                  << "send takes one argument";
    QTest::newRow("a second argument") << "speed 60 70"
                                       << "" << QStringList{} << ""
                                       << "speed takes one argument";
    QTest::newRow("negative wait") << "wait -1"
                                   << "" << QStringList{} << ""
                                   << "Unknown option";
    QTest::newRow("no such status") << "expect ready"
                                    << "" << QStringList{} << ""
                                    << "expect takes a status text";
    QTest::newRow("a stray quote") << "expect 'ok --within 3"
                                   << "" << QStringList{} << ""
                                   << "the quote ' at column 8 is not closed";
    QTest::newRow("a backslash at the end") << R"(status \)"
                                            << "" << QStringList{} << ""
                                            << "ends in a backslash";
    QTest::newRow("plan in a plan") << "run other.plan"
                                    << "" << QStringList{} << ""
                                    << "cannot run another plan";
}

void TestCli::planLinesAreReadOrRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(QString, options);
    QFETCH(QString, error);

    QString problem;
    const auto plan = steps::parsePlan(QStringLiteral("status\n") + line, QStringLiteral("p.plan"),
                                       QStringLiteral("/line"), problem);
    if (!error.isEmpty()) {
        QVERIFY(!plan);
        QVERIFY2(problem.startsWith(QStringLiteral("p.plan:2: ")), qPrintable(problem));
        QVERIFY2(problem.contains(error), qPrintable(problem));
        return;
    }
    QVERIFY2(plan, qPrintable(problem));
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
    QCOMPARE(step.arguments, arguments);
    QStringList read;
    for (auto it = step.options.cbegin(); it != step.options.cend(); ++it)
        read.append(it.key() + u'=' + it.value());
    read.sort();
    QCOMPARE(read.join(u','), options);
}

void TestCli::planWithABadLineSendsNothing_data()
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
}

// A line that cannot run, or a file that cannot be sent, is found before the port is opened, not
// when the run reaches it; the report and the JSON say so.
void TestCli::planWithABadLineSendsNothing()
{
    QFETCH(QByteArray, plan);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    writeFile(QStringLiteral("good.dwn"), "\0021\003");
    writeFile(QStringLiteral("empty.dwn"), "no frame\r\n");
    const QString path = writeFile(QStringLiteral("bad.plan"), plan);
    const QString report = m_dir.filePath(QStringLiteral("bad.xml"));
    QFile::remove(report);
    const Result result = run({"--json", "--report", report, "run", path});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(path + u':' + error), qPrintable(result.err));
    QVERIFY(m_sim->messages().isEmpty());
    const QList<QJsonObject> events = jsonEvents(result.out);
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

// A log or a report that cannot be written is a failure of its own, never a success.
void TestCli::unwritableLogOrReportFailsTheRun_data()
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

void TestCli::unwritableLogOrReportFailsTheRun()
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

void TestCli::fileOnAFullDiskLeavesTheEarlierOne_data()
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
void TestCli::fileOnAFullDiskLeavesTheEarlierOne()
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

// Two stations at once, one of whose printers takes frames without a word: each port keeps to
// its own plan and report, and the run ends with the worse code.
void TestCli::planRunsOnEveryPortAtOnce()
{
    SimLabeller mute;
    mute.setAnswerFrames(false);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("formats")));
    QFile format(m_dir.filePath(QStringLiteral("formats/ship.dwn")));
    QVERIFY(format.open(QIODevice::WriteOnly));
    format.write("\x02"
                 "1A\x03\x02"
                 "2B\x03");
    format.close();
    QFile plan(m_dir.filePath(QStringLiteral("station.plan")));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("# station 4\nstatus --expect ok\nspeed 60\nsend formats/ship.dwn\n"
               "print --count 2\nstatus\n");
    plan.close();
    const QString report = m_dir.filePath(QStringLiteral("station.xml"));

    const QString log = m_dir.filePath(QStringLiteral("station.log"));
    const Result result = run({"--port", m_sim->devicePath(), "--port", mute.devicePath(), "--json",
                               "--report", report, "--log", log, "run", plan.fileName()});
    QCOMPARE(result.exitCode, 4);
    // A log each, named after its port.
    for (const SimLabeller *sim : {m_sim.get(), &mute}) {
        QString name = sim->devicePath().mid(1);
        QFile file(m_dir.filePath(QStringLiteral("station-%1.log").arg(name.replace(u'/', u'_'))));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("connected to ") + sim->devicePath()),
                 qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("print label")), sim == m_sim.get());
    }

    // On the wire: the whole plan on one, up to the unanswered frame on the other.
    QCOMPARE(m_sim->framesReceived().size(), 1 + 2 + 2);
    const QList<SimLabeller::Message> muteFrames = mute.framesReceived();
    QCOMPARE(muteFrames.size(), 2);
    QCOMPARE(muteFrames.back().bytes,
             QByteArray("\x02"
                        "1A\x03"));
    // At once: each port was busy while the other was, the mute one until its frame was given
    // up, five seconds after it was sent.
    QVERIFY(m_sim->messages().front().atNs < muteFrames.back().atNs + 5'000'000'000);
    QVERIFY(mute.messages().front().atNs < m_sim->messages().back().atNs);

    QList<QJsonObject> summaries;
    for (const QJsonObject &event : jsonEvents(result.out))
        if (event.value(QStringLiteral("event")).toString() == u"summary")
            summaries.append(event);
    QCOMPARE(summaries.size(), 2);
    for (const QJsonObject &summary : summaries) {
        const bool good = summary.value(QStringLiteral("port")).toString() == m_sim->devicePath();
        QCOMPARE(summary.value(QStringLiteral("passed")).toInt(), good ? 5 : 2);
        QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), good ? 0 : 1);
        QCOMPARE(summary.value(QStringLiteral("skipped")).toInt(), good ? 0 : 2);
        QCOMPARE(summary.value(QStringLiteral("framesAnswered")).toInt(), good ? 2 : 0);
        QCOMPARE(summary.value(QStringLiteral("labels")).toInt(), good ? 2 : 0);
        QCOMPARE(summary.value(QStringLiteral("unanswered")).toInt() > 0, !good);
        // The frame given up on is among them, with its kind: not the polls alone.
        QCOMPARE(summary.value(QStringLiteral("unansweredByKind"))
                     .toObject()
                     .value(QStringLiteral("frame"))
                     .toInt(),
                 good ? 0 : 1);
        QCOMPARE(summary.value(QStringLiteral("exit")).toInt(), good ? 0 : 4);
    }
    const QJsonObject end = jsonEvents(result.out).back();
    QCOMPARE(end.value(QStringLiteral("exit")).toInt(), 4);
    QVERIFY2(end.value(QStringLiteral("reason")).toString().startsWith(mute.devicePath()),
             qPrintable(end.value(QStringLiteral("reason")).toString()));

    QCOMPARE(junitProblems(report), QString());
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray bytes = xml.readAll();
    const QList<JunitSuite> suites = readJunit(bytes);
    QCOMPARE(suites.size(), 2);
    QCOMPARE(suites.at(0).name, m_sim->devicePath());
    QCOMPARE(suites.at(0).failures, 0);
    QCOMPARE(suites.at(1).failures, 1);
    QCOMPARE(suites.at(1).skipped, 2);
    const QList<JunitCase> &cases = suites.at(1).cases;
    QCOMPARE(cases.size(), 5);
    // Named by the step alone: a line added above it renames nothing.
    QCOMPARE(cases.at(2).name, QStringLiteral("send formats/ship.dwn"));
    QCOMPARE(cases.at(2).outcome, QStringLiteral("failure"));
    QVERIFY2(cases.at(2).message.contains(QStringLiteral("ship.dwn: frame 1 unanswered after")),
             qPrintable(cases.at(2).message));
    // The case's own traffic, as the line log has it.
    QVERIFY2(cases.at(2).out.contains(QStringLiteral("02 31 41 03")), qPrintable(cases.at(2).out));
    QVERIFY(!cases.at(2).out.contains(QStringLiteral("02 0F 53 36 30 03"))); // speed: its own case
    QCOMPARE(cases.at(3).outcome, QStringLiteral("skipped"));
    // The schema bites: a suite without its count of tests is no report.
    QFile broken(m_dir.filePath(QStringLiteral("broken.xml")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(bytes).replace(" tests=\"5\" failures=\"1\"", " failures=\"1\""));
    broken.close();
    QVERIFY(!junitProblems(broken.fileName()).isEmpty());
}

void TestCli::jsonEndsEveryRun_data()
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

void TestCli::jsonEndsEveryRun()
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

// On a terminal the bar is redrawn in place: while a frame waits it says so instead of a time
// left that would climb, an error starts on a line of its own, and a whole download ends full.
void TestCli::terminalProgressSaysWhatItWaitsFor()
{
    m_sim->setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message
            == QByteArray("\x02"
                          "2B\x03"))
            return {}; // never answered
        return {{QByteArray(1, '\x11'),
                 message
                         == QByteArray("\x02"
                                       "1A\x03")
                     ? 1500
                     : 0}};
    });
    const QString format = file("\x02"
                                "1A\x03\x02"
                                "2B\x03");
    const Result result = runOnTerminal({"send", format, "--retries", "0"});
    QCOMPARE(result.exitCode, 4);
    QVERIFY2(result.err.contains(QStringLiteral("waiting for frame 1 (1 s)")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("waiting for frame 2")), qPrintable(result.err));
    // The bar is wiped before the error, which thus starts at the line's beginning.
    QVERIFY2(result.err.contains(QStringLiteral("\x1b[Jlabeller-cli: no answer to frame 2")),
             qPrintable(result.err));
    QVERIFY(!result.err.contains(QStringLiteral("100 %")));
}

// However a download ends, the bar is gone before its last line, which is thus the terminal's
// last; and told once.
void TestCli::terminalEndsOnTheSummary_data()
{
    QTest::addColumn<int>("signal"); // sent at the second frame; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("last"); // the last line on the terminal

    QTest::newRow("done") << 0 << 0 << ""; // the summary is on standard output
    QTest::newRow("Ctrl+C") << SIGINT << 130 << "labeller-cli: interrupted; ";
}

void TestCli::terminalEndsOnTheSummary()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, last);
    m_sim->setReplyDelayMs(50);
    QByteArray frames;
    for (int i = 0; i < 40; ++i)
        frames += "\002frame\003\r\n";
    const Result result = runOnTerminal({"send", file(frames)}, [&](QProcess &process) {
        if (signal != 0)
            whenSimReceives(
                *m_sim, [this](const QByteArray &) { return m_sim->framesReceived().size() == 2; },
                [&process, signal] { ::kill(pid_t(process.processId()), signal); });
    });
    QCOMPARE(result.exitCode, exitCode);
    // What the terminal shows at the end: what came after the board was last erased.
    const QString shown = result.err.section(QStringLiteral("\x1b[J"), -1);
    QVERIFY2(!shown.contains(u'['), qPrintable(result.err)); // no bar
    QVERIFY2(last.isEmpty()
                 ? shown.isEmpty()
                 : shown.startsWith(last) && shown.count(u'\n') == 1 && shown.endsWith(u'\n'),
             qPrintable(result.err));
    // On success the summary goes to standard output, once.
    if (exitCode == 0)
        QCOMPARE(result.out.count(QStringLiteral("40 of 40 frames answered")), 1);
}

// The printer answers the first send of a frame only after the reply time-out, when the resend
// has gone and been answered: that late byte is the resend's, and the step after the download
// must wait for it rather than take it for its own answer.
void TestCli::stepsAfterADownloadGetTheirOwnAnswers_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("lateMs"); // the first send's answer, after it was written
    QTest::addColumn<QString>("said");

    // Taken for the status request's answer, the late byte would say Out of Labels.
    QTest::newRow("status, the late answer while it is asked")
        << "status --expect ok" << 5300 << "Ok\n";
    // The request's own answer taken by the resend, the printer would read as offline.
    QTest::newRow("speed, the late answer never comes")
        << "speed 60" << 5800 << "speed 60 sent; the printer says Ok";
    QTest::newRow("print, the late answer never comes")
        << "print" << 5800 << "1 labels sent; the printer says Ok";
}

void TestCli::stepsAfterADownloadGetTheirOwnAnswers()
{
    QFETCH(QString, step);
    QFETCH(int, lateMs);
    QFETCH(QString, said);
    bool frameSeen = false;
    m_sim->setStatus(0x11);
    m_sim->setScript([&](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message.startsWith(printer::kStx) && !std::exchange(frameSeen, true))
            return {{"\x19", lateMs}}; // late, and not what the printer says now
        return {{"\x11", 0}};
    });
    QFile plan(m_dir.filePath(QStringLiteral("after.plan")));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write("send " + file("\0021\003").toUtf8() + " --retries 1\n" + step.toUtf8() + "\n");
    plan.close();
    const Result result = run({"run", plan.fileName()});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(said), qPrintable(result.out));
}

void TestCli::retriesAreCountedPerFrame()
{
    QSet<QByteArray> seen;
    m_sim->setScript([&](const QByteArray &message) -> QList<SimLabeller::Answer> {
        const bool first = !seen.contains(message);
        seen.insert(message);
        if (first && (message == "\0021\003" || message == "\0023\003"))
            return {};
        return {{QByteArray(1, char(0x11)), 0}};
    });
    const Result result = run({"send", file("\0021\003\0022\003\0023\003"), "--retries", "1"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(m_sim->frameBytesReceived(),
             (QByteArrayList{"\0021\003", "\0021\003", "\0022\003", "\0023\003", "\0023\003"}));
}

// A printer that takes a speed frame without a word: the poll's request, written while the frame
// still waits for an answer, gets the next byte, not the speed frame.
void TestCli::unansweredCommandLeavesThePollItsAnswer()
{
    m_sim->setScript([](const QByteArray &message) -> QList<SimLabeller::Answer> {
        if (message.startsWith(printer::kStx))
            return {};
        return {{QByteArray(1, char(0x11)), 0}};
    });
    const QString log = m_dir.filePath(QStringLiteral("quiet-speed.log"));
    const Result result = run({"--log", log, "speed", "60"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("set speed 60")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("answer to set speed")), qPrintable(text));
}

namespace {

// Bytes the process has read so far, as the system counts them.
qint64 bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    const QString text = QString::fromLatin1(io.readAll());
    static const QRegularExpression kRchar(QStringLiteral("rchar: (\\d+)"));
    return kRchar.match(text).captured(1).toLongLong();
}

} // namespace

void TestCli::interruptEndsEveryStep_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");

    QTest::newRow("check, Ctrl+C") << QStringList{"check", "BIG"} << SIGINT;
    QTest::newRow("check, SIGTERM") << QStringList{"check", "BIG"} << SIGTERM;
    QTest::newRow("a plan of checks") << QStringList{"run", "PLAN"} << SIGINT;
    QTest::newRow("wait") << QStringList{"wait", "60"} << SIGTERM;
}

// However long the step, Ctrl+C or SIGTERM ends it, and the run still ends as a run does.
void TestCli::interruptEndsEveryStep()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    // A frame, then 200 GB that hold none: reading them takes minutes. Sparse, so it costs no disk.
    QFile big(m_dir.filePath(QStringLiteral("big.dwn")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.write("\0021\003") == 3);
    QVERIFY(big.resize(qint64(200) * 1024 * 1024 * 1024));
    big.close();
    arguments.replaceInStrings(QStringLiteral("BIG"), big.fileName());
    arguments.replaceInStrings(
        QStringLiteral("PLAN"),
        writeFile(QStringLiteral("checks.plan"), "check big.dwn\ncheck big.dwn --strict\n"));
    const QString report = m_dir.filePath(QStringLiteral("interrupted.xml"));
    const bool usesPort = arguments.front() == u"wait";
    const Result result
        = run(QStringList{"--json", "--report", report} + arguments, [&](QProcess &process) {
              // Busy in the step: reading the file, or with the port open.
              QVERIFY(QTest::qWaitFor(
                  [&] {
                      return usesPort ? m_sim->countOf(kEnq) > 0
                                      : bytesRead(process.processId()) > qint64(64) * 1024 * 1024;
                  },
                  10'000));
              ::kill(pid_t(process.processId()), signal);
          });
    QCOMPARE(result.exitCode, 130);
    const QList<QJsonObject> events = jsonEvents(result.out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.back().value(QStringLiteral("event")).toString(), QStringLiteral("end"));
    QCOMPARE(events.back().value(QStringLiteral("exit")).toInt(), 130);
    QCOMPARE(junitProblems(report), QString());
}

// Test cases a CI server can tell apart: by step, not line number, each pass and each repeat of
// a step its own; the unit under test names the suite, and the summary and the log say it.
void TestCli::reportNamesTheUnitAndEachPass()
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
void TestCli::portThatDoesNotOpenIsAnErrorInTheReport()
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

namespace {

QString sourceFile(const QString &name)
{
    QFile file(QStringLiteral(SOURCE_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

// The README's plan: the shell block that starts as a plan does.
QString readmePlan()
{
    const QString readme = sourceFile(QStringLiteral("README.md"));
    static const QRegularExpression kPlan(QStringLiteral("```sh\n(# station 4[^`]*)```"));
    return kPlan.match(readme).captured(1);
}

} // namespace

// The manual page's commands are those --help lists from the command table: each in its order,
// with every option it takes, and a setting that takes a number with its values.
void TestCli::manualPageListsEveryCommand()
{
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-cli.1"));
    const QString section = page.section(QStringLiteral(".SH COMMANDS\n"), 1)
                                .section(QStringLiteral("\n.PP\n"), 0, 0)
                                .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    static const QRegularExpression kOption(QStringLiteral(R"(\\fB--([a-z][a-z-]*)\\fR)"));
    QStringList listed;
    for (const QString &entry : section.split(QStringLiteral(".TP\n"), Qt::SkipEmptyParts)) {
        QVERIFY2(entry.startsWith(QStringLiteral(".B ")), qPrintable(entry));
        const QString name = entry.mid(3).section(u' ', 0, 0).section(u'\n', 0, 0);
        // The settings are one entry in words, each setting a command of its own.
        if (name == QLatin1String("\\fISETTING\\fR")) {
            for (const printer::Command &setting : printer::kCommands)
                listed.append(QLatin1String(setting.name));
            continue;
        }
        listed.append(name);
        const CliCommand *command = steps::commandNamed(name);
        QVERIFY2(command, qPrintable(name));
        QSet<QString> options;
        for (auto it = kOption.globalMatch(entry); it.hasNext();)
            options.insert(it.next().captured(1));
        QCOMPARE(options, QSet<QString>(command->options.cbegin(), command->options.cend()));
    }
    QStringList commands;
    for (const CliCommand &command : steps::commands())
        commands.append(command.name);
    QCOMPARE(listed, commands);
}

// What --help says of the options and exit codes, the manual page says too, and no more.
void TestCli::manualPageHasTheOptionsAndExitCodesOfHelp()
{
    const QString help = LabellerCli::help();
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-cli.1"))
                             .replace(QStringLiteral("\\-"), QStringLiteral("-"));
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
    QStringList listed = all(pageOptions, QStringLiteral(R"(^\.BR? (?:-h", " )?--([a-z-]+))"));
    listed.removeAll(QStringLiteral("help"));
    QStringList helped = all(helpOptions, QStringLiteral(R"(^  --([a-z-]+))"));
    listed.sort();
    helped.sort();
    QCOMPARE(listed, helped);
    const QString helpCodes = help.section(QStringLiteral("\nExit codes"), 1);
    const QString pageCodes = page.section(QStringLiteral(".SH EXIT STATUS\n"), 1)
                                  .section(QStringLiteral("\n.SH "), 0, 0);
    QCOMPARE(all(pageCodes, QStringLiteral(R"(^\.B (\d+)$)")),
             all(helpCodes, QStringLiteral(R"(^  (\d+) )")));
}

// Every labeller-cli command line that the README and the manual page show, read from them now,
// runs as printed against simulated labellers: the devices they name stand for simulators, and
// the files they name are there. A command that watches until Ctrl+C gets it after its first
// line.
void TestCli::documentedExamplesRun_data()
{
    QTest::addColumn<QStringList>("words");

    QStringList lines;
    const QString readme = sourceFile(QStringLiteral("README.md"));
    static const QRegularExpression kBlock(QStringLiteral("```sh\n([^`]*)```"));
    for (auto it = kBlock.globalMatch(readme); it.hasNext();) {
        const auto match = it.next();
        const int line = int(readme.left(match.capturedStart(1)).count(u'\n')) + 1;
        const QStringList blockLines = match.captured(1).split(u'\n');
        for (qsizetype i = 0; i < blockLines.size(); ++i)
            lines.append(QStringLiteral("README.md:%1\t%2").arg(line + i).arg(blockLines.at(i)));
    }
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-cli.1"));
    const QString examples = page.section(QStringLiteral(".SH EXAMPLES\n.nf\n"), 1)
                                 .section(QStringLiteral("\n.fi"), 0, 0);
    QVERIFY(!examples.isEmpty());
    for (const QString &line : examples.split(u'\n'))
        lines.append(QStringLiteral("labeller-cli.1\t")
                     + QString(line)
                           .replace(QStringLiteral("\\-"), QStringLiteral("-"))
                           .replace(QStringLiteral("\\\\"), QStringLiteral("\\")));
    int rows = 0;
    for (const QString &line : std::as_const(lines)) {
        QString error;
        auto words = steps::splitWords(line.section(u'\t', 1), error);
        QVERIFY2(words, qPrintable(line + u' ' + error));
        // Variables set for the command, as a shell takes them.
        while (!words->isEmpty() && words->front().contains(u'=')
               && !words->front().startsWith(u'-'))
            words->removeFirst();
        if (words->isEmpty() || !words->front().endsWith(QStringLiteral("labeller-cli")))
            continue;
        QTest::newRow(qPrintable(line.section(u'\t', 0, 0) + u' ' + words->mid(1).join(u' ')))
            << words->mid(1);
        ++rows;
    }
    QVERIFY(rows >= 10);
}

void TestCli::documentedExamplesRun()
{
    QFETCH(QStringList, words);
    // Three printers: the first answers COM1, COM2 and /dev/ttyUSB0; COM3 and /dev/ttyUSB1 are
    // two more.
    SimLabeller second;
    SimLabeller third;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("labels")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("formats")));
    // The program beside a settings file of its own, as the tester's would be, and its drawing
    // where the package puts it.
    const QString program = dir.filePath(QStringLiteral("bin/labeller-cli"));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
                        program));
    const QDir drawing(QDir::cleanPath(dir.filePath(QStringLiteral("bin/" LABELLER_TIMELINE_DIR))));
    QVERIFY(drawing.mkpath(QStringLiteral(".")));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath()
                            + QStringLiteral("/../labeller-timeline"),
                        drawing.filePath(QStringLiteral("labeller-timeline"))));
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    };
    write(QStringLiteral("bin/labeller-tester.ini"),
          QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%1\nCOM3=%2\n[Setup]\nPort=0\n")
              .arg(m_sim->devicePath(), third.devicePath())
              .toUtf8());
    const QByteArray format("\x02"
                            "1A\x03\r\n\x02"
                            "2B\x03\r\n");
    write(QStringLiteral("labels/ship.dwn"), format);
    write(QStringLiteral("formats/ship.dwn"), format);
    const QString plan = readmePlan();
    QVERIFY(!plan.isEmpty());
    write(QStringLiteral("station4.plan"), plan.toUtf8());
    for (QString &word : words) {
        word.replace(QStringLiteral("/dev/ttyUSB0"), m_sim->devicePath());
        word.replace(QStringLiteral("/dev/ttyUSB1"), second.devicePath());
    }

    // A drawing is of a log this program recorded there before.
    if (words.value(0) == u"timeline") {
        QProcess recording;
        recording.setWorkingDirectory(dir.path());
        QSignalSpy recorded(&recording, &QProcess::finished);
        recording.start(program,
                        {QStringLiteral("--log"), words.value(1), QStringLiteral("status")});
        QVERIFY(recorded.wait(20'000));
        QCOMPARE(recording.exitCode(), 0);
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    QSignalSpy finished(&process, &QProcess::finished);
    const bool watches = words.contains(QStringLiteral("watch"));
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
        if (watches)
            ::kill(pid_t(process.processId()), SIGINT); // the operator has seen enough
    });
    process.start(program, words);
    QVERIFY(process.waitForStarted(5000));
    if (!finished.wait(60'000))
        process.kill();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == (watches ? 130 : 0), qPrintable(out + err));
}

// The simulator as its manual page and the README start it, and labeller-cli as the page then
// runs it against that simulator; then the page's recording of a printer (this process's
// simulator for /dev/ttyUSB0) played back. The link goes to a folder of the test's own.
void TestCli::documentedSimulatorServesTheCli()
{
    const QString page = sourceFile(QStringLiteral("dist/man/labeller-sim.1"));
    const QString examples = page.section(QStringLiteral(".SH EXAMPLES\n"), 1);
    const auto block = [&examples](int n) {
        return examples.section(QStringLiteral(".nf\n"), n + 1, n + 1)
            .section(QStringLiteral("\n.fi"), 0, 0)
            .replace(QStringLiteral("\\-"), QStringLiteral("-"))
            .split(u'\n');
    };
    QStringList lines = block(0);
    const QString readme = sourceFile(QStringLiteral("README.md"));
    static const QRegularExpression kSim(QStringLiteral("\n(build/labeller-sim [^\n]*)\n"));
    lines.prepend(kSim.match(readme).captured(1));
    QCOMPARE(lines.size(), 3);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("labeller"));
    const auto words = [&](const QString &line) {
        QString error;
        QStringList split
            = steps::splitWords(QString(line).replace(QStringLiteral("/tmp/labeller"), link), error)
                  .value_or(QStringList{});
        if (!split.isEmpty())
            split.front() = QCoreApplication::applicationDirPath() + QStringLiteral("/../")
                + QFileInfo(split.front()).fileName();
        return split;
    };
    for (const QString &simLine : {lines.at(0), lines.at(1)}) {
        const QStringList sim = words(simLine);
        QVERIFY2(sim.size() > 1 && sim.front().endsWith(QStringLiteral("labeller-sim")),
                 qPrintable(simLine));
        QProcess simulator;
        simulator.start(sim.front(), sim.mid(1));
        QVERIFY(simulator.waitForStarted(5000));
        // Its first line names the device it serves.
        QVERIFY(QTest::qWaitFor([&] { return simulator.canReadLine(); }, 5000));
        QVERIFY(QFileInfo(link).exists());
        const QStringList cli = words(lines.at(2));
        QProcess client;
        client.start(cli.front(), cli.mid(1));
        QVERIFY(client.waitForFinished(20'000));
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(client.readAllStandardOutput(), QByteArray("Ok\n"));
        simulator.write("quit\n");
        QVERIFY(simulator.waitForFinished(5000));
        QCOMPARE(simulator.exitCode(), 0);
    }

    const QStringList replay = block(1);
    QCOMPARE(replay.size(), 3);
    const auto runIn = [&](QProcess &process, const QString &line) {
        QStringList command = words(line);
        command.replaceInStrings(QStringLiteral("/dev/ttyUSB0"), m_sim->devicePath());
        process.setWorkingDirectory(dir.path());
        process.start(command.front(), command.mid(1));
    };
    QProcess recording;
    // The recorded printer answers from this event loop.
    QSignalSpy recorded(&recording, &QProcess::finished);
    runIn(recording, replay.at(0));
    QVERIFY(recorded.wait(20'000));
    QCOMPARE(recording.exitCode(), 0);
    QProcess simulator;
    runIn(simulator, replay.at(1));
    QVERIFY(QTest::qWaitFor([&] { return simulator.canReadLine(); }, 5000));
    QProcess client;
    runIn(client, replay.at(2));
    QVERIFY(client.waitForFinished(20'000));
    QCOMPARE(client.exitCode(), 0);
    const QByteArray watched = client.readAllStandardOutput();
    QVERIFY2(watched.contains(" Ok (answered in "), watched.constData());
    simulator.write("quit\n");
    QVERIFY(simulator.waitForFinished(5000));
    QVERIFY(simulator.readAllStandardOutput().contains("replaying field.log: "));
}

void TestCli::simulatorRemovesItsLinkHoweverItEnds_data()
{
    QTest::addColumn<int>("signal"); // 0: told to quit
    QTest::addColumn<bool>("taken"); // another simulator made the link its own meanwhile
    QTest::newRow("quit") << 0 << false;
    QTest::newRow("Ctrl+C") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("quit, link taken by another") << 0 << true;
    QTest::newRow("SIGTERM, link taken by another") << int(SIGTERM) << true;
}

// A link left behind would lead a later program to whatever pseudo-terminal gets its number; a
// link another simulator has taken is that one's.
void TestCli::simulatorRemovesItsLinkHoweverItEnds()
{
    QFETCH(int, signal);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("labeller"));
    QProcess simulator;
    simulator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim"),
                    {QStringLiteral("--link"), link, QStringLiteral("--quiet")});
    QVERIFY(simulator.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return simulator.canReadLine(); }, 5000));
    QVERIFY(QFileInfo(link).isSymLink());
    if (taken)
        m_sim->setLink(link);
    if (signal == 0)
        simulator.write("quit\n");
    else
        ::kill(pid_t(simulator.processId()), signal);
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QFileInfo(link).symLinkTarget(), taken ? m_sim->devicePath() : QString());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
