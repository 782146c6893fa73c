#include "plan/StepReader.h"
#include "session/EventWait.h"
#include "settings/IniFile.h"
#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

namespace {

// The README's plan: the shell block that starts as a plan does.
QString readmePlan()
{
    const QString readme = sourceFile(QStringLiteral("README.md"));
    static const QRegularExpression kPlan(QStringLiteral("```sh\n(# station 4[^`]*)```"));
    return kPlan.match(readme).captured(1);
}

} // namespace

// The command lines the README and the manual pages show, run as printed, and the simulator as
// they start it.
class TestCliExamples : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void documentedSimulatorServesTheCli();
    void simulatorRemovesItsLinkHoweverItEnds_data();
    void simulatorRemovesItsLinkHoweverItEnds();
    void readmeShowsTheExamples();
    void demoChoosesTheSimulator_data();
    void demoChoosesTheSimulator();
    void demoPrinterTakesTheReadmeCommands();
    void documentedExamplesRun_data();
    void documentedExamplesRun();
};

// The simulator as its manual page and the README start it, and labeller-cli as the page then
// runs it against that simulator; then the page's recording of a printer (this process's
// simulator for /dev/ttyUSB0) played back. The link goes to a folder of the test's own.
void TestCliExamples::documentedSimulatorServesTheCli()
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

void TestCliExamples::simulatorRemovesItsLinkHoweverItEnds_data()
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
void TestCliExamples::simulatorRemovesItsLinkHoweverItEnds()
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

// The plan and the format file the README explains are the ones its commands run, byte for byte:
// the format file with its control bytes by name and a line of the README for each of its lines.
void TestCliExamples::readmeShowsTheExamples()
{
    const QString plan = readmePlan();
    QVERIFY(!plan.isEmpty());
    QCOMPARE(plan, sourceFile(QStringLiteral("examples/station4.plan")));

    const QString readme = sourceFile(QStringLiteral("README.md"));
    static const QRegularExpression kFormat(QStringLiteral("```text\n(ship\.dwn: [^`]*)```"));
    const QString shown = kFormat.match(readme).captured(1);
    QVERIFY(!shown.isEmpty());
    QString format = sourceFile(QStringLiteral("examples/ship.dwn"));
    format.replace(u'\x02', QStringLiteral("<STX>"))
        .replace(u'\x03', QStringLiteral("<ETX>"))
        .replace(u'\r', QStringLiteral("<CR>"))
        .replace(u'\n', QStringLiteral("<LF>\n"));
    QCOMPARE(shown, format);
}

void TestCliExamples::demoChoosesTheSimulator_data()
{
    QTest::addColumn<QByteArray>("before"); // the demo's settings file, from the runs before

    QTest::newRow("first run") << QByteArray();
    QTest::newRow("COM 2 mapped and chosen last time")
        << QByteArray("[Setup]\nPort=1\nBaud=1\nSkip=120\n[Ports]\nCOM1=/tmp/old.tty\n"
                      "COM2=/dev/ttyUSB0\n[Monitor]\nOpen=1\n");
    QTest::newRow("written by Windows: case, blanks, CR LF")
        << QByteArray("[setup]\r\n port = 7\r\nBaud=1\r\nSkip=120\r\n[ PORTS ]\r\n"
                      "COM2=COM12\r\n[Monitor]\r\nOpen=1\r\n");
    QTest::newRow("no [Setup] yet") << QByteArray("[Ports]\nCOM3=/dev/ttyS9\n[Monitor]\nOpen=1\n");
}

// scripts/run's demo connects at the first Connect whatever an earlier demo chose or mapped: COM
// 1 is the simulator and chosen, nothing else is mapped, and the rest is the demo's own.
void TestCliExamples::demoChoosesTheSimulator()
{
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("labeller-tester.ini"));
    const QString link = dir.filePath(QStringLiteral("labeller-sim.tty"));
    QFile input(ini);
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(before);
    input.close();
    QProcess awk;
    awk.start(QStringLiteral("awk"),
              {QStringLiteral("-v"), QStringLiteral("link=") + link, QStringLiteral("-f"),
               sourcePath(QStringLiteral("scripts/run.d/demo-settings.awk")), ini});
    QVERIFY(awk.waitForFinished(10'000));
    QCOMPARE(awk.exitCode(), 0);
    const QByteArray after = awk.readAllStandardOutput();
    QFile output(ini);
    QVERIFY(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
    output.write(after);
    output.close();

    const IniFile settings(ini);
    QCOMPARE(settings.readInteger(u"Setup", u"Port", -1), 0);
    for (int com = 1; com <= 8; ++com)
        QCOMPARE(settings.readString(u"Ports", QStringLiteral("COM%1").arg(com), {}),
                 com == 1 ? link : QString());
    const bool hadSetup = before.toLower().contains("[setup]");
    QCOMPARE(settings.readString(u"Setup", u"Skip", {}),
             hadSetup ? QStringLiteral("120") : QString());
    QCOMPARE(settings.readInteger(u"Setup", u"Baud", 0), hadSetup ? 1 : 0);
    QCOMPARE(settings.readInteger(u"Monitor", u"Open", 0), before.isEmpty() ? 0 : 1);
}

// The commands the README gives for the demo's printer, written as its lines show into a FIFO
// that the simulator reads as scripts/run starts it, each then seen by labeller-cli: the red
// states a newcomer is promised.
void TestCliExamples::demoPrinterTakesTheReadmeCommands()
{
    struct Seen
    {
        QStringList asked; // of labeller-cli
        int exit;
        QByteArray said;
    };
    const QStringList status{QStringLiteral("status")};
    const QMap<QString, Seen> seen{
        {QStringLiteral("status 19"), {status, 0, "Out of Labels\n"}},
        {QStringLiteral("silent"), {status, 4, {}}},
        {QStringLiteral("talk"), {status, 0, "Out of Labels\n"}},
        {QStringLiteral("status 11"), {status, 0, "Ok\n"}},
        {QStringLiteral("answer-frames off"),
         {{QStringLiteral("--quiet"), QStringLiteral("send"), QStringLiteral("examples/ship.dwn")},
          4,
          {}}},
    };
    static const QRegularExpression kLine(
        QStringLiteral("\n(?:echo '([^']*)'|echo (\\S+)) > build/demo/printer +#"));
    QStringList commands;
    const QString readme = sourceFile(QStringLiteral("README.md"));
    for (auto it = kLine.globalMatch(readme); it.hasNext();) {
        const auto match = it.next();
        commands.append(match.captured(1) + match.captured(2));
    }
    QVERIFY(commands.size() >= 3);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("examples")));
    QVERIFY(QFile::copy(sourcePath(QStringLiteral("examples/ship.dwn")),
                        dir.filePath(QStringLiteral("examples/ship.dwn"))));
    const QString printer = dir.filePath(QStringLiteral("printer"));
    QCOMPARE(::mkfifo(QFile::encodeName(printer).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("labeller-sim.tty"));
    QProcess simulator;
    simulator.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("exec \"$0\" --link \"$1\" --quiet <>\"$2\""),
                     QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim"),
                     link, printer});
    EventWait wait;
    wait.wakeOn(&simulator, &QProcess::readyReadStandardOutput);
    wait.wakeOn(&simulator, &QProcess::finished);
    const auto line = [&] {
        wait.until(
            [&] { return simulator.canReadLine() || simulator.state() == QProcess::NotRunning; },
            std::chrono::seconds(20));
        return simulator.readLine();
    };
    QVERIFY(line().startsWith("/dev/"));
    for (const QString &command : std::as_const(commands)) {
        QVERIFY2(seen.contains(command), qPrintable(command));
        {
            QFile fifo(printer); // as echo writes it: opened, one line, closed
            QVERIFY(fifo.open(QIODevice::WriteOnly));
            fifo.write(command.toUtf8() + '\n');
        }
        QCOMPARE(line(), QByteArray("ok ") + command.toUtf8() + '\n');
        QProcess client;
        client.setWorkingDirectory(dir.path());
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-cli"),
                     QStringList{QStringLiteral("--port"), link} + seen[command].asked);
        QVERIFY(client.waitForFinished(30'000));
        QVERIFY2(client.exitCode() == seen[command].exit,
                 qPrintable(command + u' ' + QString::fromUtf8(client.readAllStandardError())));
        QCOMPARE(client.readAllStandardOutput(), seen[command].said);
    }
    simulator.terminate();
    QVERIFY(simulator.waitForFinished(5000));
}

// Every labeller-cli command line that the README and the manual page show, read from them now,
// runs as printed against simulated labellers: the devices they name stand for simulators, and
// the files they name are the examples shipped with it. A command that watches until Ctrl+C gets it
// after its first line.
void TestCliExamples::documentedExamplesRun_data()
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

void TestCliExamples::documentedExamplesRun()
{
    QFETCH(QStringList, words);
    // Three printers: the first answers COM1, COM2 and /dev/ttyUSB0; COM3 and /dev/ttyUSB1 are
    // two more.
    SimLabeller second;
    SimLabeller third;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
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
    // The examples where a checkout has them, in the folder the commands run in.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("examples")));
    const QDir examples(sourcePath(QStringLiteral("examples")));
    for (const QString &name : examples.entryList(QDir::Files))
        QVERIFY(
            QFile::copy(examples.filePath(name), dir.filePath(QStringLiteral("examples/") + name)));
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

QTEST_GUILESS_MAIN(TestCliExamples)
#include "tst_cli_examples.moc"
