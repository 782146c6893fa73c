#include "printer/Protocol.h"

#include <QTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replyText_data();
    void replyText();
};

void TestProtocol::replyText_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("empty");

    QTest::newRow("0x04 ok") << 0x04 << "Ok" << true << false;
    QTest::newRow("0x07 format problem") << 0x07 << "Format Problem" << false << false;
    QTest::newRow("0x11 ok, empty") << 0x11 << "Ok" << true << true;
    QTest::newRow("0x12 ok, empty") << 0x12 << "Ok" << true << true;
    QTest::newRow("0x13 take up full") << 0x13 << "Take Up Full" << false << false;
    QTest::newRow("0x14 buffer full") << 0x14 << "Buffer Full" << false << false;
    QTest::newRow("0x19 out of labels") << 0x19 << "Out of Labels" << false << false;
    QTest::newRow("0x1c label ready") << 0x1C << "Label Ready" << false << false;
    QTest::newRow("0x1d buffer full") << 0x1D << "Buffer Full" << false << false;
    QTest::newRow("0x00 in decimal") << 0x00 << "0" << false << false;
    QTest::newRow("0x05 in decimal") << 0x05 << "5" << false << false;
    QTest::newRow("0x10 in decimal") << 0x10 << "16" << false << false;
    QTest::newRow("0xff in decimal, never -1") << 0xFF << "255" << false << false;
}

void TestProtocol::replyText()
{
    QFETCH(int, reply);
    QFETCH(QString, text);
    QFETCH(bool, ready);
    QFETCH(bool, empty);
    QCOMPARE(printer::statusText(quint8(reply)), text);
    QCOMPARE(printer::isReadyReply(reply), ready);
    QCOMPARE(printer::isEmptyReply(reply), empty);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
