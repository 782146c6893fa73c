#include "printer/Commands.h"
#include "record/Record.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "session/Timeline.h"
#include "support/RecordExcerpt.h"
#include "support/SessionPlay.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <ctime>

using Sent = PrinterSession::Sent;

namespace {

// Every text a translation can replace, replaced: nothing that reads a record back may depend on
// the words the tester writes.
class PseudoTranslator : public QTranslator
{
public:
    // installTranslator reports failure for a translator that calls itself empty, which the base
    // class does while no file is loaded. Without this override the installation check in the test
    // would fail.
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int n) const override
    {
        QString text = QString::fromUtf8(source);
        // The count goes in before the text is changed, because upper-casing would turn "%n" into
        // "%N", which is no longer a place for the number.
        if (n >= 0)
            text.replace(QStringLiteral("%n"), QString::number(n));
        // Placeholders stay, so that the arguments still reach the text.
        QString pseudo = QStringLiteral("«");
        for (const QString &part : text.split(u'%')) {
            if (&part != &text.split(u'%').constFirst())
                pseudo += u'%';
            // The digit behind a percent sign stays where it is so that arg() still finds its
            // place, and the rest changes: the part "1 baud" becomes "1ẍ BAUD".
            pseudo += part.size() > 0 && part.front().isDigit()
                ? part.left(1) + QStringLiteral("ẍ") + part.mid(1).toUpper()
                : part.toUpper();
        }
        return pseudo + QStringLiteral("»");
    }
};

// A session's traffic of every kind, as the session announces it, saved as a record.
QByteArray recordOfASession()
{
    // No port is opened: the play object supplies sends and replies with chosen times between
    // them, and the other events are announced by emitting the session's signals by hand. The
    // times in the record are therefore known exactly.
    SessionPlay play;
    PrinterSession &session = play.session;
    LineLog &log = *session.lineLog();
    const auto sent = [&play](Sent kind, const QByteArray &bytes, int frame = 0, int attempt = 0,
                              qint64 afterNs = 3'000'000) {
        play.sent(kind, bytes, afterNs, frame, attempt);
    };
    const auto received = [&play](const QByteArray &bytes, qint64 afterNs = 1'500'000) {
        play.received(bytes, afterNs);
    };
    // The ledger needs the line rate to take the sending time off a waiting time. At 19200 baud
    // and 10 bits a byte, one byte takes about 0.52 ms.
    session.ledger().setLineRate(19200);
    Q_EMIT session.opened(QStringLiteral("/dev/ttyUSB0"), 19200);
    log.setUnit(QStringLiteral("SN 42"));
    sent(Sent::StatusRequest, "\x05");
    received("\x11");
    sent(Sent::PrintSingle, printer::printLabelMessage(QDateTime(QDate(2026, 12, 16), {})));
    received("\x11");
    sent(Sent::Command, printer::commandFrame(printer::kSpeed, "60"));
    // Sent while the speed command is still open. The single reply after it goes to this request,
    // so the command stays without an answer and must appear in the record as such.
    sent(Sent::StatusRequest, "\x05"); // the speed goes unanswered
    received("\x11");
    Q_EMIT session.downloadStarted(QStringLiteral("/labels/my ship.dwn"), 6);
    // The literals are split because "\x021" would be read as one hex escape with three digits
    // instead of STX followed by "1".
    sent(Sent::FormatFrame,
         "\x02"
         "1\x03",
         1);
    sent(Sent::StatusRequest, "\x05");
    // Two messages are open here, the frame and the request, and three bytes arrive together, so
    // one byte is left over.
    received("\x11\x0b\xff");
    sent(Sent::FormatFrame,
         "\x02"
         "2\x03",
         2);
    // Frame 2 gets no reply. The timeout and the answer to the retry question come first, and then
    // the same bytes are sent again as attempt 1.
    Q_EMIT session.frameTimedOut(2);
    Q_EMIT session.retryAnswered(2, true);
    // Ten seconds of a question, then the resend is answered in 80 ms: the printer's time is
    // the resend's.
    sent(Sent::FormatFrame,
         "\x02"
         "2\x03",
         2, 1, 10'000'000'000);
    received("\x11", 80'000'000);
    // Arrives when no message is waiting, so it has to be recorded without answering anything.
    received("AB");
    Q_EMIT session.portLost(QStringLiteral("/dev/ttyUSB0"));

    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    if (!logformat::save(log, saved))
        qFatal("the record could not be saved");
    return saved.data();
}

// cut: where the reader says the last line was cut short; a record cut short fails the test
// without it.
QList<record::Entry> entriesOf(const QByteArray &text, QString *error = nullptr,
                               QString *cut = nullptr)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    QList<record::Entry> entries;
    QString why;
    QString cutShort;
    if (!record::read(
            buffer, QStringLiteral("record"),
            [&entries](const record::Entry &entry) { entries.append(entry); }, &why, &cutShort)
        && !error)
        qFatal("%s", qPrintable(why));
    if (!cutShort.isEmpty() && !cut)
        qFatal("%s", qPrintable(cutShort));
    if (error)
        *error = why;
    if (cut)
        *cut = cutShort;
    return entries;
}

// The facts of an entry, all but its words, in one text to compare.
QString factsOf(const record::Entry &e)
{
    // Each answer becomes kind/frame/attempt/entry/wait, so it contributes exactly four slashes,
    // which a test below counts.
    QStringList answered;
    for (const record::Said &said : e.answered)
        answered.append(QStringLiteral("%1/%2/%3/%4/%5")
                            .arg(int(said.kind))
                            .arg(said.frame)
                            .arg(said.attempt)
                            .arg(said.seq)
                            .arg(said.waitNs));
    // Enumerations are written as their numbers, so the expected strings in the tests change if
    // enumerators are reordered. The wording and both clocks are left out on purpose: the words
    // may differ between two equal records, and times are compared separately.
    return QStringList{QStringLiteral("#%1 %2 [%3]")
                           .arg(e.seq)
                           .arg(int(e.direction))
                           .arg(QString::fromLatin1(e.bytes.toHex(' '))),
                       QStringLiteral("kind %1 frame %2.%3 file \"%4\"")
                           .arg(int(e.said.kind))
                           .arg(e.said.frame)
                           .arg(e.said.attempt)
                           .arg(e.file),
                       QStringLiteral("answered [%1]").arg(answered.join(u' ')),
                       QStringLiteral("event %1 device %2 baud %3 look %4 size %5")
                           .arg(int(e.happened))
                           .arg(e.device)
                           .arg(e.baud)
                           .arg(e.lookMs)
                           .arg(e.size),
                       QStringLiteral("unit \"%1\" noise %2").arg(e.unit).arg(e.pollNoise)}
        .join(u' ');
}

} // namespace

// The record of the line: written once by the session with every fact as a field of its own,
// and read back exactly, whatever words stand beside the facts.
class TestRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBackWhatTheSessionKnew();
    void factsDoNotHangOnWords();
    void refusesWhatIsNotARecord_data();
    void refusesWhatIsNotARecord();
    void readerHoldsTheLastMessages_data();
    void readerHoldsTheLastMessages();
    void lineEndsAndByteOrderMarkReadAsLf();
    void lastLineCutShortIsLeftOut_data();
    void lastLineCutShortIsLeftOut();
    void timesAcrossAClockChange();
    void continuedRecordingsReadAsOne();
    void recordingAfterACutLineReadsOn_data();
    void recordingAfterACutLineReadsOn();
    void documentedRecordReads();
};

void TestRecord::readsBackWhatTheSessionKnew()
{
    const QByteArray text = recordOfASession();
    QVERIFY2(text.startsWith("# labeller-record 1\tprogram="), text.constData());
    // The header gives the state at the moment of saving. The port was lost by then, so device and
    // speed are dashes, while the unit remains, its blank written as %20.
    QVERIFY(text.contains("\tdevice=-\tbaud=-\tunit=SN%2042\n")); // lost by the end
    const QList<record::Entry> entries = entriesOf(text);
    QStringList facts;
    for (const record::Entry &entry : entries)
        facts.append(factsOf(entry));
    // Entry numbers are the reader's, from 0; an answer names the entry it answered, the send
    // its time runs from and that time (10 bits a byte at 19200 baud off the line first).
    const QStringList expected{
        "#0 2 [] kind 0 frame 0.0 file \"\" answered [] event 1 device /dev/ttyUSB0 baud 19200 "
        "look 0 size 0 unit \"\" noise 0",
        "#1 2 [] kind 0 frame 0.0 file \"\" answered [] event 13 device  baud 0 look 0 size 0 "
        "unit \"SN 42\" noise 0",
        "#2 0 [05] kind 0 frame 0.0 file \"\" answered [] event 0 device  baud 0 look 0 size 0 "
        "unit \"\" noise 0", // its answer was news
        "#3 1 [11] kind 0 frame 0.0 file \"\" answered [0/0/0/2/979000] event 0 device  baud 0 "
        "look 0 size 0 unit \"\" noise 0",
    };
    // Only the first four entries are compared in full; the later ones are looked up by the part
    // that matters, so that their exact positions are not fixed here. In entry 3 the wait is 1.5
    // ms less 0.5208 ms for the one byte sent, kept in whole microseconds: 979000 ns.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(facts.at(i), expected.at(i));
    // Returns the first entry that contains the part, or an empty string, which fails the check
    // that uses it.
    const auto find = [&](const QString &part) {
        for (const QString &fact : facts)
            if (fact.contains(part))
                return fact;
        return QString();
    };
    // The speed, never answered, is an event of its own that names it.
    QVERIFY2(!find(QStringLiteral("kind 3 frame 0.0 file \"\" answered [] event 14")).isEmpty(),
             qPrintable(facts.join(u'\n')));
    QVERIFY(!find(QStringLiteral("event 6 device  baud 0 look 0 size 6")).isEmpty());
    // Only the name is kept from "/labels/my ship.dwn", and the blank in it survives writing and
    // reading.
    QVERIFY(!find(QStringLiteral("file \"my ship.dwn\"")).isEmpty());
    // Three bytes at once: the frame's answer, the request's, and one that answers nothing.
    const QString three = find(QStringLiteral("[11 0b ff]"));
    QVERIFY2(three.contains(QStringLiteral("answered [4/1/0/")), qPrintable(three));
    // Two answers with four slashes each. The entry has no device or file that could add one, so a
    // count of 8 proves that the third byte was paired with nothing.
    QCOMPARE(three.count(u'/'), 8);
    // Frame 2's answer: its resend's (80 ms less 1.5625 ms on the line), not over the ten seconds
    // the question was up.
    const QString resent = find(QStringLiteral("[11] kind 0 frame 0.0 file \"\" answered [4/2/1/"));
    // Three bytes take 1.5625 ms, which leaves 78,437,500 ns; rounded to whole microseconds that
    // is 78,438,000.
    QVERIFY2(resent.endsWith(QStringLiteral("/78438000] event 0 device  baud 0 look 0 size 0 "
                                            "unit \"\" noise 0")),
             qPrintable(resent));
    QVERIFY(!find(QStringLiteral("event 4 device /dev/ttyUSB0 baud 0 look 1000")).isEmpty());
    // The steady clock to the nanosecond, from the record's start.
    QCOMPARE(entries.at(3).atNs - entries.at(2).atNs, 1'500'000);
}

void TestRecord::factsDoNotHangOnWords()
{
    const QList<record::Entry> plain = entriesOf(recordOfASession());
    PseudoTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QByteArray translated = recordOfASession();
    // Only the writing happens under the translator. The record is read without it, as by a
    // program in another language, so a reader that looked for known words would fail here.
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(translated.contains("«"), translated.constData()); // the words did change
    const QList<record::Entry> read = entriesOf(translated);
    QCOMPARE(read.size(), plain.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        QCOMPARE(factsOf(read.at(i)), factsOf(plain.at(i)));
    // And so is the picture drawn from them.
    Timeline fromPlain, fromTranslated;
    // The timeline is built from entries alone. Comparing its counts of marks, answers and runs
    // shows that it does not look at the wording either.
    for (qsizetype i = 0; i < read.size(); ++i) {
        fromPlain.add(plain.at(i));
        fromTranslated.add(read.at(i));
    }
    QCOMPARE(fromTranslated.marks().size(), fromPlain.marks().size());
    QCOMPARE(fromTranslated.answers().size(), fromPlain.answers().size());
    QCOMPARE(fromTranslated.runs().size(), fromPlain.runs().size());
}

void TestRecord::refusesWhatIsNotARecord_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error"); // after "record:"
    const QByteArray header = "# labeller-record 1\tprogram=labeller-cli\tversion=0.1\twriter="
                              "labeller-cli\tstart=2026-12-16T10:00:00.000+01:00\n";
    const QByteArray request
        = "2026-12-16T10:00:00.100+01:00\t0.100000000\t0\tsend\tkind=status\t05\t<ENQ>\tstatus "
          "request\n";
    const auto answer = [&](const QByteArray &facts, const QByteArray &hex = "11") {
        return header + request + "2026-12-16T10:00:00.103+01:00\t0.103000000\t1\trecv\t" + facts
            + "\t" + hex + "\t-\tanswer 0x11 Ok\n";
    };
    QTest::newRow("a record") << answer("answers=0 waitUs=2000") << QString();
    QTest::newRow("the text log of before")
        << QByteArray("2026-12-16 10:00:00.000\t\ttester\t\t\tconnected to /dev/ttyUSB0 at 9600 "
                      "baud\n")
        << "1: expected a labeller record, which starts \"# labeller-record 1\"; this is a line "
           "log in the earlier text format, which is no longer read";
    QTest::newRow("empty") << QByteArray()
                           << "1: expected a labeller record, which starts \"# labeller-record "
                              "1\"; the file holds none";
    QTest::newRow("a later version")
        << QByteArray("# labeller-record 2\tstart=2026-12-16T10:00:00.000+01:00\n")
        << "1: expected a record of version 1 (\"# labeller-record 1\"), found \"# "
           "labeller-record 2\"";
    QTest::newRow("more answers than bytes")
        << answer("answers=0,0 waitUs=1,1")
        << "3: expected no more answers than bytes, found 2 answers to 1 bytes";
    QTest::newRow("an answer to no entry") << answer("answers=7 waitUs=2000")
                                           << "3: expected answers to messages sent earlier in the "
                                              "record, found answers=7 waitUs=2000";
    QTest::newRow("answered twice")
        << answer("answers=0 waitUs=2000")
            + "2026-12-16T10:00:00.105+01:00\t0.105000000\t2\trecv\tanswers=0 "
              "waitUs=4000\t11\t-\tx\n"
        << "4: expected one answer to each message, found a second to entry 0";
    QTest::newRow("an infinite wait") << answer("answers=0 waitUs=inf")
                                      << "3: expected answers to messages sent earlier in the "
                                         "record, found answers=0 waitUs=inf";
    QTest::newRow("seconds not a number")
        << header + "2026-12-16T10:00:00.100+01:00\tnan\t0\tsend\tkind=status\t05\t-\tx\n"
        << "2: expected seconds since the start like 12.345678901 in the second column, found "
           "\"nan\"";
    QTest::newRow("a time without its date")
        << header + "19:22:+4.057\t0.100000000\t0\tsend\tkind=status\t05\t-\tx\n"
        << "2: expected a time like 2026-12-16T21:54:46.123+01:00 in the first column, found "
           "\"19:22:+4.057\"";
    QTest::newRow("a word where the way goes")
        << header + "2026-12-16T10:00:00.100+01:00\t0.100000000\t0\thello\t-\t-\t-\tx\n"
        << "2: expected send, recv or event in the fourth column, found \"hello\"";
    QTest::newRow("an event nobody writes")
        << header + "2026-12-16T10:00:00.100+01:00\t0.100000000\t0\tevent\tevent=party\t-\t-\tx\n"
        << "2: expected event=NAME for an event, found \"event=party\"";
    QTest::newRow("entries out of order") << header + request
            + request << "3: expected an entry number after 0 in the third column, found \"0\"";
    QTest::newRow("not hex")
        << header + "2026-12-16T10:00:00.100+01:00\t0.100000000\t0\tsend\tkind=status\tENQ\t-\tx\n"
        << "2: expected bytes in hex (\"05 1C\", or \"-\") in the sixth column, found \"ENQ\"";
    QTest::newRow("too few columns") << header + "2026-12-16T10:00:00.100+01:00\t0.1\n"
                                     << "2: expected 8 columns separated by tabs (time, seconds, "
                                        "entry, way, facts, hex, text, words), found 2";
    QTest::newRow("a line too long")
        << header + QByteArray(record::kMaxLine + 10, 'x') + '\n' + request
        << QStringLiteral("2: expected a line of at most %1 bytes").arg(record::kMaxLine);
    QTest::newRow("only a header, cut short")
        << header.first(40) << "1: expected a labeller record; its only line is cut short";
}

void TestRecord::refusesWhatIsNotARecord()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    int entries = 0;
    QString why;
    QString cut;
    const bool read = record::read(
        path, [&entries](const record::Entry &) { ++entries; }, &why, &cut);
    QCOMPARE(why, error.isEmpty() ? QString() : path + u':' + error);
    QCOMPARE(cut, QString());
    QCOMPARE(read, error.isEmpty());
    if (read)
        QCOMPARE(entries, content.count('\n') - 1);
}

void TestRecord::readerHoldsTheLastMessages_data()
{
    QTest::addColumn<qsizetype>("back"); // how many messages before the answer it answers
    QTest::addColumn<bool>("read");
    QTest::newRow("the newest") << qsizetype(1) << true;
    QTest::newRow("the oldest held") << record::Reader::kMessages << true;
    QTest::newRow("one before them") << record::Reader::kMessages + 1 << false;
}

// A printer silent for hours: every status request goes unanswered, and a reader that held them
// all would grow with the record's length.
void TestRecord::readerHoldsTheLastMessages()
{
    QFETCH(qsizetype, back);
    QFETCH(bool, read);
    record::Reader reader;
    QString error;
    reader.read("# labeller-record 1\twriter=tester\tstart=2026-12-16T10:00:00.000+01:00", &error);
    QCOMPARE(error, QString());
    const qsizetype requests = record::Reader::kMessages * 3;
    for (qsizetype i = 0; i < requests; ++i) {
        const QByteArray line = "2026-12-16T10:00:00.100+01:00\t0.100000000\t"
            + QByteArray::number(i) + "\tsend\tkind=status\t05\t-\tx";
        QVERIFY(reader.read(line, &error));
    }
    QCOMPARE(reader.messagesHeld(), record::Reader::kMessages);
    const QByteArray answer = "2026-12-16T10:00:00.200+01:00\t0.200000000\t"
        + QByteArray::number(requests) + "\trecv\tanswers=" + QByteArray::number(requests - back)
        + " waitUs=2000\t11\t-\tx";
    const auto entry = reader.read(answer, &error);
    QCOMPARE(entry.has_value(), read);
    if (read)
        QCOMPARE(entry->answered.front().seq, requests - back);
    else
        QVERIFY(error.startsWith(u"expected answers to messages sent earlier"));
}

// A record copied through a Windows program: CRLF line ends, a byte-order mark.
void TestRecord::lineEndsAndByteOrderMarkReadAsLf()
{
    const QByteArray text = recordOfASession();
    QByteArray copied = text;
    copied.replace("\n", "\r\n");
    copied.prepend("\xEF\xBB\xBF");
    const QList<record::Entry> plain = entriesOf(text);
    const QList<record::Entry> read = entriesOf(copied);
    QCOMPARE(read.size(), plain.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        QCOMPARE(factsOf(read.at(i)), factsOf(plain.at(i)));
        // The words are the last column, so a carriage return that was not removed would show up
        // here, while the facts could still be equal.
        QCOMPARE(read.at(i).meaning, plain.at(i).meaning);
        QCOMPARE(read.at(i).time, plain.at(i).time);
    }
}

void TestRecord::lastLineCutShortIsLeftOut_data()
{
    QTest::addColumn<int>("column"); // of the last line, from 0
    QTest::addColumn<int>("into"); // bytes into it; -1: its last byte but the line end
    QTest::newRow("in the time") << 0 << 10;
    QTest::newRow("in the seconds") << 1 << 3;
    QTest::newRow("in the facts") << 4 << 3;
    QTest::newRow("between two bytes") << 5 << 2;
    QTest::newRow("in the words") << 7 << 4;
    QTest::newRow("only its line end") << 7 << -1;
}

// A crash, or a copy taken while the recording went on, cuts the last line anywhere: the lines
// before it read as they were, the cut one is left out whatever it still holds, and the reader
// says so.
void TestRecord::lastLineCutShortIsLeftOut()
{
    QFETCH(int, column);
    QFETCH(int, into);
    const QByteArray text = recordOfASession();
    const qsizetype last = text.lastIndexOf('\n', text.size() - 2) + 1;
    qsizetype at = last;
    for (int i = 0; i < column; ++i)
        at = text.indexOf('\t', at) + 1;
    const qsizetype end = into < 0 ? text.size() - 1 : at + into;
    QVERIFY(end > last && end < text.size());
    const QList<record::Entry> whole = entriesOf(text);
    QString error;
    QString cut;
    const QList<record::Entry> read = entriesOf(text.first(end), &error, &cut);
    QCOMPARE(error, QString());
    const qsizetype lines = text.count('\n');
    QCOMPARE(cut,
             QStringLiteral("record:%1: the last line is cut short: read up to line %2")
                 .arg(lines)
                 .arg(lines - 1));
    QCOMPARE(read.size(), whole.size() - 1);
    for (qsizetype i = 0; i < read.size(); ++i)
        QCOMPARE(factsOf(read.at(i)), factsOf(whole.at(i)));
}

// The autumn hour that repeats: each entry keeps its instant, and the timeline does not draw the
// second 02:30 over the first.
void TestRecord::timesAcrossAClockChange()
{
    // Kept to be put back below. The zone belongs to the whole process, and later tests would
    // otherwise run under Berlin time.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // 2026-10-25: 03:00 CEST becomes 02:00 CET at 01:00 UTC.
    const qint64 fromMs
        = QDateTime(QDate(2026, 10, 24), QTime(23, 30), Qt::UTC).toMSecsSinceEpoch();
    QByteArray text;
    record::Writer writer(0, 0);
    QList<qint64> written;
    // The start is 23:30 UTC, which is 01:30 in Berlin. Entry 6 falls on 00:30 UTC, 02:30 at
    // +02:00, and entry 12 on 01:30 UTC, again 02:30 but at +01:00.
    for (int i = 0; i < 16; ++i) { // every 10 minutes, over the hour that repeats
        record::Entry entry;
        entry.seq = i;
        entry.direction = record::Direction::Event;
        // Alternating the two states makes the line change at each step, so that neighbouring runs
        // on the timeline can be checked against each other.
        entry.happened = i % 2 ? record::Happened::Offline : record::Happened::Connected;
        entry.baud = 9600;
        // Gives local time, so the offset written to the record follows the zone set above and
        // changes in the middle of the loop.
        entry.time = QDateTime::fromMSecsSinceEpoch(fromMs + qint64(i) * 600'000);
        entry.atNs = qint64(i) * 600'000'000'000;
        written.append(entry.time.toMSecsSinceEpoch());
        writer.line(entry, &text);
    }
    // Restored before the first check, because a failing QVERIFY leaves the function at once and
    // would skip it.
    qputenv("TZ", zone);
    ::tzset();
    QVERIFY2(text.contains("2026-10-25T02:30:00.000+02:00")
                 && text.contains("2026-10-25T02:30:00.000+01:00"),
             text.constData());
    const QList<record::Entry> read
        = entriesOf("# labeller-record 1\tstart=2026-10-25T01:30:00.000+02:00\n" + text);
    QCOMPARE(read.size(), written.size());
    Timeline timeline;
    for (qsizetype i = 0; i < read.size(); ++i) {
        // Instants are compared, not clock readings: the two entries at 02:30 read alike and
        // differ only in the offset, which the reader must use.
        QCOMPARE(read.at(i).time.toMSecsSinceEpoch(), written.at(i));
        timeline.add(read.at(i));
    }
    // With clock readings in place of instants, the run after the change would start up to an hour
    // before its predecessor ended.
    for (size_t i = 1; i < timeline.runs().size(); ++i)
        QVERIFY(timeline.runs()[i].startMs >= timeline.runs()[i - 1].endMs);
}

// Record to file appends: two recordings in one file, each with its header, read as one record
// whose entries keep their order and their own pairing.
void TestRecord::continuedRecordingsReadAsOne()
{
    RecordExcerpt first(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    // The inner call runs first and enters the request, whose result then tells the answer which
    // entry it belongs to.
    first.answer(3, 0x11, first.status(1), 1000);
    RecordExcerpt second(QDateTime(QDate(2026, 12, 16), QTime(11, 0)));
    second.answer(3, 0x19, second.status(1), 1000);
    const QList<record::Entry> read = entriesOf(first.text() + second.text());
    QCOMPARE(read.size(), 4);
    // The second recording's request is entry 2 of the joined record. An answer taken over with
    // its old number could point at the first recording's request instead.
    QCOMPARE(read.at(3).answered.front().seq, 2);
    // The steady clock of the second recording starts anew, so the reader places it by the start
    // times in the headers: from 10:00 to 11:00 is 3600 seconds.
    QCOMPARE(read.at(2).atNs - read.at(0).atNs, 3'600'000'000'000);
}

void TestRecord::recordingAfterACutLineReadsOn_data()
{
    QTest::addColumn<QString>("follows"); // the appended header's word for the line before
    QTest::addColumn<bool>("readOn");
    QTest::newRow("the header says it was cut") << QStringLiteral("\tfollows=cut") << true;
    QTest::newRow("nothing said: damage") << QString() << false;
}

// A crash cut the first recording's last line; recording again to the same file ended that
// line and said so in its header: the cut line is left out, said, and both recordings read.
void TestRecord::recordingAfterACutLineReadsOn()
{
    QFETCH(QString, follows);
    QFETCH(bool, readOn);
    RecordExcerpt first(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    first.answer(3, 0x11, first.status(1), 1000);
    first.status(501);
    RecordExcerpt second(QDateTime(QDate(2026, 12, 16), QTime(11, 0)));
    second.answer(3, 0x19, second.status(1), 1000);
    const QByteArray cut = first.text().chopped(9) + '\n';
    QByteArray appended = second.text();
    appended.insert(appended.indexOf('\n'), follows.toUtf8());
    QString error;
    QString said;
    const QList<record::Entry> read = entriesOf(cut + appended, &error, &said);
    const qsizetype cutLine = cut.count('\n');
    if (!readOn) {
        QVERIFY2(error.startsWith(QStringLiteral("record:%1: expected ").arg(cutLine)),
                 qPrintable(error));
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(said,
             QStringLiteral("record:%1: a line cut short, then a recording appended: the "
                            "line is left out")
                 .arg(cutLine));
    QCOMPARE(read.size(), 4);
    QCOMPARE(read.at(1).bytes, QByteArray(1, 0x11));
    QCOMPARE(read.at(3).bytes, QByteArray(1, 0x19));
    QCOMPARE(read.at(3).answered.front().seq, 2);
}

// The record README.md shows is one the reader takes, with the facts the text says it holds.
void TestRecord::documentedRecordReads()
{
    QFile readme(QStringLiteral(SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    // The example is found by its heading first, so that another text block earlier in the README
    // is not taken for it.
    const qsizetype section = text.indexOf("### The record");
    QVERIFY(section > 0);
    // Skips the opening fence, which is 8 bytes long with its line end, so the block begins with
    // the header line.
    const qsizetype from = text.indexOf("```text\n", section) + 8;
    const QByteArray block = text.mid(from, text.indexOf("```", from) - from);
    QVERIFY(block.startsWith("# labeller-record 1\t"));
    QString error;
    // An error pointer is passed so that a broken example fails this test with the reader's
    // message and does not end the whole program.
    const QList<record::Entry> entries = entriesOf(block, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].happened, record::Happened::Connected);
    QCOMPARE(entries[0].baud, 19200);
    QCOMPARE(entries[1].said.kind, record::Sent::FormatFrame);
    QCOMPARE(entries[1].file, QStringLiteral("ship.dwn"));
    QCOMPARE(entries[2].answered.size(), 1);
    // The answer must name the frame sent just before it, whatever number the example gives that
    // entry.
    QCOMPARE(entries[2].answered[0].seq, entries[1].seq);
    QCOMPARE(entries[2].answered[0].waitNs, 17'288'000);
    // The offset of one hour comes from the text of the record and must be kept, whatever zone the
    // machine running the test is in.
    QCOMPARE(entries[0].time.offsetFromUtc(), 3600);
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
