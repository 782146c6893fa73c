#include "support/CliLine.h"
#include "support/SimLine.h"

#include <QFile>
#include <QTest>

// A command on one port against the printer through its port names, as on a bench with a real
// cable: what it puts on the wire and the answers it takes as its own. It needs nothing of the
// simulator but what its control line sets and reports, so it runs under Wine as well.
class TestCliLine : public CliLineBench
{
    Q_OBJECT

private Q_SLOTS:
    void commandsPutTheirBytesOnTheWire_data();
    void commandsPutTheirBytesOnTheWire();
    void rawBytesGoAsTypedAndTheirAnswerIsPaired();
    void answersAreTheirOwn_data();
    void answersAreTheirOwn();
    void watchShowsNothingFromBeforeItsStart();
};

void TestCliLine::commandsPutTheirBytesOnTheWire_data()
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

void TestCliLine::commandsPutTheirBytesOnTheWire()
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
    // What the command wrote last may still be on its way to the simulator.
    QTRY_COMPARE(m_sim->frameBytesReceived(), frames);
}

// Bytes of one's own: sent as typed, their answer paired with them in the log; a printer that
// says nothing is exit 4.
void TestCliLine::rawBytesGoAsTypedAndTheirAnswerIsPaired()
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

void TestCliLine::answersAreTheirOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("waiting"); // already in the port when the command starts
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output and error

    // An earlier run's speed frame was answered after that run had gone: the byte still waits
    // in the port.
    QTest::newRow("status after an earlier run's answer")
        << QStringList{"status"} << 0x04 << QByteArray("\x07") << 0 << "Ok\n";
    QTest::newRow("status --expect another")
        << QStringList{"status", "--expect", "ok"} << 0x19 << QByteArray() << 6
        << "expected ok, the printer says Out of Labels";
    QTest::newRow("status --expect in hex")
        << QStringList{"status", "--expect", "0x1c"} << 0x1C << QByteArray() << 0 << "Label Ready";
    QTest::newRow("print against Out of Labels")
        << QStringList{"print", "--count", "3", "--timeout", "1"} << 0x19 << QByteArray() << 4
        << "no \"Ok\" for 1 s after 0 of 3 labels (the printer says Out of Labels)";
    QTest::newRow("print three") << QStringList{"print", "--count", "3"} << 0x04 << QByteArray()
                                 << 0 << "3 labels sent; the printer says Ok";
}

void TestCliLine::answersAreTheirOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, waiting);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    m_sim->setStatus(quint8(status));
    if (!waiting.isEmpty())
        m_sim->send(waiting);
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((result.out + result.err).contains(said), qPrintable(result.out + result.err));
}

// A byte left in the port from before the run is not the printer's status now.
void TestCliLine::watchShowsNothingFromBeforeItsStart()
{
    m_sim->setStatus(0x11);
    m_sim->send(QByteArray(1, '\x19'));
    const Result result = run({"watch", "--seconds", "1"});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.first().section(u' ', 1).startsWith(QStringLiteral("Ok")),
             qPrintable(result.out));
    QVERIFY2(!result.out.contains(QStringLiteral("Out of Labels")), qPrintable(result.out));
}

QTEST_GUILESS_MAIN(TestCliLine)
#include "tst_cli_line.moc"
