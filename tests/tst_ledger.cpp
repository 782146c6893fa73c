#include "session/MessageLedger.h"

#include <QTest>

using Sent = MessageLedger::Sent;

namespace {

constexpr qint64 kMs = 1'000'000;
constexpr auto kPoll = std::chrono::milliseconds(500);
constexpr auto kReplyTimeout = std::chrono::milliseconds(5000);

// As the session asks: a status request for as long as a frame is given, the rest for a poll
// interval.
std::chrono::nanoseconds owedFor(Sent kind)
{
    return kind == Sent::StatusRequest ? kReplyTimeout : kPoll;
}

// Plays a script on a ledger at 9600 baud, one step a word:
//   status@T, label@T, speed@T, frameN@T, frameNagain@T   written at T ms (frames owed without
//                                                         limit, see owedFor for the rest)
//   refused@T                                             a label the port refused
//   HEX@T                                                 bytes read at T ms ("11", "1119")
//   settleN@T                                             frame N's sends owed until T at most
//   abandon                                               the line is gone
//   forget                                                a new connection: the pace forgotten
//   owed@T                                                asks what is owed at T
// and says what became of each message ("1 answered 11, 2 unanswered, 3 owed"), then the bytes
// that answered nothing and the messages counted unanswered.
QString play(const QString &script)
{
    MessageLedger ledger;
    ledger.setLineRate(9600);
    ledger.setPollInterval(kPoll);
    QList<qint64> ids;
    QHash<int, qint64> firstSend;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        const QString what = step.section(u'@', 0, 0);
        const qint64 atNs = qint64(step.section(u'@', 1).toDouble() * kMs);
        if (what == u"status" || what == u"label" || what == u"speed") {
            const Sent kind = what == u"status" ? Sent::StatusRequest
                : what == u"label"              ? Sent::PrintSingle
                                                : Sent::Command;
            ids.append(ledger.written(kind, what == u"status" ? 1 : 21, atNs, owedFor(kind)).id);
        } else if (what.startsWith(u"frame")) {
            const int frame = what.mid(5, 1).toInt();
            const bool again = what.endsWith(u"again");
            ids.append(
                ledger.written(Sent::FormatFrame, 6, atNs, std::nullopt, frame, again ? 1 : 0).id);
            if (!again)
                firstSend.insert(frame, ids.back());
        } else if (what == u"refused") {
            ids.append(ledger.notSent(Sent::PrintSingle, 21, atNs).id);
        } else if (what.startsWith(u"settle")) {
            const int frame = what.mid(6).toInt();
            ledger.settleFrame(frame, firstSend.value(frame), atNs);
        } else if (what == u"abandon") {
            ledger.abandonOwed();
        } else if (what == u"forget") {
            ledger.forgetPace();
        } else if (what == u"owed") {
            ledger.owed(atNs);
        } else {
            ledger.arrived(QByteArray::fromHex(what.toLatin1()), atNs);
        }
    }
    QStringList fates;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const std::optional<MessageLedger::Message> message = ledger.find(ids.at(i));
        QString fate = QString::fromLatin1(QMetaEnum::fromType<MessageLedger::Fate>().valueToKey(
                                               int(message->fate)))
                           .toLower();
        if (message->fate == MessageLedger::Fate::Answered)
            fate += u' ' + QString::number(message->answer, 16);
        fates.append(QStringLiteral("%1 %2").arg(i + 1).arg(fate));
    }
    return fates.join(QStringLiteral(", "))
        + QStringLiteral("; unrequested %1, unanswered %2")
              .arg(ledger.unrequestedBytes())
              .arg(ledger.unansweredCount());
}

} // namespace

// The one place that pairs the printer's bytes with the messages they answer.
class TestLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pairsAnswersWithMessages_data();
    void pairsAnswersWithMessages();
    void answerTimeCountsFromTheLastBit();
    void owedSaysUntilWhen();
};

namespace {

// Status requests only: in order, the time each is owed, the printer's pace.
void statusRequestRows()
{
    QTest::newRow("owed until answered") << "status@0"
                                         << "1 owed; unrequested 0, unanswered 0";
    QTest::newRow("answered") << "status@0 11@5"
                              << "1 answered 11; unrequested 0, unanswered 0";
    // Before the printer's pace is known, owed for the reply time-out after its bit has left
    // the line (1.04 ms at 9600 baud).
    QTest::newRow("answered just in time") << "status@0 1c@5001"
                                           << "1 answered 1c; unrequested 0, unanswered 0";
    QTest::newRow("expired: its late answer answers nothing")
        << "status@0 11@5002"
        << "1 unanswered; unrequested 1, unanswered 1";
    QTest::newRow("in order: the oldest owed first")
        << "status@0 status@100 1119@150"
        << "1 answered 11, 2 answered 19; unrequested 0, unanswered 0";
    QTest::newRow("one byte of two: the second stays owed")
        << "status@0 status@100 11@150"
        << "1 answered 11, 2 owed; unrequested 0, unanswered 0";
    QTest::newRow("slower than the poll: each answer is its own request's")
        << "status@0 status@500 11@600 status@1000 12@1100 status@1500 13@1600"
        << "1 answered 11, 2 answered 12, 3 answered 13, 4 owed; unrequested 0, unanswered 0";
    QTest::newRow("slower than the poll: a late first answer is still the first request's")
        << "status@0 status@500 status@1000 status@1500 11@1700"
        << "1 answered 11, 2 owed, 3 owed, 4 owed; unrequested 0, unanswered 0";
    // Once the printer's pace is known (10 ms here), a request it left unanswered for that and
    // half a poll interval more was lost: later answers are not pushed back onto it.
    QTest::newRow("a lost request does not take the next one's answer")
        << "status@0 11@11 status@500 status@1000 12@1011 status@1500 13@1511"
        << "1 answered 11, 2 unanswered, 3 answered 12, 4 answered 13; unrequested 0, "
           "unanswered 1";
    QTest::newRow("a printer that slows down keeps its answers")
        << "status@0 11@11 status@500 12@711 status@1000 13@1411"
        << "1 answered 11, 2 answered 12, 3 answered 13; unrequested 0, unanswered 0";
    // Heard before, silent, back: the requests it never heard are not its answers'.
    QTest::newRow("back after a silence: the request it heard gets the answer")
        << "status@0 11@11 status@500 status@1000 status@1500 status@2000 status@2500 "
           "status@3000 14@3011"
        << "1 answered 11, 2 unanswered, 3 unanswered, 4 unanswered, 5 unanswered, "
           "6 unanswered, 7 answered 14; unrequested 0, unanswered 5";
    // Nothing heard on the line yet: once a request has gone unanswered for the reply
    // time-out, the printer hears nothing, and the next requests are owed for a poll interval.
    QTest::newRow("silent from the start, then back")
        << "status@0 status@500 status@1000 status@1500 status@2000 status@2500 status@3000 "
           "status@3500 status@4000 status@4500 status@5000 status@5500 status@6000 "
           "status@6500 11@6511"
        << "1 unanswered, 2 unanswered, 3 unanswered, 4 unanswered, 5 unanswered, "
           "6 unanswered, 7 unanswered, 8 unanswered, 9 unanswered, 10 unanswered, "
           "11 unanswered, 12 unanswered, 13 unanswered, 14 answered 11; unrequested 0, "
           "unanswered 13";
    QTest::newRow("a silent request before does not take the later one's answer")
        << "status@0 status@5100 11@5110"
        << "1 unanswered, 2 answered 11; unrequested 0, unanswered 1";
}

// Labels and settings, which may go unanswered; frames and their resends; the line lost.
void otherMessageRows()
{
    QTest::newRow("optional: a label is not owed once a status request is out")
        << "label@0 status@10 11@20"
        << "1 unanswered, 2 answered 11; unrequested 0, unanswered 1";
    QTest::newRow("optional: a speed frame answered before the next request")
        << "speed@0 11@5 status@10 11@20"
        << "1 answered 11, 2 answered 11; unrequested 0, unanswered 0";
    QTest::newRow("unrequested: nothing owed") << "11@0 status@10 1111@20"
                                               << "1 answered 11; unrequested 2, unanswered 0";
    QTest::newRow("resend: the answer goes to the newest send, the first stays owed")
        << "frame1@0 frame1again@5000 11@5006"
        << "1 owed, 2 answered 11; unrequested 0, unanswered 0";
    QTest::newRow("resend: settled, the first send expires")
        << "frame1@0 frame1again@5000 11@5006 settle1@5100 owed@5200"
        << "1 unanswered, 2 answered 11; unrequested 0, unanswered 1";
    QTest::newRow("resend: both answered, the late one by the first")
        << "frame1@0 frame1again@5000 11@5006 11@5010"
        << "1 answered 11, 2 answered 11; unrequested 0, unanswered 0";
    QTest::newRow("frames wait without limit") << "frame1@0 owed@600000 11@600001"
                                               << "1 answered 11; unrequested 0, unanswered 0";
    QTest::newRow("not sent: never owed") << "refused@0 11@5"
                                          << "1 notsent; unrequested 1, unanswered 0";
    // A printer found again after a loss ignores its first request as it starts up: with the
    // pace it had, that request is given up before the next, which gets the answer. On a new
    // connection nothing says so, and the answer is the first request's.
    QTest::newRow("found again after a loss: the pace it had")
        << "status@0 11@200 abandon status@1000 status@1500 11@1700"
        << "1 answered 11, 2 unanswered, 3 answered 11; unrequested 0, unanswered 1";
    QTest::newRow("a new connection: no pace yet")
        << "status@0 11@200 abandon forget status@1000 status@1500 11@1700"
        << "1 answered 11, 2 answered 11, 3 owed; unrequested 0, unanswered 0";
    QTest::newRow("abandoned by a lost line: not counted unanswered")
        << "status@0 frame1@5 abandon 11@10"
        << "1 unanswered, 2 unanswered; unrequested 1, unanswered 0";
}

} // namespace

void TestLedger::pairsAnswersWithMessages_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("became");
    statusRequestRows();
    otherMessageRows();
}

void TestLedger::pairsAnswersWithMessages()
{
    QFETCH(QString, script);
    QFETCH(QString, became);
    QCOMPARE(play(script), became);
}

// From the message's last bit leaving the line, at the line's rate, to the byte read.
void TestLedger::answerTimeCountsFromTheLastBit()
{
    MessageLedger ledger;
    ledger.setLineRate(19200);
    // 6 bytes of 10 bits are 60 bits, and 60 / 19200 s is 3.125 ms. The byte read at 13.125 ms
    // below therefore gives an answer time of 10 ms.
    QCOMPARE(MessageLedger::wireTimeNs(6, 19200), 3'125'000);
    ledger.written(Sent::Command, 6, 0, kPoll);
    ledger.arrived("\x11", 13'125'000);
    QCOMPARE(ledger.lastAnswerTimeNs(), std::optional<qint64>(10'000'000));
    ledger.written(Sent::StatusRequest, 1, 20 * kMs, kPoll);
    // One byte takes 520,833 ns at this rate, rounded down, so the sum leaves exactly 30 ms.
    ledger.arrived("\x11", 20 * kMs + 520'833 + 30 * kMs);
    QCOMPARE(ledger.lastAnswerTimeNs(), std::optional<qint64>(30 * kMs));
    QCOMPARE(ledger.answerTimes().count(), 2);
}

// What a caller waits for before it writes: nothing, until a time, or without limit.
void TestLedger::owedSaysUntilWhen()
{
    MessageLedger ledger;
    ledger.setLineRate(9600);
    QVERIFY(!ledger.owed(0).any);
    ledger.written(Sent::StatusRequest, 1, 0, kPoll);
    const MessageLedger::Owed status = ledger.owed(kMs);
    QVERIFY(status.any);
    // A point on the same clock as the write, not the time remaining: asking at 1 ms does not move
    // it.
    QCOMPARE(status.untilNs, std::optional<qint64>(1'041'666 + 500 * kMs));
    ledger.written(Sent::FormatFrame, 6, 2 * kMs, std::nullopt, 1);
    const MessageLedger::Owed frame = ledger.owed(3 * kMs);
    // One message without a limit leaves the whole answer without one, even while the status
    // request still has its own. With any set, an empty untilNs means no limit.
    QVERIFY(frame.any && !frame.untilNs);
    ledger.settleAll(9 * kMs);
    // The frame now ends at 9 ms, but the latest limit decides, and settling did not shorten the
    // status request's.
    QCOMPARE(ledger.owed(3 * kMs).untilNs, std::optional<qint64>(501'041'666));
    QVERIFY(!ledger.owed(600 * kMs).any);
}

// The ledger needs no widgets, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
