#include "sim/Replay.h"
#include "support/RecordExcerpt.h"

#include <QTest>

namespace {

// A record excerpt written as "MS WAY HEX FACTS", WAY one of > (to the printer), < (from it) and
// ! (an event); entry 0 is the connection, so the rows are entries 1, 2, ... as their facts
// name them. Read back as the replay reads a file.
Replay replayOf(const QStringList &excerpt)
{
    RecordExcerpt record(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    record.event(0, QStringLiteral("event=connected device=/dev/ttyUSB0 baud=19200"));
    for (const QString &row : excerpt) {
        const QStringList part = row.split(u'|');
        const double ms = part.at(0).toDouble() + 1;
        const QByteArray bytes = QByteArray::fromHex(part.at(2).toLatin1());
        if (part.at(1) == u">")
            record.sent(ms, bytes, part.at(3));
        else if (part.at(1) == u"<")
            record.received(ms, bytes, part.at(3));
        else
            record.event(ms, part.at(3));
    }
    Replay replay;
    for (const record::Entry &entry : record.entries())
        replay.add(entry);
    return replay;
}

QString happeningsOf(const Replay &replay)
{
    QStringList said;
    for (const Replay::Happening &happening : replay.happenings()) {
        const qint64 ms = happening.atNs / 1'000'000;
        switch (happening.what) {
        case Replay::Happening::What::Bytes:
            said.append(QStringLiteral("bytes %1 at %2")
                            .arg(QString::fromLatin1(happening.bytes.toHex(' ')))
                            .arg(ms));
            break;
        case Replay::Happening::What::Lost:
            said.append(QStringLiteral("lost at %1").arg(ms));
            break;
        case Replay::Happening::What::Back:
            said.append(QStringLiteral("back at %1").arg(ms));
            break;
        }
    }
    return said.join(QStringLiteral(", "));
}

const QString kLabel350
    = QStringLiteral("02 1B 45 32 18 36 33 35 30 20 20 30 31 30 39 0D 1F 31 17 0C 03");
const QString kLabel351
    = QStringLiteral("02 1B 45 32 18 36 33 35 31 20 20 30 31 30 39 0D 1F 31 17 0C 03");

} // namespace

// The printer of a recorded log, played back from the log's own lines.
class TestReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersAsTheLogDid_data();
    void answersAsTheLogDid();
    void happeningsKeepTheirMoments();
};

void TestReplay::answersAsTheLogDid_data()
{
    QTest::addColumn<QStringList>("excerpt");
    // "MS HEX ANSWER WAIT NOTE": a message asked at MS after the first, the answer expected
    // (empty: none) WAIT µs after its last bit, and a part of the note (empty: none).
    QTest::addColumn<QStringList>("asked");

    const QStringList statusOverTime{
        "0|>|05|kind=status",
        "2.3|<|11|answers=1 waitUs=1779",
        "500|>|05|kind=status",
        "530.5|<|19|answers=3 waitUs=29979",
        "1000|>|05|kind=status",
        "1500|>|05|kind=status",
        "1540|<|11|answers=6 waitUs=39479",
    };
    QTest::newRow("status over time, a silence, the answer's own time")
        << statusOverTime
        << QStringList{"10|05|11|1779|", "520|05|19|29979|", "990|05|||", "1490|05|11|39479|"};
    QTest::newRow("asked twice between two of the record's: the nearer, then the other")
        << statusOverTime << QStringList{"260|05|19|29979|", "270|05|11|1779|"};
    QTest::newRow("past the end: as its last moments, said once")
        << statusOverTime
        << QStringList{"1500|05|11|39479|", "3000|05|11|39479|past the log's end (+1.540 s)",
                       "3500|05|11|39479|"};

    // The tester's last request went out just before it closed the port: its answer was still
    // to come, not missing.
    const QStringList endedWhileAsked{
        "0|>|05|kind=status",   "200|<|11|answers=1 waitUs=199479", "500|>|05|kind=status",
        "560|>|05|kind=status", "700|<|11|answers=3 waitUs=199479",
    };
    QTest::newRow("the request the record ended on tells nothing")
        << endedWhileAsked
        << QStringList{"590|05|11|199479|", "2000|05|11|199479|past the log's end"};
    // A printer that fell silent for good: the tester said so, and the record's last request is
    // passed over for one the silence left unanswered.
    const QStringList endedSilent{
        "0|>|05|kind=status",      "200|<|11|answers=1 waitUs=199479", "500|>|05|kind=status",
        "1000|>|05|kind=status",   "1000.1|!||event=offline",          "1500|>|05|kind=status",
        "1500.1|!||event=offline",
    };
    QTest::newRow("a silence the record ended in is still one")
        << endedSilent << QStringList{"1490|05|||", "3000|05|||past the log's end"};

    const QStringList resent{
        "0|>|02 41 41 03|kind=frame frame=1 attempt=0 file=ship.dwn",
        "6|<|11|answers=1 waitUs=3917",
        "7|>|02 42 42 03|kind=frame frame=2 attempt=0 file=ship.dwn",
        "5007|!||event=question frame=2",
        "7000|>|02 42 42 03|kind=frame frame=2 attempt=1 file=ship.dwn",
        "7081|<|1C|answers=5 waitUs=78917",
    };
    // The first send of frame 2 went unanswered, its resend was answered: so they are played.
    QTest::newRow("a frame sent again: its first send silent, its resend answered")
        << resent
        << QStringList{"0|02 41 41 03|11|3917|", "8|02 42 42 03|||", "6900|02 42 42 03|1c|78917|"};

    const QStringList label{
        "0|>|" + kLabel350 + "|kind=auto-print",
        "40|<|11|answers=1 waitUs=28958",
        "100|>|05|kind=status",
        "105|<|11|answers=3 waitUs=4479",
    };
    QTest::newRow("a label of another day: as the record's label, and said")
        << label
        << QStringList{"50|" + kLabel351
                       + "|11|28958|print label: year digit 6, day 351, hour 09 "
                         "at +0.050 s is not in the log; answered as print "
                         "label: year digit 6, day 350, hour 09 at +0.000 s"};
    QTest::newRow("nothing of its kind: as the nearest message")
        << label
        << QStringList{"90|02 0F 53 38 30 03|11|4479|set speed 80 at +0.090 s is not in the "
                       "log; answered as status request at +0.100 s"};
}

void TestReplay::answersAsTheLogDid()
{
    QFETCH(QStringList, excerpt);
    QFETCH(QStringList, asked);
    Replay replay = replayOf(excerpt);
    for (const QString &question : asked) {
        const QStringList part = question.split(u'|');
        const Replay::Reply reply = replay.answer(QByteArray::fromHex(part.at(1).toLatin1()),
                                                  qint64(part.at(0).toDouble() * 1e6));
        const QByteArray expected = QByteArray::fromHex(part.at(2).toLatin1());
        QCOMPARE(reply.answers.size(), expected.isEmpty() ? 0 : 1);
        if (!expected.isEmpty()) {
            QCOMPARE(reply.answers.front().bytes.toHex(), expected.toHex());
            QCOMPARE(reply.answers.front().waitNs, std::optional(part.at(3).toLongLong() * 1000));
        }
        QVERIFY2(part.at(4).isEmpty() ? reply.note.isEmpty() : reply.note.contains(part.at(4)),
                 qPrintable(question + QStringLiteral(": ") + reply.note));
    }
}

// Bytes nobody asked for, a device lost and back are played at the log's moments; the device is
// back half a look before the reconnect that found it.
void TestReplay::happeningsKeepTheirMoments()
{
    const Replay replay = replayOf({
        "0|>|05|kind=status",
        "20|<|11 11|answers=1 waitUs=19479",
        "300|<|1C|",
        "2000|!||event=lost device=/dev/ttyUSB0 lookMs=1000",
        "3900|!||event=connected device=/dev/ttyUSB0 baud=19200",
        "3901|>|05|kind=status",
        "5000|!||event=lost device=/dev/ttyUSB0 lookMs=1000",
        "5200|!||event=connected device=/dev/ttyUSB0 baud=19200",
        "4320000000|!||event=lost device=/dev/ttyUSB0 lookMs=1000",
    });
    QCOMPARE(happeningsOf(replay),
             QStringLiteral("bytes 11 at 20, bytes 1c at 300, lost at 2000, "
                            "back at 3400, lost at 5000, back at 5000, lost at 4320000000"));
    QCOMPARE(replay.messageCount(), 2);
    QCOMPARE(replay.spanNs(), 4'320'000'000'000'000);
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
