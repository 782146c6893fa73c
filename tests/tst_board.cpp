/*
 * Tests the line board at two levels. The rule tests feed topics and JSON payloads into
 * publish::applyMessage() with times counted from a fixed start, then check the StationView list,
 * the trouble rule, the yield and the order; they use no window. The two line tests join the whole
 * path: simulated printers, labeller-cli processes, a broker and a TfrmBoard window, whose tiles
 * must come to show what the printers were set to. These two share the broker that initTestCase()
 * starts, and the second stops it and starts it again.
 */
#include "forms/BoardTile.h"
#include "forms/fBoard.h"
#include "publish/Board.h"
#include "publish/LineBoard.h"
#include "session/EventWait.h"
#include "sim/SimLabeller.h"
#include "support/Broker.h"
#include "support/CliLine.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using publish::StationView;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

const QString kPrefix = QStringLiteral("line");
// A fixed moment with its own offset from UTC, so that expected times depend on neither the
// machine's clock nor its time zone.
const QDateTime kStart
    = QDateTime::fromString(QStringLiteral("2027-01-04T08:00:00.000+01:00"), Qt::ISODateWithMs);

// "s1/status {json}" lines, each heard a second after the one before.
QList<StationView> heard(const QList<QByteArray> &messages)
{
    QList<StationView> stations;
    QDateTime at = kStart;
    for (const QByteArray &message : messages) {
        // The first space separates topic and payload, since the JSON may hold spaces of its own:
        // "s1/state {...}" gives the topic line/s1/state. A message needs that space.
        const qsizetype space = message.indexOf(' ');
        publish::applyMessage(stations, kPrefix,
                              kPrefix + QLatin1Char('/') + QString::fromUtf8(message.left(space)),
                              message.mid(space + 1), at);
        // The second passes even when applyMessage() refused the message, so message i, counted
        // from 0, is heard at kStart + i s.
        at = at.addSecs(1);
    }
    return stations;
}

// The arguments go into the JSON unescaped, so they must hold no quote or backslash.
QByteArray outcome(const char *scope, const char *result, const char *unit)
{
    return QByteArray("s1/outcome {\"scope\":\"") + scope + "\",\"name\":\"n\",\"result\":\""
        + result + "\",\"unit\":\"" + unit + "\"}";
}

constexpr int kStations = 20;

// The leading zero keeps the order of names that of numbers up to 99: index 0 is s01, index 19 is
// s20, while a plain s2 would sort after s10.
QString stationName(int i)
{
    return QStringLiteral("s%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}

// kStations labeller-cli watch processes, each on a simulated printer of this process and
// publishing to url as s01, s02...: a line as its board sees it. Stopped when it goes.
class Line
{
public:
    Line(const QString &url, const QString &settings)
    {
        // start() does not wait, so a program that fails to start shows later, when waitOn() runs
        // out of time. The printers live in this process and answer from its event loop, which
        // turns while a test waits.
        for (int i = 0; i < kStations; ++i) {
            m_sims.push_back(std::make_unique<SimLabeller>());
            auto process = std::make_unique<QProcess>();
            process->setProgram(builtProgram(QStringLiteral("labeller-cli")));
            process->setArguments({"--port", m_sims.back()->devicePath(), "--settings", settings,
                                   "--publish", url, "--station", stationName(i), "watch"});
            process->start();
            m_processes.push_back(std::move(process));
        }
    }
    ~Line()
    {
        // The processes are ended here, before the members are destroyed, so that labeller-cli
        // does not outlive its simulated printer.
        for (const auto &process : m_processes) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    // i counts from 0 while the names count from 1: sim(2) is the printer of s03. An index out of
    // range throws.
    SimLabeller &sim(int i) { return *m_sims.at(i); }
    QProcess &process(int i) { return *m_processes.at(i); }

private:
    std::vector<std::unique_ptr<SimLabeller>> m_sims;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

const StationView *stationOn(const publish::LineBoard &board, const QString &name)
{
    // Null while no station of that name is on the board. Use the pointer at once and do not keep
    // it across a wait, during which the board may change.
    for (const StationView &s : board.stations())
        if (s.name == name)
            return &s;
    return nullptr;
}

// Waits, woken by each change of the board, until done() holds; false if it did not within a
// bound that only a failure reaches.
bool waitOn(const publish::LineBoard &board, const std::function<bool()> &done)
{
    EventWait wait;
    wait.wakeOn(&board, &publish::LineBoard::changed);
    return wait.until(done, std::chrono::seconds(60)) == EventWait::Result::Done;
}

bool everyStation(const publish::LineBoard &board,
                  const std::function<bool(const StationView &)> &is)
{
    // Goes by the expected names, not by what the board lists: a station not heard yet makes it
    // false, where a loop over board.stations() would pass on an empty board.
    for (int i = 0; i < kStations; ++i) {
        const StationView *s = stationOn(board, stationName(i));
        if (!s || !is(*s))
            return false;
    }
    return true;
}

} // namespace

// The line board's rules over what the stations publish: what a tile shows, when a station is
// in trouble, the yield, and the order.
class TestBoard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tileShowsWhatWasHeard();
    void badTopicsAndPayloadsAreIgnored_data();
    void badTopicsAndPayloadsAreIgnored();
    void troubleNeedsTheTroubleTime_data();
    void troubleNeedsTheTroubleTime();
    void yieldCountsUnitsOrElsePasses_data();
    void yieldCountsUnitsOrElsePasses();
    void troubleSortsFirstThenNames();
    void offlineSaysSinceWhen();
    void initTestCase();
    void aLineOfTwentyOnOneBoard();
    void theBoardCatchesUpAfterTheBrokerIsBack();

private:
    std::unique_ptr<TfrmBoard> boardOverTls(std::chrono::milliseconds troubleTime);

    std::unique_ptr<Broker> m_broker;
    QTemporaryDir m_dir;
};

void TestBoard::initTestCase()
{
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->log()));
}

// The board logs in as a line's would: over TLS, with a password from a file of its own.
std::unique_ptr<TfrmBoard> TestBoard::boardOverTls(std::chrono::milliseconds troubleTime)
{
    publish::PublishOptions options;
    options.url = m_broker->tlsUrl(QStringLiteral("line"));
    options.caFile = m_broker->caFile();
    options.credentialsFile = m_broker->credentials(QString::fromLatin1(Broker::kPassword),
                                                    QFile::ReadOwner | QFile::WriteOwner);
    TfrmBoard::Look look;
    look.troubleTime = troubleTime;
    auto window = std::make_unique<TfrmBoard>(options, look);
    // The caller's unique_ptr owns the window; deleted on close as well, it would be freed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(1920, 1000);
    window->show();
    return window;
}

// Twenty stations, each on its printer: every change reaches its tile, a printer out of labels
// for longer than the trouble time comes first, and a station killed goes offline through its
// last will.
void TestBoard::aLineOfTwentyOnOneBoard()
{
    const std::unique_ptr<TfrmBoard> window = boardOverTls(std::chrono::milliseconds(300));
    const publish::LineBoard &board = *window->board();
    // A tile may not exist until its station is heard, so the pointer is tested first and the
    // check can be used while the board is still filling.
    const auto tileSays = [&](const QString &name, const QString &text) {
        return window->tile(name) && window->tile(name)->summary().contains(text);
    };
    Line line(m_broker->plainUrl(QStringLiteral("line")), writeFileIn(m_dir, "tester.ini", ""));
    // The three conditions have to hold together for s01 to s20, because the checks below use the
    // tiles without testing them for null and expect them to say Ok.
    QVERIFY(waitOn(board, [&] {
        return everyStation(board, [&](const StationView &s) {
            return s.online && !s.answerMedians.isEmpty() && tileSays(s.name, "Ok");
        });
    }));
    QCOMPARE(window->order().size(), kStations);
    QCOMPARE(window->order().first(), QStringLiteral("s01"));
    QCOMPARE(window->tile("s01")->statusText(), QStringLiteral("Ok"));

    line.sim(2).setStatus(0x1C);
    QVERIFY(waitOn(board, [&] { return window->tile("s03")->statusText() == u"Label Ready"; }));
    QVERIFY(!tileSays("s03", "IN TROUBLE"));

    QSignalSpy began(&board, &publish::LineBoard::troubleBegan);
    line.sim(6).setStatus(0x19);
    QVERIFY(waitOn(board, [&] { return window->order().first() == u"s07"; }));
    QVERIFY2(tileSays("s07", "IN TROUBLE"), qPrintable(window->tile("s07")->summary()));
    QCOMPARE(window->tile("s07")->statusText(), QStringLiteral("Out of Labels"));
    // s03 changed before s07 did, so by now its trouble time has passed too; s01 in second place
    // shows that Label Ready is not trouble.
    QCOMPARE(window->order().at(1), QStringLiteral("s01"));
    QCOMPARE(began, QList<QVariantList>{{QStringLiteral("s07")}});

    // A killed process cannot sign off, so the broker has to speak for it. The tile tells of it as
    // soon as it is heard, but the order changes only after the 300 ms, hence two waits.
    line.process(4).kill();
    QVERIFY(waitOn(board, [&] { return tileSays("s05", "Station offline since"); }));
    QVERIFY(waitOn(board, [&] { return window->order().first() == u"s05"; }));
    // Both are in trouble now, and s05 stands before s07 by name although s07's trouble began
    // first.
    QCOMPARE(window->order().at(1), QStringLiteral("s07"));
    QVERIFY(everyStation(board, [](const StationView &s) { return s.online || s.name == u"s05"; }));
}

// A broker restarted loses what it retained: the stations send it again, and the board, logged
// in again, hears every station's state and status afresh, with the changes made meanwhile.
void TestBoard::theBoardCatchesUpAfterTheBrokerIsBack()
{
    const std::unique_ptr<TfrmBoard> window = boardOverTls(std::chrono::seconds(30));
    publish::LineBoard *board = window->board();
    Line line(m_broker->plainUrl(QStringLiteral("line")), writeFileIn(m_dir, "tester.ini", ""));
    QVERIFY(waitOn(*board, [&] {
        return everyStation(*board, [](const StationView &s) { return s.statusWords == u"Ok"; });
    }));
    QSignalSpy problems(board, &publish::LineBoard::problem);
    m_broker->stop();
    EventWait lost;
    lost.wakeOn(board, &publish::LineBoard::problem);
    QCOMPARE(lost.until([&] { return !problems.isEmpty(); }, std::chrono::seconds(60)),
             EventWait::Result::Done);
    // Even indexes are odd names: s01, s03 up to s19. With the broker down, the change can reach
    // the board only after the restart.
    for (int i = 0; i < kStations; i += 2)
        line.sim(i).setStatus(0x13);
    // Neither the board nor the stations are told a new address, so the broker has to come back on
    // its old one.
    QVERIFY2(m_broker->start(), qPrintable(m_broker->log()));
    QVERIFY(waitOn(*board, [&] {
        return everyStation(*board, [&](const StationView &s) {
            // "s08" gives "08", which toInt() reads in base 10 as 8: even, so still Ok. "s07" is
            // odd and was changed above.
            const int n = s.name.mid(1).toInt();
            return s.online
                && window->tile(s.name)->statusText() == (n % 2 ? u"Take Up Full" : u"Ok");
        });
    }));
}

void TestBoard::tileShowsWhatWasHeard()
{
    const QList<StationView> stations = heard(
        {R"(s1/state {"state":"online","program":"labeller-cli","time":"2027-01-04T07:59:00.000+01:00"})",
         R"(s1/status {"byte":66,"words":"Out of labels","class":"fault","time":"x"})",
         R"(s1/outcome {"scope":"unit","name":"SN-7","result":"FAIL","unit":"SN-7","reason":"no paper"})",
         R"(s1/answers {"medianMs":2.5,"p95Ms":4})", R"(s1/answers {"medianMs":3})",
         R"(s1/answers {"medianMs":null})"});
    QCOMPARE(stations.size(), 1);
    const StationView &s = stations.first();
    QCOMPARE(s.name, QStringLiteral("s1"));
    QVERIFY(s.online);
    QCOMPARE(s.statusByte, 66);
    QCOMPARE(s.statusWords, QStringLiteral("Out of labels"));
    QCOMPARE(s.statusClass, QStringLiteral("fault"));
    QCOMPARE(s.unit, QStringLiteral("SN-7"));
    QCOMPARE(s.lastOutcome, QStringLiteral("FAIL unit SN-7: no paper"));
    QCOMPARE(s.answerMedians, QList<double>({2.5, 3}));
    // The fault was the second message, heard at 1 s. Its own "time":"x" is no time, and the
    // outcome and answers after it leave the moment alone.
    QCOMPARE(s.badSince, kStart.addSecs(1));
}

void TestBoard::badTopicsAndPayloadsAreIgnored_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    // Valid, so that the rows using it are refused for their topic alone; the last two rows pair a
    // valid topic with a bad payload. "[1]" is valid JSON but no object.
    const QByteArray good = R"({"state":"online"})";
    QTest::newRow("another prefix") << "other/s1/state" << good;
    QTest::newRow("prefix only") << "line/state" << good;
    QTest::newRow("too deep") << "line/s1/state/x" << good;
    QTest::newRow("no station") << "line//state" << good;
    QTest::newRow("unknown what") << "line/s1/colour" << good;
    QTest::newRow("not json") << "line/s1/state" << QByteArray("online");
    QTest::newRow("json array") << "line/s1/state" << QByteArray("[1]");
}

void TestBoard::badTopicsAndPayloadsAreIgnored()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QList<StationView> stations;
    QVERIFY(!publish::applyMessage(stations, kPrefix, topic, payload, kStart));
    QVERIFY(stations.isEmpty());
}

void TestBoard::troubleNeedsTheTroubleTime_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<int>("afterMs"); // after the last message
    QTest::addColumn<bool>("trouble");
    const QByteArray on = R"(s1/state {"state":"online"})";
    const QByteArray off = R"(s1/state {"state":"offline","reason":"lost"})";
    const QByteArray fault = R"(s1/status {"byte":66,"class":"fault"})";
    const QByteArray silent = R"(s1/status {"byte":null,"class":"offline"})";
    const QByteArray waiting = R"(s1/status {"byte":73,"class":"waiting"})";
    const QByteArray ready = R"(s1/status {"byte":64,"class":"ready"})";
    QTest::newRow("ready") << QList<QByteArray>{on, ready} << 60000 << false;
    QTest::newRow("waiting") << QList<QByteArray>{on, waiting} << 60000 << false;
    // The bound is inclusive: 29999 ms after the fault is not yet trouble, 30000 ms is.
    QTest::newRow("fault, not yet") << QList<QByteArray>{on, fault} << 29999 << false;
    QTest::newRow("fault, long") << QList<QByteArray>{on, fault} << 30000 << true;
    QTest::newRow("printer silent") << QList<QByteArray>{on, silent} << 30000 << true;
    QTest::newRow("station gone") << QList<QByteArray>{on, ready, off} << 30000 << true;
    QTest::newRow("gone, not yet") << QList<QByteArray>{on, ready, off} << 100 << false;
    // The second fault keeps the time the first began: 30 s since then, not since it.
    QTest::newRow("fault kept") << QList<QByteArray>{on, fault, fault} << 29000 << true;
    QTest::newRow("fault mended") << QList<QByteArray>{on, fault, ready} << 60000 << false;
    // Faults at 1 s and 3 s, asked at 32 s: 31 s since the first but 29 s since the second. The
    // ready between them must have cleared the first.
    QTest::newRow("back, fault again")
        << QList<QByteArray>{on, fault, ready, fault} << 29000 << false;
}

void TestBoard::troubleNeedsTheTroubleTime()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(int, afterMs);
    QFETCH(bool, trouble);
    const QList<StationView> stations = heard(messages);
    const QDateTime last = kStart.addSecs(messages.size() - 1);
    QCOMPARE(publish::inTrouble(stations.first(), last.addMSecs(afterMs), 30s), trouble);
}

void TestBoard::yieldCountsUnitsOrElsePasses_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<double>("percent"); // -1: none yet
    QTest::newRow("nothing") << QList<QByteArray>{R"(s1/state {"state":"online"})"} << -1.0;
    QTest::newRow("steps only") << QList<QByteArray>{outcome("step", "PASS", "")} << -1.0;
    QTest::newRow("passes") << QList<QByteArray>{outcome("pass", "PASS", ""),
                                                 outcome("pass", "FAIL", ""),
                                                 outcome("pass", "PASS", ""),
                                                 outcome("step", "FAIL", "")}
                            << 200.0 / 3;
    // Units A, C and D passed and B failed: 3 of 4 is 75 %. The passes alone would give 0 %, and
    // both kinds together 3 of 6, 50 %.
    QTest::newRow("units over passes")
        << QList<QByteArray>{outcome("pass", "FAIL", "A"), outcome("unit", "PASS", "A"),
                             outcome("pass", "FAIL", "B"), outcome("unit", "FAIL", "B"),
                             outcome("unit", "PASS", "C"), outcome("unit", "PASS", "D")}
        << 75.0;
}

void TestBoard::yieldCountsUnitsOrElsePasses()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(double, percent);
    const std::optional<double> yield = publish::yieldPercent(heard(messages).first());
    QCOMPARE(yield.value_or(-1.0), percent);
}

void TestBoard::troubleSortsFirstThenNames()
{
    QList<StationView> stations
        = heard({R"(s3/state {"state":"online"})", R"(s1/state {"state":"online"})",
                 R"(s2/state {"state":"online"})", R"(s4/state {"state":"online"})",
                 R"(s4/status {"class":"fault"})", R"(s2/status {"class":"fault"})"});
    // s4 has been in fault for 56 s and s2 for 55 s: beyond 30 s, short of 120 s. In trouble, s2
    // still comes before s4 by name, though its fault began later.
    const QDateTime now = kStart.addSecs(60);
    QStringList names;
    for (const StationView &s : publish::boardOrder(stations, now, 30s))
        names << s.name;
    QCOMPARE(names, QStringList({"s2", "s4", "s1", "s3"}));
    names.clear();
    for (const StationView &s : publish::boardOrder(stations, now, 120s))
        names << s.name;
    QCOMPARE(names, QStringList({"s1", "s2", "s3", "s4"}));
}

void TestBoard::offlineSaysSinceWhen()
{
    // The last will carries no time: the board's clock says when it was heard.
    const QList<StationView> stations
        = heard({R"(s1/state {"state":"online","time":"2027-01-04T07:00:00.000+01:00"})",
                 R"(s1/state {"state":"online","time":"2027-01-04T07:30:00.000+01:00"})",
                 R"(s1/state {"state":"offline","reason":"lost"})"});
    QVERIFY(!stations.first().online);
    QCOMPARE(stations.first().onlineChanged, kStart.addSecs(2));
    // Here the online message carries a time, which wins over the moment it was heard: 09:00 is
    // kStart + 3600 s, not the kStart + 1 s of a second message.
    const QList<StationView> back
        = heard({R"(s1/state {"state":"offline"})",
                 R"(s1/state {"state":"online","time":"2027-01-04T09:00:00.000+01:00"})"});
    QVERIFY(back.first().online);
    QCOMPARE(back.first().onlineChanged, kStart.addSecs(3600));
}

QTEST_MAIN(TestBoard)
#include "tst_board.moc"
