#include "printer/Protocol.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"
#include "support/StrangerPty.h"
#include "support/Wire.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether the process waits for the other end of the FIFO at path: it has the FIFO open, or one
// of its threads is held in an open() of it.
bool waitsAtFifo(qint64 pid, const QString &path)
{
    const QString process = QStringLiteral("/proc/%1/").arg(pid);
    const QDir descriptors(process + QStringLiteral("fd"));
    for (const QFileInfo &fd : descriptors.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == path)
            return true;
    }
    const QDir tasks(process + QStringLiteral("task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll() == "wait_for_partner")
            return true;
    }
    return false;
}

} // namespace

// A command on one port where the printer acts within its own turn or the test's process must
// see the program's: the answers it takes as its own, and its end however it comes. Its bytes on
// the wire and the answers a plain printer gives are tst_cli_line's, which runs under Wine too.
class TestCliCommands : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void checkReportsFramesAndProblems_data();
    void checkReportsFramesAndProblems();
    void watchKeepsWatchingAcrossAPulledCable_data();
    void watchKeepsWatchingAcrossAPulledCable();
    void watchLeavesAStrangersPseudoTerminalAlone();
    void watchThatRunsOutWhileTheDeviceIsAwaySaysWhatItWaitedFor();
    void answersAreTheirOwnOnAPrinterOfThisProcess_data();
    void answersAreTheirOwnOnAPrinterOfThisProcess();
    void interruptEndsEveryStep_data();
    void interruptEndsEveryStep();
    void fifoOfALaterProgramIsWaitedFor_data();
    void fifoOfALaterProgramIsWaitedFor();
    void unansweredCommandLeavesThePollItsAnswer();
    void reportSaysWhenAPassBeganInLocalTime();

private:
    QString linkPulledAtPoll(int pulledAt, int &polls);
};

void TestCliCommands::checkReportsFramesAndProblems_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("report");

    QTest::newRow("good") << QByteArray("\0021\003\r\n\002234\003") << false << 0
                          << "2 frames, 8 bytes to send, the longest 5 bytes";
    QTest::newRow("ends inside a frame")
        << QByteArray("\0021\003\r\n\00223") << false << 0
        << "warning: the file ends inside frame 2, which goes without ETX";
    QTest::newRow("Ctrl+Z inside a frame")
        << QByteArray("\0021\003\00223\032\0024\003") << false << 0
        << "2 frames, 6 bytes to send, the longest 3 bytes\n"
           "warning: frame 2 goes without ETX: the file ends at its Ctrl+Z at offset 6; "
           "not sent: 3 bytes after it (1 frame)";
    QTest::newRow("frames after a Ctrl+Z")
        << QByteArray("\0021\003\032\r\n\0022\003\0023\003") << false << 0
        << "1 frame, 3 bytes to send, the longest 3 bytes\n"
           "warning: the file ends at its Ctrl+Z at offset 3; not sent: 8 bytes after it (2 "
           "frames)";
    QTest::newRow("frames after a Ctrl+Z, strict")
        << QByteArray("\0021\003\032\r\n\0022\003\0023\003") << true << 5
        << "a Ctrl+Z keeps the rest of the file unsent (--strict)";
    // The old end-of-file mark: nothing after it, nothing lost.
    QTest::newRow("Ctrl+Z as the last byte, strict")
        << QByteArray("\0021\003\r\n\032") << true << 0
        << "1 frame, 3 bytes to send, the longest 3 bytes\n"
           "the file ends at its Ctrl+Z at offset 5\n";
    QTest::newRow("no frame") << QByteArray("text only\r\n") << false << 5 << "no frame (no STX)";
    QTest::newRow("frame too long") << QByteArray("\002" + QByteArray(4096, 'x') + "\003") << false
                                    << 5 << "longer than the 4096 bytes";
    QTest::newRow("frame too long after the first")
        << QByteArray("\0021\003\002" + QByteArray(4096, 'x') + "\003") << false << 5
        << "longer than the 4096 bytes";
}

void TestCliCommands::checkReportsFramesAndProblems()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, strict);
    QFETCH(int, exitCode);
    QFETCH(QString, report);
    QStringList arguments{"check", file(content)};
    if (strict)
        arguments.append(QStringLiteral("--strict"));
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((result.out + result.err).contains(report), qPrintable(result.out + result.err));
    QVERIFY(m_sim->messages().isEmpty()); // nothing sent, the port not even opened
}

// COM 1's link to the simulator, which hangs up once the poll has asked pulledAt times; polls
// counts the requests it receives.
QString TestCliCommands::linkPulledAtPoll(int pulledAt, int &polls)
{
    QString link = m_dir.filePath(QStringLiteral("com1"));
    m_sim->setLink(link);
    connect(m_sim.get(), &SimLabeller::messageReceived, this,
            [this, pulledAt, &polls](const QByteArray &bytes) {
                if (bytes == kEnq && ++polls == pulledAt)
                    QTimer::singleShot(0, m_sim.get(), [this] { m_sim->hangUp(); });
            });
    return link;
}

void TestCliCommands::watchKeepsWatchingAcrossAPulledCable_data()
{
    QTest::addColumn<int>("pulledAt"); // the poll at which the cable goes
    QTest::addColumn<bool>("answeredBefore"); // whether the printer answered any poll before
    QTest::newRow("at the second poll") << 2 << true;
    // The first answer is what watch waits for before it watches: a cable pulled meanwhile is
    // still what --reconnect is there for.
    QTest::newRow("before the first answer") << 1 << false;
}

void TestCliCommands::watchKeepsWatchingAcrossAPulledCable()
{
    QFETCH(int, pulledAt);
    QFETCH(bool, answeredBefore);
    int polls = 0;
    // Back once the CLI says it waits for it.
    const QString link = linkPulledAtPoll(pulledAt, polls);
    m_sim->setSilent(!answeredBefore);
    const Result result
        = run({"--port", link, "watch", "--seconds", "6", "--reconnect"}, [&](QProcess &process) {
              connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
                  if (m_sim->isHungUp() && process.peek(1 << 16).contains("waiting for")) {
                      m_sim->setSilent(false);
                      m_sim->reopen();
                  }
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
    QVERIFY(polls > pulledAt); // polled again after the return
}

// The printer's pseudo-terminal goes for good and another program's gets its number, the link
// still leading there: not used. The link made anew to the printer's new one is the printer back.
void TestCliCommands::watchLeavesAStrangersPseudoTerminalAlone()
{
    const QString link = m_dir.filePath(QStringLiteral("com1"));
    m_sim->setLink(link);
    const QString node = m_sim->devicePath();
    std::unique_ptr<StrangerPty> stranger;
    qint64 pid = 0;
    bool back = false; // connected again with the printer there to hear it
    int polls = 0;
    connect(m_sim.get(), &SimLabeller::messageReceived, this, [&](const QByteArray &bytes) {
        if (bytes != kEnq)
            return;
        if (++polls == 2)
            QTimer::singleShot(0, m_sim.get(), [this] { m_sim->hangUp(); });
        if (back)
            ::kill(pid_t(pid), SIGINT); // heard: the printer is polled again
    });
    const Result result = run({"--port", link, "watch", "--reconnect"}, [&](QProcess &process) {
        pid = process.processId();
        connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
            const QByteArray out = process.peek(1 << 16);
            // Waiting, the program has let go of the device: the simulator lets its number go
            // only now, for no other program to take it first.
            if (!stranger && out.contains("waiting for")) {
                m_sim->vanish();
                stranger = std::make_unique<StrangerPty>(node);
            } else if (m_sim->isHungUp() && out.contains("a different device is now at")) {
                m_sim->reopen();
            } else if (!back && out.contains("connected again")) {
                back = true;
                if (m_sim->isHungUp()) // connected to something else
                    ::kill(pid_t(pid), SIGINT);
            }
        });
    });
    QVERIFY2(stranger && stranger->isThere(), "a program beside the test took the number first");
    QVERIFY2(result.exitCode == 130, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(
                 QStringLiteral("a different device is now at %1: not using it").arg(link)),
             qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("connected again to %1").arg(link)),
             qPrintable(result.out));
    QCOMPARE(stranger->received(), QByteArray());
    QVERIFY(polls > 2);
}

void TestCliCommands::watchThatRunsOutWhileTheDeviceIsAwaySaysWhatItWaitedFor()
{
    int polls = 0;
    const QString link = linkPulledAtPoll(2, polls); // and never back
    const Result result = run({"--port", link, "watch", "--seconds", "3", "--reconnect"});
    QCOMPARE(result.exitCode, 3);
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), "nothing on standard error");
    const QRegularExpression why(
        QStringLiteral(R"(^labeller-cli: 3 s ran out while waiting for %1 to come back, )"
                       R"(gone since \d\d:\d\d:\d\d\.\d{3}$)")
            .arg(QRegularExpression::escape(link)));
    QVERIFY2(why.match(lines.last()).hasMatch(), qPrintable(result.err));
}

void TestCliCommands::answersAreTheirOwnOnAPrinterOfThisProcess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::function<void(SimLabeller &)>>("setUp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output and error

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
    // Lost while the printer is waited for to report itself empty.
    QTest::newRow("port lost in the empty wait")
        << QStringList{"send", "FILE"} << std::function([](SimLabeller &sim) {
               sim.setStatus(0x1C);
               QTimer::singleShot(700, &sim, [&sim] { sim.hangUp(); });
           })
        << 3 << "is no longer there";
}

void TestCliCommands::answersAreTheirOwnOnAPrinterOfThisProcess()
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

void TestCliCommands::interruptEndsEveryStep_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");

    QTest::newRow("check, Ctrl+C") << QStringList{"check", "BIG"} << SIGINT;
    QTest::newRow("check, SIGTERM") << QStringList{"check", "BIG"} << SIGTERM;
    QTest::newRow("a plan of checks") << QStringList{"run", "PLAN"} << SIGINT;
    QTest::newRow("wait") << QStringList{"wait", "60"} << SIGTERM;
    QTest::newRow("wait, its terminal closed") << QStringList{"wait", "60"} << SIGHUP;
    // Before the first step: the other end of a FIFO is waited for, as a shell waits for it.
    QTest::newRow("a plan from a FIFO nobody writes") << QStringList{"run", "FIFO"} << SIGTERM;
    QTest::newRow("a log into a FIFO nobody reads")
        << QStringList{"--log", "FIFO", "status"} << SIGINT;
}

// However long the step, Ctrl+C, SIGTERM or a closed terminal ends it, and the run still ends as
// a run does.
void TestCliCommands::interruptEndsEveryStep()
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
    const QString fifo = m_dir.filePath(QStringLiteral("nobody.fifo"));
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const bool atFifo = arguments.contains(QStringLiteral("FIFO"));
    arguments.replaceInStrings(QStringLiteral("FIFO"), fifo);
    const QString report = m_dir.filePath(QStringLiteral("interrupted.xml"));
    const bool usesPort = arguments.front() == u"wait";
    const Result result
        = run(QStringList{"--json", "--report", report} + arguments, [&](QProcess &process) {
              // Busy in the step: reading the file, with the port open, or at the FIFO.
              QVERIFY(QTest::qWaitFor(
                  [&] {
                      if (atFifo)
                          return waitsAtFifo(process.processId(), fifo);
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
    if (atFifo)
        QCOMPARE(m_sim->messages().size(), 0);
}

void TestCliCommands::fifoOfALaterProgramIsWaitedFor_data()
{
    QTest::addColumn<QStringList>("arguments"); // FIFO: the FIFO
    QTest::addColumn<QByteArray>(
        "begins"); // what the program reading the FIFO gets; none: it writes

    QTest::newRow("plan") << QStringList{"run", "FIFO"} << QByteArray();
    QTest::newRow("log") << QStringList{"--log", "FIFO", "status"}
                         << QByteArray("# labeller-record 1");
    QTest::newRow("report") << QStringList{"--report", "FIFO", "status"} << QByteArray("<?xml");
}

// The program at a FIFO's other end starts after labeller-cli, as in a pipeline of named FIFOs:
// labeller-cli waits for it, then runs as with a file.
void TestCliCommands::fifoOfALaterProgramIsWaitedFor()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, begins);
    const QString fifo = m_dir.filePath(QStringLiteral("later.fifo"));
    QFile::remove(fifo);
    const QByteArray name = QFile::encodeName(fifo);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    arguments.replaceInStrings(QStringLiteral("FIFO"), fifo);
    QByteArray read;
    int reader = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    const Result result = run(arguments, [&](QProcess &process) {
        QVERIFY(QTest::qWaitFor([&] { return waitsAtFifo(process.processId(), fifo); }, 10'000));
        if (begins.isEmpty()) {
            QFile plan(fifo);
            QVERIFY(plan.open(QIODevice::WriteOnly));
            QVERIFY(plan.write("status\n") == 7);
            return;
        }
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        notifier = std::make_unique<QSocketNotifier>(reader, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [&] {
            char buffer[4096];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                read.append(buffer, n);
            else
                notifier->setEnabled(false);
        });
    });
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    if (begins.isEmpty()) {
        QCOMPARE(result.out, QStringLiteral("Ok\npassed\n"));
        return;
    }
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, n);
    notifier.reset();
    ::close(reader);
    QVERIFY2(read.startsWith(begins), read.left(200).constData());
}

// A printer that takes a speed frame without a word: the poll's request, written while the frame
// still waits for an answer, gets the next byte, not the speed frame.
void TestCliCommands::unansweredCommandLeavesThePollItsAnswer()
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

// A pass's start is said in the machine's local time without its offset, as the readers of the
// report expect: fourteen hours ahead of universal time where the zone is.
void TestCliCommands::reportSaysWhenAPassBeganInLocalTime()
{
    const QString report = m_dir.filePath(QStringLiteral("local.xml"));
    constexpr int kAhead = 14 * 3600;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(kAhead);
    const Result result = run({"--report", report, "status"}, {}, [](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QStringLiteral("AHEAD-14"));
        process.setProcessEnvironment(environment);
    });
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(kAhead);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch stamp
        = QRegularExpression(QStringLiteral("timestamp=\"([^\"]+)\""))
              .match(QString::fromUtf8(xml.readAll()));
    QVERIFY(stamp.hasMatch());
    // Read as if universal, the local time is that far ahead of it.
    QDateTime said = QDateTime::fromString(stamp.captured(1), Qt::ISODate);
    said.setTimeZone(QTimeZone::utc());
    QVERIFY2(said.isValid() && said >= before.addMSecs(-before.time().msec()) && said <= after,
             qPrintable(stamp.captured(1)));
}

QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
