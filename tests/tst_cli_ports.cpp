#include "sim/SimLabeller.h"
#include "support/CliRun.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

// One plan on several ports at once.
class TestCliPorts : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void planRunsOnEveryPortAtOnce();

private:
    // The station's plan and the format it sends (in formats/); the plan's path.
    QString writeStationPlan();
    // A log each, named after its port; only the answering printer's has the label.
    void checkLogsNamedAfterTheirPorts(const SimLabeller &mute);
    void checkBothPortsWereBusyAtOnce(const SimLabeller &mute);
    void checkSummariesAndTheWorseEnd(const QString &out, const SimLabeller &mute);
    void checkReportHasASuiteEach(const QString &report);
    void checkRunTookTheLongerPortsTime(const QString &out, const QString &report);
};

QString TestCliPorts::writeStationPlan()
{
    writeFile(QStringLiteral("formats/ship.dwn"),
              "\x02"
              "1A\x03\x02"
              "2B\x03");
    return writeFile(QStringLiteral("station.plan"),
                     "# station 4\nstatus --expect ok\nspeed 60\nsend formats/ship.dwn\n"
                     "print --count 2\nstatus\n");
}

void TestCliPorts::checkLogsNamedAfterTheirPorts(const SimLabeller &mute)
{
    for (const SimLabeller *sim : {static_cast<const SimLabeller *>(m_sim.get()), &mute}) {
        QString name = sim->devicePath().mid(1);
        QFile file(m_dir.filePath(QStringLiteral("station-%1.log").arg(name.replace(u'/', u'_'))));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("connected to ") + sim->devicePath()),
                 qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("print label")), sim == m_sim.get());
    }
}

void TestCliPorts::checkBothPortsWereBusyAtOnce(const SimLabeller &mute)
{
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
}

void TestCliPorts::checkSummariesAndTheWorseEnd(const QString &out, const SimLabeller &mute)
{
    QList<QJsonObject> summaries;
    for (const QJsonObject &event : jsonEvents(out))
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
    const QJsonObject end = jsonEvents(out).back();
    QCOMPARE(end.value(QStringLiteral("exit")).toInt(), 4);
    QVERIFY2(end.value(QStringLiteral("reason")).toString().startsWith(mute.devicePath()),
             qPrintable(end.value(QStringLiteral("reason")).toString()));
}

void TestCliPorts::checkReportHasASuiteEach(const QString &report)
{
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

// The ports ran side by side: the report's whole time is the longer port's, not their sum.
void TestCliPorts::checkRunTookTheLongerPortsTime(const QString &out, const QString &report)
{
    double longest = 0;
    for (const QJsonObject &event : jsonEvents(out))
        if (event.value(QStringLiteral("event")).toString() == u"summary")
            longest = qMax(longest, event.value(QStringLiteral("seconds")).toDouble());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("testsuites"));
    QCOMPARE(xml.attributes().value(QStringLiteral("time")).toString(),
             QString::number(longest, 'f', 3));
}

// Two stations at once, one of whose printers takes frames without a word: each port keeps to
// its own plan and report, and the run ends with the worse code.
void TestCliPorts::planRunsOnEveryPortAtOnce()
{
    SimLabeller mute;
    mute.setAnswerFrames(false);
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("formats")));
    const QString plan = writeStationPlan();
    const QString report = m_dir.filePath(QStringLiteral("station.xml"));
    const QString log = m_dir.filePath(QStringLiteral("station.log"));
    const Result result = run({"--port", m_sim->devicePath(), "--port", mute.devicePath(), "--json",
                               "--report", report, "--log", log, "run", plan});
    QCOMPARE(result.exitCode, 4);
    checkLogsNamedAfterTheirPorts(mute);
    if (QTest::currentTestFailed())
        return;
    checkBothPortsWereBusyAtOnce(mute);
    if (QTest::currentTestFailed())
        return;
    checkSummariesAndTheWorseEnd(result.out, mute);
    if (QTest::currentTestFailed())
        return;
    checkReportHasASuiteEach(report);
    if (QTest::currentTestFailed())
        return;
    checkRunTookTheLongerPortsTime(result.out, report);
}

QTEST_GUILESS_MAIN(TestCliPorts)
#include "tst_cli_ports.moc"
