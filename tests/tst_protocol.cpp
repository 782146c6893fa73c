/*
 * Checks by tables how text and times become bytes for the printer: the label message built from a
 * date, the frames of the speed and skip settings, and the bytes a tester types in hex or after
 * "text:". The setting frames are also read back, so building a frame and recognising it have to
 * agree. Refusals are compared word for word, with the column they name. In the tables with
 * refusals an empty byte array stands for one, and the test methods decide by it or by the error
 * text what to expect.
 */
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
    void commandFrames_data();
    void commandFrames();
    void wireTextRefusesWhatHasNoByte();
};

// The ten characters of the code are the last digit of the year, the day of the year in three
// digits, two blanks, "01" in these rows, and the hour in two digits. 5 February 2025 at 14:30
// gives "5", "036" (31 + 5), blanks, "01", "14". The rows pin the edges: day 366 in a leap year,
// minutes dropped and not rounded (23:59 gives "23"), midnight as "00", and 2030 giving the digit
// 0.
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
    // ESC and US are written in octal because a hex escape takes as many hex digits as follow:
    // "\x1BE2" would swallow the "E2", and "\x1F1" the "1". An octal escape ends after three
    // digits.
    const QByteArray expected
        = QByteArray("\x02\033E2\x18") + code + QByteArray("\x0D\0371\x17\x0C\x03");
    QCOMPARE(printer::printLabelMessage(now), expected);
    // Five bytes before the code, ten of code and six after it; this catches a row whose expected
    // code has the wrong length.
    QCOMPARE(expected.size(), 21);
}

void TestProtocol::commandFrames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("frame"); // empty: refused
    QTest::addColumn<QString>("said"); // the monitor's meaning, or the refusal

    const auto speed = [](const char *argument, const char *frame) {
        QTest::newRow((QByteArray("speed ") + argument).constData())
            << "speed" << QString::fromLatin1(argument) << QByteArray(frame)
            << QStringLiteral("set speed %1").arg(QLatin1String(argument));
    };
    speed("40", "\x02\x0FS40\x03");
    speed("50", "\x02\x0FS50\x03");
    speed("60", "\x02\x0FS60\x03");
    speed("70", "\x02\x0FS70\x03");
    speed("80", "\x02\x0FS80\x03");
    // Only the exact five speeds pass. A number between two of them (65) is refused like one
    // outside the range or a word, and nothing is rounded to the nearest speed.
    for (const char *refused : {"", "0", "65", "90", "30", "fast"})
        QTest::newRow((QByteArray("speed refused: ") + refused).constData())
            << "speed" << QString::fromLatin1(refused) << QByteArray()
            << QStringLiteral("the speed is one of 40, 50, 60, 70, 80, not \"%1\"")
                   .arg(QLatin1String(refused));

    const auto skip = [](const char *name, const QString &argument, const QByteArray &frame,
                         const QString &sent) {
        QTest::newRow(name) << "skip" << argument << frame
                            << QStringLiteral("set skip distance \"%1\"").arg(sent);
    };
    skip("skip 250", "250", "\x02\017D250\x03", "250");
    skip("skip: blanks around 300", "  300 ", "\x02\017D300\x03", "300");
    // Unlike the speed, an empty skip distance is accepted: the frame goes out with nothing
    // between "D" and ETX. That is why its expected frame is not empty, which would mean a
    // refusal.
    skip("skip: empty", "", "\x02\017D\x03", "");
    skip("skip: inner blank kept", "1 0", "\x02\017D1 0\x03", "1 0");
    // The length of 7 has to be given, since the text starts with a NUL that would otherwise end
    // it at once. Control characters are trimmed at both ends along with blanks, leaving "12".
    skip("skip: controls trimmed", QString::fromLatin1("\x00\t\03712\x20\x01", 7),
         "\x02\017D12\x03", "12");
    skip("skip: only blanks", " \t ", "\x02\017D\x03", "");
    skip("skip: letters as typed", QString::fromLatin1("ab\xE9"), "\x02\017Dab\xE9\x03",
         QString::fromLatin1("ab\xE9"));
    QTest::newRow("skip refused: no byte for the character")
        << "skip" << QString::fromUtf8("25\xE2\x82\xAC") << QByteArray()
        << QStringLiteral("the skip distance holds characters that are no byte of the "
                          "printer's (only Latin-1 fits)");
}

// Each setting's frame from its argument, what the monitor calls it, and what is refused.
void TestProtocol::commandFrames()
{
    QFETCH(QString, command);
    QFETCH(QString, argument);
    QFETCH(QByteArray, frame);
    QFETCH(QString, said);
    const printer::Command *setting = printer::commandNamed(command);
    QVERIFY(setting);
    QString error;
    const std::optional<QByteArray> bytes = printer::commandArgument(*setting, argument, &error);
    if (frame.isEmpty()) {
        QVERIFY(!bytes);
        QCOMPARE(error, said);
        return;
    }
    QVERIFY2(bytes, qPrintable(error));
    QCOMPARE(printer::commandFrame(*setting, *bytes), frame);
    // Compares pointers: commandOf must lead back to the very Command object that commandNamed
    // returned, not to an equal copy.
    QCOMPARE(printer::commandOf(frame), setting);
    QCOMPARE(printer::describeMessage(frame), said);
}

void TestProtocol::wireTextRefusesWhatHasNoByte()
{
    QCOMPARE(printer::toWireText(QStringLiteral("250")), QByteArray("250"));
    // Two bytes in UTF-8 become the single Latin-1 byte E9, so the conversion goes by character
    // and does not pass UTF-8 through.
    QCOMPARE(printer::toWireText(QString::fromUtf8("\xC3\xA9")), QByteArray("\xE9"));
    QVERIFY(!printer::toWireText(QString::fromUtf8("25\xE2\x82\xAC"))); // the euro sign
}

// Columns in the errors count from 1 over the whole typed text, the prefix "text:" included: in
// "text:ab\x" the backslash is the eighth character, so the error names column 8.
void TestProtocol::typedBytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("hex") << "02 0f 53 36 30 03" << QByteArray("\x02\x0fS60\x03") << QString();
    QTest::newRow("one byte in hex") << " 05 " << QByteArray("\x05") << QString();
    QTest::newRow("pairs several spaces apart")
        << "02  0F   53" << QByteArray("\x02\x0fS") << QString();
    QTest::newRow("text with escapes") << "text:\\x02\\x0FS60\\x03\\r\\n"
                                       << QByteArray("\x02\x0fS60\x03\r\n") << QString();
    QTest::newRow("a backslash") << "text:A\\\\B" << QByteArray("A\\B") << QString();
    QTest::newRow("text keeps its blanks") << "text: a " << QByteArray(" a ") << QString();
    QTest::newRow("digits as text") << "text:505" << QByteArray("505") << QString();
    QTest::newRow("Latin-1 text") << "text:\u00e9" << QByteArray("\xe9") << QString();

    const auto refused = [](const char *name, const QString &typed, const QString &error) {
        QTest::newRow(name) << typed << QByteArray() << error;
    };
    refused("nothing", "  ", R"(expected bytes in hex ("05") or text after text: ("text:S60"))");
    refused("nothing after text:", "text:", "expected text after text:");
    refused("a digit missing", "02 0F 53 36 30 0",
            R"(column 16 of the bytes: "0" is half a byte: a byte is two hex digits)");
    refused("a digit missing inside", "02 F 03",
            R"(column 4 of the bytes: "F" is half a byte: a byte is two hex digits)");
    refused("no hex digit", "0G",
            R"(column 2 of the bytes: "G" is no hex digit (text goes after text:))");
    // The column is that of the first digit too many, here the "5" at 6, while the quoted text is
    // the whole group "0F53" that starts at column 4.
    refused("pairs run together", "02 0F53",
            R"(column 6 of the bytes: "0F53" is more than a byte: a space goes between bytes)");
    refused("digits without text:", "505",
            R"(column 3 of the bytes: "505" is more than a byte: a space goes between bytes)");
    refused("words without text:", "status",
            R"(column 1 of the bytes: "s" is no hex digit (text goes after text:))");
    refused("escapes without text:", R"(\x05)",
            R"(column 1 of the bytes: "\" is no hex digit (text goes after text:))");
    refused("a tab between pairs", "02\t0F",
            "column 3 of the bytes: \"\t\" is no hex digit (text goes after text:)");
    refused("half an escape", R"(text:\x0)", R"(column 6 of the bytes: \x takes two hex digits)");
    refused("an escape at the end", R"(text:ab\x)",
            R"(column 8 of the bytes: \x takes two hex digits)");
    // The next three rows hold a sign or a blank after \x. General number conversions often accept
    // those, so the rows make sure that both characters are required to be hex digits.
    refused("an escape with a minus", R"(text:\x-1)",
            R"(column 6 of the bytes: \x takes two hex digits)");
    refused("an escape with a plus", R"(text:A\x+5)",
            R"(column 7 of the bytes: \x takes two hex digits)");
    refused("an escape with a blank", R"(text:\x 5)",
            R"(column 6 of the bytes: \x takes two hex digits)");
    refused("an unknown escape", R"(text:ab\q)",
            R"(column 8 of the bytes: expected \xHH, \r, \n, \t or \\)");
    refused("beyond Latin-1", "text:\u20ac",
            "column 6 of the bytes: \"\u20ac\" is no byte of the printer's; write it as \\xHH");
}

void TestProtocol::typedBytes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QString why;
    const auto parsed = printer::parseBytes(typed, &why);
    // A refusal gives no value and is compared as an empty array. The error text tells the two
    // outcomes apart: it must be filled for a refusal and stay empty for a success.
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
    QCOMPARE(why, error);
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
