// labeller-cli's console closed, or the user logged off, or Windows shutting down: Windows ends
// the process as soon as the console's control handler returns, so the handler holds it until
// the run has written its report and closed the port. LABELLER_TEST_PORT names the COM port with
// the simulated labeller behind it.
#include "cli/LabellerCli.h"
#include "serial/SystemPort.h"
#include "signals/ProcessEnd.h"
#include "signals/TerminationSignals.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <windows.h>

class TestCloseSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void runEndsBeforeTheHandlerReturns_data();
    void runEndsBeforeTheHandlerReturns();
};

void TestCloseSignal::initTestCase()
{
    if (qEnvironmentVariable("LABELLER_TEST_PORT").isEmpty())
        QSKIP("LABELLER_TEST_PORT names no COM port with the simulated labeller behind it");
}

void TestCloseSignal::runEndsBeforeTheHandlerReturns_data()
{
    QTest::addColumn<unsigned long>("event");
    QTest::newRow("console closed") << static_cast<unsigned long>(CTRL_CLOSE_EVENT);
    QTest::newRow("logoff") << static_cast<unsigned long>(CTRL_LOGOFF_EVENT);
    QTest::newRow("shutdown") << static_cast<unsigned long>(CTRL_SHUTDOWN_EVENT);
}

void TestCloseSignal::runEndsBeforeTheHandlerReturns()
{
    QFETCH(unsigned long, event);
    const QString port = qEnvironmentVariable("LABELLER_TEST_PORT");
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("unit.xml"));
    const QString log = dir.filePath(QStringLiteral("unit.log"));
    const int descriptor = TerminationSignals::block();
    QVERIFY(descriptor >= 0);
    auto cli = std::make_unique<LabellerCli>(
        QStringList{QStringLiteral("labeller-cli"), QStringLiteral("--port"), port,
                    QStringLiteral("--report"), report, QStringLiteral("--log"), log,
                    QStringLiteral("watch"), QStringLiteral("--seconds"), QStringLiteral("60")},
        descriptor);

    // The system's own thread for the handler; what it finds the moment the handler returns is
    // all that a real Windows would leave of the run.
    bool taken = false;
    QByteArray reportOnReturn;
    std::optional<SystemPort::OpenFailure> portOnReturn;
    QThread *console = QThread::create([&] {
        taken = TerminationSignals::consoleControl(event);
        QFile written(report);
        if (written.open(QIODevice::ReadOnly))
            reportOnReturn = written.readAll();
        SystemPort probe;
        portOnReturn = probe.open(port, 19200);
        probe.close(true);
    });
    console->start();
    const int code = cli->run();
    cli.reset();
    QVERIFY(console->wait());
    delete console;

    QCOMPARE(code, 130);
    QVERIFY(taken);
    QVERIFY2(reportOnReturn.contains("interrupted"), reportOnReturn.constData());
    QVERIFY2(!portOnReturn, qPrintable(portOnReturn ? portOnReturn->reason : QString()));
    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.size() > 0);
}

// The way labeller-cli ends, which this test's runs share.
int main(int argc, char *argv[])
{
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        TestCloseSignal test;
        code = QTest::qExec(&test, argc, argv);
    }
    return processEnd::leave(code);
}
#include "tst_closesignal.moc"
