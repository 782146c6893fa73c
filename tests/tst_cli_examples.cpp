#include "cli/StepReader.h"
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

// Every labeller-cli command line that the README and the manual page show, read from them now,
// runs as printed against simulated labellers: the devices they name stand for simulators, and
// the files they name are there. A command that watches until Ctrl+C gets it after its first
// line.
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

QTEST_GUILESS_MAIN(TestCliExamples)
#include "tst_cli_examples.moc"
