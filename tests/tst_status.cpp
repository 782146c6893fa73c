#include "printer/Protocol.h"
#include "support/Wire.h"

#include <QTest>

// The printer's status bytes: what the status bar says for each, how it reads at a glance, and
// which ones let a label or a format download go.
class TestStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownBytesReadAsTheirStatus_data();
    void knownBytesReadAsTheirStatus();
    void everyOtherByteIsItsNumberAndAFault();
    void silenceIsAFault();
};

void TestStatus::knownBytesReadAsTheirStatus_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("empty");
    for (const KnownStatus &status : kKnownStatuses)
        QTest::newRow(statusRowName(status).constData())
            << status.code << QString::fromLatin1(status.text) << QString::fromLatin1(status.kind)
            << status.empty;
}

void TestStatus::knownBytesReadAsTheirStatus()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(bool, empty);
    QCOMPARE(printer::statusText(quint8(code)), text);
    QCOMPARE(printer::statusClassName(printer::statusClass(code)), kind);
    QCOMPARE(printer::isReadyReply(code), kind == u"ready");
    QCOMPARE(printer::isEmptyReply(code), empty);
    QCOMPARE(printer::replyWithCode(quint8(code)),
             QString::fromLatin1(statusRowName(
                 *std::find_if(std::cbegin(kKnownStatuses), std::cend(kKnownStatuses),
                               [code](const KnownStatus &s) { return s.code == code; }))));
}

// A byte the printer does not define is shown as it came, in decimal (never -1), and nothing
// is sent on it.
void TestStatus::everyOtherByteIsItsNumberAndAFault()
{
    for (int code = 0; code <= 0xFF; ++code) {
        if (std::any_of(std::cbegin(kKnownStatuses), std::cend(kKnownStatuses),
                        [code](const KnownStatus &s) { return s.code == code; }))
            continue;
        QCOMPARE(printer::statusText(quint8(code)), QString::number(code));
        QCOMPARE(printer::statusClass(code), printer::StatusClass::Fault);
        QVERIFY(!printer::isReadyReply(code));
        QVERIFY(!printer::isEmptyReply(code));
    }
    QCOMPARE(printer::replyWithCode(0x05), QStringLiteral("0x05 5"));
}

void TestStatus::silenceIsAFault()
{
    QCOMPARE(printer::statusClass(printer::kNoReply), printer::StatusClass::Fault);
    QVERIFY(!printer::isReadyReply(printer::kNoReply));
    QVERIFY(!printer::isEmptyReply(printer::kNoReply));
}

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
