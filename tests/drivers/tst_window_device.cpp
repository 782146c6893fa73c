// The tester's window on a real serial device, run in the driver test's guest by
// scripts/drivers (not by CTest: it needs the device and the printer behind it).
//   LABELLER_DEVICE   the device COM 1 leads to (/dev/ttyUSB0, a by-id link, /dev/ttyS1)
//   LABELLER_BAUD     19200 or 9600
//   LABELLER_FORMAT   a format file whose every frame the printer answers
#include "support/WindowRig.h"
#include "serial/TApdComPort.h"

#include <QFile>
#include <QTest>

namespace {

QString setting(const char *name)
{
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: this test is run by scripts/drivers in its guest", name);
    return value;
}

// The window, its COM 1 the device, at the rate asked for.
class DeviceRig : public WindowRig
{
public:
    DeviceRig()
        : WindowRig(&QDateTime::currentDateTime)
    {
        const QByteArray baudIndex = setting("LABELLER_BAUD") == u"9600" ? "1" : "0";
        start(setting("LABELLER_DEVICE"), "[Setup]\nBaud=" + baudIndex + '\n');
    }
};

} // namespace

class TestWindowDevice : public QObject
{
    Q_OBJECT

private slots:
    void connectsHearsDownloadsAndDisconnects();
};

// The operator's day on one device: Connect, the status heard, a format file sent with every
// frame answered, Disconnect leaving the window as before.
void TestWindowDevice::connectsHearsDownloadsAndDisconnects()
{
    DeviceRig rig;
    QVERIFY(rig.connectAndHear(0x11));
    QCOMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));
    QCOMPARE(rig.window->session()->port()->baud(), setting("LABELLER_BAUD").toInt());

    QFile format(setting("LABELLER_FORMAT"));
    QVERIFY2(format.open(QIODevice::ReadOnly), qPrintable(format.fileName()));
    const QByteArray content = format.readAll();
    const qsizetype frames = content.count('\002');
    rig.writeFormatFile(content);
    rig.button("btnSendFormat")->click();
    const QString said = rig.window->resultText();
    QVERIFY2(said.contains(QStringLiteral("%1 of %1 frames answered").arg(frames)),
             qPrintable(said));
    QCOMPARE(rig.downloadLeftovers(), QStringList());
    QCOMPARE(rig.answerer.boxes().size(), 0);
    QTRY_COMPARE(rig.window->statusPanelText(), QStringLiteral("Ok"));

    rig.button("btnDisconnect")->click();
    QCOMPARE(rig.notDisconnected(), QStringList());
}

QTEST_MAIN(TestWindowDevice)
#include "tst_window_device.moc"
