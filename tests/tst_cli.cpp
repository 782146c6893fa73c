#include "printer/Protocol.h"
#include "sim/SimLabeller.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

const QByteArray kEnq(1, printer::kEnq);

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
    void pipedProgressEndsAtAHundred();
    void answersAreTheirOwn_data();
    void answersAreTheirOwn();

private:
    // Runs the command line against m_sim (--port is its device); started() runs once the
    // process is up.
    Result run(QStringList arguments, const std::function<void(QProcess &)> &started = {});
    QString file(const QByteArray &content);

    QTemporaryDir m_dir;
    std::unique_ptr<SimLabeller> m_sim;

private Q_SLOTS:
    void init() { m_sim = std::make_unique<SimLabeller>(); }
    void cleanup() { m_sim.reset(); }
};

Result TestCli::run(QStringList arguments, const std::function<void(QProcess &)> &started)
{
    if (!arguments.contains(QStringLiteral("--port")))
        arguments = QStringList{QStringLiteral("--port"), m_sim->devicePath()} + arguments;
    if (!arguments.contains(QStringLiteral("--settings"))) {
        const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
        QFile(settings).open(QIODevice::WriteOnly | QIODevice::Append);
        arguments = QStringList{QStringLiteral("--settings"), settings} + arguments;
    }
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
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

QString TestCli::file(const QByteArray &content)
{
    QFile f(m_dir.filePath(QStringLiteral("label.dwn")));
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write the format file");
    return f.fileName();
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
    // The line log, as the tester's monitor saves it: six columns, from the recording's start
    // to its end.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).trimmed().split(u'\n');
    for (const QString &line : lines)
        QVERIFY2(line.count(u'\t') == 5, qPrintable(line));
    QVERIFY2(lines.front().section(u'\t', 5).startsWith(QStringLiteral("recording to ")),
             qPrintable(lines.front()));
    QVERIFY2(lines.back().section(u'\t', 5).endsWith(QStringLiteral(" ended")),
             qPrintable(lines.back()));
    const auto speed = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.section(u'\t', 3, 3) == u"02 0F 53 38 30 03";
    });
    QVERIFY(speed != lines.end());
    QCOMPARE(speed->section(u'\t', 2, 2), QStringLiteral("→ printer"));
    QCOMPARE(speed->section(u'\t', 5), QStringLiteral("set speed 80"));
    QVERIFY2(speed[1].section(u'\t', 5).startsWith(QStringLiteral("answer to set speed 80: ")),
             qPrintable(speed[1]));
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
    QVERIFY(polls > 2); // polled again after the return
}

// A line break after the last frame is never sent, yet the download is whole.
void TestCli::pipedProgressEndsAtAHundred()
{
    QByteArray content;
    for (int i = 0; i < 20; ++i)
        content += "\002frame\003\r\n";
    const Result result = run({"send", file(content + "\r\n\r\n")});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(result.out));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("100 %  20 frames answered"));
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
