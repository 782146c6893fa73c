// The port on Windows against the simulated labeller, a program of its own on the other side of
// a COM port: LABELLER_TEST_PORT names it (scripts/windows maps one onto labeller-sim's device
// under Wine); the simulator answers every status request with 11 and every frame.
#include "printer/Protocol.h"
#include "serial/DeviceIdentity.h"
#include "serial/SerialError.h"
#include "serial/TApdComPort.h"
#include "session/PrinterSession.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QString testPort()
{
    return qEnvironmentVariable("LABELLER_TEST_PORT");
}

// Downloads go their whole way: no question is ever answered no.
class Unattended : public DownloadQuestions
{
public:
    bool skipDownloadWhileOffline() override { return false; }
    void cannotSendFile(FileProblem, const QString &path) override { problems.append(path); }
    bool waitForEmptyPrinter() override { return true; }
    bool retryUnansweredFrame() override { return false; }
    void withdrawQuestion() override { }

    QStringList problems;
};

std::optional<SerialError> openFails(TApdComPort &port, const QString &device)
{
    try {
        port.openDevice(device);
    } catch (const SerialError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

class TestComLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pollHearsTheStatus();
    void portIsOneProgramsAtATime();
    void missingPortIsToldAsMissing();
    void formatFileGoesFrameByFrame();
    void portListNamesThePort();
};

void TestComLine::initTestCase()
{
    if (testPort().isEmpty())
        QSKIP("LABELLER_TEST_PORT names no COM port with the simulated labeller behind it");
}

void TestComLine::pollHearsTheStatus()
{
    PrinterSession session;
    session.setPollInterval(100ms);
    QSignalSpy status(&session, &PrinterSession::statusChanged);
    session.openDevice(testPort(), 19200);
    QTRY_COMPARE(session.status(), 0x11);
    QCOMPARE(status.last().at(1).toString(), QStringLiteral("Ok"));
    // The poll goes on: each request has its answer.
    QTRY_VERIFY(status.size() >= 5);
    QCOMPARE(session.status(), 0x11);
    session.close();
    QVERIFY(!session.isOpen());
}

void TestComLine::portIsOneProgramsAtATime()
{
    TApdComPort first;
    first.openDevice(testPort());
    TApdComPort second;
    const std::optional<SerialError> refused = openFails(second, testPort());
    QVERIFY(refused);
    QCOMPARE(refused->cause(), SerialError::Cause::Busy);
    // Windows refuses the second opening itself; where it does not (Wine), the port's lock does.
    const QString text = QString::fromUtf8(refused->what());
    QVERIFY2(
        text == QStringLiteral("Cannot open %1: another program has it open").arg(testPort())
            || text
                == QStringLiteral("Cannot open %1: another program holds its lock").arg(testPort()),
        qPrintable(text));

    first.setOpen(false);
    QVERIFY(!openFails(second, testPort()));
}

void TestComLine::missingPortIsToldAsMissing()
{
    TApdComPort port;
    const std::optional<SerialError> refused = openFails(port, QStringLiteral("COM250"));
    QVERIFY(refused);
    QCOMPARE(refused->cause(), SerialError::Cause::Missing);
    QVERIFY(!port.isOpen());
}

void TestComLine::formatFileGoesFrameByFrame()
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 1; i <= 40; ++i)
        content += "\x02" + QByteArray::number(i).rightJustified(3, '0') + "FRAME\x03\r\n";
    const QString path = dir.filePath(QStringLiteral("forty.dwn"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    file.close();

    PrinterSession session;
    session.setPollInterval(100ms);
    session.openDevice(testPort(), 19200);
    QTRY_COMPARE(session.status(), 0x11);
    Unattended questions;
    const PrinterSession::DownloadReport report = session.download(path, questions);
    QCOMPARE(report.end, PrinterSession::DownloadEnd::Finished);
    QCOMPARE(report.framesSent, 40);
    QCOMPARE(report.framesAnswered, 40);
    QCOMPARE(report.unrequested, 0);
    // The port is watched again: the poll hears the printer as before.
    const int before = session.status();
    QSignalSpy status(&session, &PrinterSession::statusChanged);
    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(session.status(), before);
}

void TestComLine::portListNamesThePort()
{
    QStringList listed;
    for (const serial::ListedPort &port : serial::listPorts())
        listed.append(port.location);
    QVERIFY2(listed.contains(testPort().toUpper()), qPrintable(listed.join(u' ')));
}

QTEST_GUILESS_MAIN(TestComLine)
#include "tst_comline.moc"
