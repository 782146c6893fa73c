#include "printer/Commands.h"
#include "printer/Protocol.h"

#include <QTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedBytes_data();
    void typedBytes();
    void printLabelMessage_data();
    void printLabelMessage();
    void speedFrame_data();
    void speedFrame();
    void skipFrame_data();
    void skipFrame();
    void wireTextRefusesWhatHasNoByte();
};

void TestProtocol::printLabelMessage_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("code"); // offsets 5 to 14

    const auto at = [](int y, int m, int d, int h, int min) {
        return QDateTime(QDate(y, m, d), QTime(h, min));
    };
    QTest::newRow("14:30 on 5 February 2025") << at(2025, 2, 5, 14, 30) << QByteArray("5036  0114");
    QTest::newRow("1 January") << at(2025, 1, 1, 12, 0) << QByteArray("5001  0112");
    QTest::newRow("31 December, leap year") << at(2024, 12, 31, 8, 0) << QByteArray("4366  0108");
    QTest::newRow("31 December, common year") << at(2025, 12, 31, 8, 0) << QByteArray("5365  0108");
    QTest::newRow("09:05") << at(2025, 3, 1, 9, 5) << QByteArray("5060  0109");
    QTest::newRow("23:59") << at(2025, 3, 1, 23, 59) << QByteArray("5060  0123");
    QTest::newRow("00:10") << at(2025, 3, 1, 0, 10) << QByteArray("5060  0100");
    QTest::newRow("year 2030") << at(2030, 6, 15, 10, 0) << QByteArray("0166  0110");
}

void TestProtocol::printLabelMessage()
{
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, code);
    const QByteArray expected
        = QByteArray("\x02\033E2\x18") + code + QByteArray("\x0D\0371\x17\x0C\x03");
    QCOMPARE(printer::printLabelMessage(now), expected);
    QCOMPARE(expected.size(), 21);
}

void TestProtocol::speedFrame_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("40") << 40 << QByteArray("\x02\x0FS40\x03");
    QTest::newRow("50") << 50 << QByteArray("\x02\x0FS50\x03");
    QTest::newRow("60") << 60 << QByteArray("\x02\x0FS60\x03");
    QTest::newRow("70") << 70 << QByteArray("\x02\x0FS70\x03");
    QTest::newRow("80") << 80 << QByteArray("\x02\x0FS80\x03");
    QTest::newRow("no selection") << 0 << QByteArray();
    QTest::newRow("between two") << 65 << QByteArray();
    QTest::newRow("above the fastest") << 90 << QByteArray();
}

void TestProtocol::speedFrame()
{
    QFETCH(int, speed);
    QFETCH(QByteArray, frame);
    QCOMPARE(printer::speedFrame(speed).value_or(QByteArray()), frame);
}

void TestProtocol::skipFrame_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("250") << QByteArray("250") << QByteArray("\x02\017D250\x03");
    QTest::newRow("blanks around 300") << QByteArray("  300 ") << QByteArray("\x02\017D300\x03");
    QTest::newRow("empty") << QByteArray() << QByteArray("\x02\017D\x03");
    QTest::newRow("inner blank kept") << QByteArray("1 0") << QByteArray("\x02\017D1 0\x03");
    QTest::newRow("controls trimmed")
        << QByteArray("\x00\t\03712\x20\x01", 7) << QByteArray("\x02\017D12\x03");
    QTest::newRow("only blanks") << QByteArray(" \t ") << QByteArray("\x02\017D\x03");
    QTest::newRow("letters as typed") << QByteArray("ab\xE9") << QByteArray("\x02\017Dab\xE9\x03");
}

void TestProtocol::skipFrame()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, frame);
    QCOMPARE(printer::skipFrame(text), frame);
}

void TestProtocol::wireTextRefusesWhatHasNoByte()
{
    QCOMPARE(printer::toWireText(QStringLiteral("250")), QByteArray("250"));
    QCOMPARE(printer::toWireText(QString::fromUtf8("\xC3\xA9")), QByteArray("\xE9"));
    QVERIFY(!printer::toWireText(QString::fromUtf8("25\xE2\x82\xAC"))); // the euro sign
}

void TestProtocol::typedBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("hex") << "02 0f 53 36 30 03" << QByteArray("\x02\x0fS60\x03") << QString();
    QTest::newRow("one byte in hex") << " 05 " << QByteArray("\x05") << QString();
    QTest::newRow("text with escapes") << "\\x02\\x0FS60\\x03\\r\\n"
                                       << QByteArray("\x02\x0fS60\x03\r\n") << QString();
    QTest::newRow("a backslash") << "A\\\\B" << QByteArray("A\\B") << QString();
    QTest::newRow("text that looks like no hex") << "505" << QByteArray("505") << QString();
    QTest::newRow("Latin-1 text") << "\u00e9" << QByteArray("\xe9") << QString();
    QTest::newRow("nothing") << "  " << QByteArray()
                             << "expected bytes in hex (\"05\") or text (\"\\x05\")";
    QTest::newRow("half an escape")
        << "\\x0" << QByteArray() << "expected two hex digits after \\x at 1";
    QTest::newRow("an unknown escape")
        << "ab\\q" << QByteArray() << "expected \\xHH, \\r, \\n, \\t or \\\\ at 3";
    QTest::newRow("beyond Latin-1")
        << "\u20ac" << QByteArray() << "\"\u20ac\" is no byte of the printer's; write it as \\xHH";
}

void TestProtocol::typedBytes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QString why;
    const auto parsed = printer::parseBytes(typed, &why);
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
    QCOMPARE(why, error);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
