#include "session/LogFile.h"
#include "sim/Replay.h"

#include <QTest>

namespace {

// A log excerpt written as "MS WAY HEX MEANING", WAY one of > (to the printer), < (from it) and
// ! (an event, whose text is the meaning); made into the line log's format, the time since the
// entry before in its column, and read back as the replay reads a file.
Replay replayOf(const QStringList &excerpt)
{
    logformat::Reader reader;
    Replay replay;
    double lastMs = 0;
    bool first = true;
    const auto add
        = [&](double ms, const QString &way, const QString &hex, const QString &meaning) {
              const QString since
                  = first ? QString() : QStringLiteral("+%1 ms").arg(ms - lastMs, 0, 'f', 1);
              first = false;
              lastMs = ms;
              const QString line = QStringList{QStringLiteral("2026-12-16 10:00:00.000"),
                                               since,
                                               way,
                                               hex,
                                               QString(),
                                               meaning}
                                       .join(u'\t');
              QString error;
              const std::optional<LineLog::Entry> entry = reader.read(line, &error);
              if (!entry)
                  qFatal("not a line of the log: %s (%s)", qPrintable(line), qPrintable(error));
              replay.add(*entry);
          };
    add(-1, QStringLiteral("labeller-cli"), QString(),
        QStringLiteral("connected to /dev/ttyUSB0 at 19200 baud"));
    for (const QString &row : excerpt) {
        const QStringList part = row.split(u'|');
        const QString way = part.at(1) == u">" ? QStringLiteral("→ printer")
            : part.at(1) == u"<"               ? QStringLiteral("← printer")
                                               : QStringLiteral("labeller-cli");
        add(part.at(0).toDouble(), way, part.at(2), part.at(3));
    }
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
const QString kLabelMeaning
    = QStringLiteral("print label: year digit 6, day 350, hour 09 (labeller-cli print)");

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
    // "MS HEX ANSWER DELAY NOTE": a message asked at MS after the first, the answer expected
    // (empty: none) after DELAY ms, and a part of the note (empty: none).
    QTest::addColumn<QStringList>("asked");

    const QStringList statusOverTime{
        "0|>|05|status request",    "30.5|<|11|answer 0x11 Ok",
        "500|>|05|status request",  "530.5|<|19|answer 0x19 Out of Labels",
        "1000|>|05|status request", "1500|>|05|status request",
        "1540|<|11|answer 0x11 Ok",
    };
    // The answer took 30.5 ms on the line of the log, 2 × 0.52 ms of it on the wire.
    QTest::newRow("status over time, a silence, the answer's own delay")
        << statusOverTime
        << QStringList{"10|05|11|29|", "520|05|19|29|", "990|05||0|", "1490|05|11|39|"};
    QTest::newRow("asked twice between two of the log's: the nearer, then the other")
        << statusOverTime << QStringList{"260|05|19|29|", "270|05|11|29|"};
    QTest::newRow("past the end: as its last moments, said once")
        << statusOverTime
        << QStringList{"1500|05|11|39|", "3000|05|11|39|past the log's end (+1.540 s)",
                       "3500|05|11|39|"};

    const QStringList resent{
        "0|>|02 41 41 03|frame 1 of ship.dwn (4 bytes)",
        "6|<|11|answer to frame 1: 0x11 Ok",
        "7|>|02 42 42 03|frame 2 of ship.dwn (4 bytes)",
        "5007|!||no answer to frame 2 in time",
        "7000|>|02 42 42 03|frame 2 of ship.dwn (4 bytes), again",
        "7006|<|1C|answer to frame 2: 0x1C Label Ready",
    };
    // The log pairs the answer with the first send still owed, so it comes when it came.
    QTest::newRow("a frame sent again: answered as the log's first send and resend were")
        << resent
        << QStringList{"0|02 41 41 03|11|3|", "8|02 42 42 03|1c|6996|", "6900|02 42 42 03||0|"};

    const QStringList label{
        "0|>|" + kLabel350 + "|" + kLabelMeaning,
        "40|<|11|answer to " + kLabelMeaning + ": 0x11 Ok",
        "100|>|05|status request",
        "105|<|11|answer 0x11 Ok",
    };
    QTest::newRow("a label of another day: as the log's label, and said")
        << label
        << QStringList{"50|" + kLabel351
                       + "|11|29|print label: year digit 6, day 351, hour 09 "
                         "at +0.050 s is not in the log; answered as print "
                         "label: year digit 6, day 350, hour 09 at +0.000 s"};
    QTest::newRow("nothing of its kind: as the nearest message")
        << label
        << QStringList{"90|02 0F 53 38 30 03|11|4|set speed 80 at +0.090 s is not in the log; "
                       "answered as status request at +0.100 s"};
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
            QCOMPARE(reply.answers.front().delayMs, part.at(3).toInt());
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
        "0|>|05|status request",
        "20|<|11 11|answer 0x11 Ok; 1 more byte answers nothing",
        "300|<|1C|received data",
        "2000|!||port lost: /dev/ttyUSB0 is no longer there",
        "3900|!||connected to /dev/ttyUSB0 at 19200 baud",
        "3901|>|05|status request",
        "5000|!||port lost: /dev/ttyUSB0 is no longer there",
        "5200|!||connected to /dev/ttyUSB0 at 19200 baud",
    });
    QCOMPARE(happeningsOf(replay),
             QStringLiteral("bytes 11 at 20, bytes 1c at 300, lost at 2000, "
                            "back at 3400, lost at 5000, back at 5000"));
    QCOMPARE(replay.messageCount(), 2);
    QCOMPARE(replay.spanNs(), 5'200'000'000);
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
