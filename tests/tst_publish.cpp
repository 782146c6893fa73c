#include "publish/BrokerAddress.h"
#include "publish/OutQueue.h"
#include "publish/Payloads.h"
#include "publish/Publisher.h"
#include "session/EventWait.h"
#include "support/Broker.h"
#include "support/CliRun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

const QByteArray kEnq("\x05", 1);

// Waits until the process has said text on standard error (left there for its result).
bool waitForError(QProcess &process, const QString &text)
{
    EventWait wait;
    wait.wakeOn(&process, &QProcess::readyReadStandardError);
    wait.wakeOn(&process, &QProcess::finished);
    const auto said = [&] {
        return QString::fromUtf8(process.peek(1 << 20)).contains(text)
            || process.state() == QProcess::NotRunning;
    };
    // Standard error is read from its own channel.
    process.setReadChannel(QProcess::StandardError);
    return wait.until(said, std::chrono::seconds(30)) == EventWait::Result::Done
        && QString::fromUtf8(process.peek(1 << 20)).contains(text);
}

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

} // namespace

// A station's telemetry through a real mosquitto: what labeller-cli publishes, what a board that
// subscribes hears, and what happens when the broker goes, refuses or is the wrong kind.
class TestPublish : public CliBench
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void brokerAddresses_data();
    void brokerAddresses();
    void statusPayloads_data();
    void statusPayloads();
    void outcomesAreKeptUpToTheBound_data();
    void outcomesAreKeptUpToTheBound();
    void stateAndStatusAreRetainedAndFollowTheirChanges();
    void aKilledStationGoesOfflineThroughItsLastWill();
    void aShortCommandPublishesBeforeItEnds();
    void theSettingsFileNamesTheBroker();
    void aPlansStepsAndPassArePublishedAsTheyEnd();
    void theLineIsPolledAtItsPaceWhileTheBrokerIsAway();
    void outcomesQueuedWhileTheBrokerIsAwayArrive_data();
    void outcomesQueuedWhileTheBrokerIsAwayArrive();
    void refusalsAreSaidInWords_data();
    void refusalsAreSaidInWords();

private:
    // labeller-cli watch on the simulator, publishing to url; during() runs while it does.
    Result watchPublishing(const QStringList &publishing,
                           const std::function<void(QProcess &)> &during);
    QStringList overTls(const QString &prefix) const;

    std::unique_ptr<Broker> m_broker;
};

void TestPublish::initTestCase()
{
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->start(), qPrintable(m_broker->log()));
}

void TestPublish::brokerAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("tls");

    QTest::newRow("plain, default port") << "mqtt://broker/line1"
                                         << "broker" << 1883 << "line1" << false;
    QTest::newRow("TLS, default port") << "mqtts://broker/line1"
                                       << "broker" << 8883 << "line1" << true;
    QTest::newRow("a port and a deep prefix") << "mqtt://10.0.0.5:1999/plant/hall2/line1/"
                                              << "10.0.0.5" << 1999 << "plant/hall2/line1" << false;
    QTest::newRow("no prefix") << "mqtt://broker"
                               << "" << 0 << "" << false;
    QTest::newRow("a wildcard in the prefix") << "mqtt://broker/line/#"
                                              << "" << 0 << "" << false;
    QTest::newRow("another scheme") << "http://broker/line1"
                                    << "" << 0 << "" << false;
    QTest::newRow("a password in the address") << "mqtts://user:secret@broker/line1"
                                               << "" << 0 << "" << false;
}

void TestPublish::brokerAddresses()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QString error;
    const auto address = publish::parseBrokerUrl(url, error);
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (!address) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(u"secret"), qPrintable(error)); // never said back
        return;
    }
    QCOMPARE(address->host, host);
    QTEST(address->port, "port");
    QTEST(address->prefix, "prefix");
    QTEST(address->tls, "tls");
}

void TestPublish::statusPayloads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("byte");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("kind");

    QTest::newRow("ready") << 0x11 << QJsonValue(17) << "Ok"
                           << "ready";
    QTest::newRow("waiting") << 0x1C << QJsonValue(28) << "Label Ready"
                             << "waiting";
    QTest::newRow("out of labels") << 0x19 << QJsonValue(25) << "Out of Labels"
                                   << "fault";
    QTest::newRow("a byte of no meaning") << 0x00 << QJsonValue(0) << "0"
                                          << "fault";
    QTest::newRow("no answer") << -1 << QJsonValue() << "Printer offline"
                               << "offline";
}

void TestPublish::statusPayloads()
{
    QFETCH(int, status);
    // A station an hour east of UTC says so: a board across time zones orders them right.
    const QDateTime at(QDate(2027, 1, 4), QTime(15, 20, 5, 120), Qt::OffsetFromUTC, 3600);
    const QJsonObject payload = json(publish::statusPayload(status, at));
    QTEST(payload.value(u"byte"), "byte");
    QTEST(payload.value(u"words").toString(), "words");
    QTEST(payload.value(u"class").toString(), "kind");
    QCOMPARE(payload.value(u"time").toString(), QStringLiteral("2027-01-04T15:20:05.120+01:00"));
}

void TestPublish::outcomesAreKeptUpToTheBound_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("pushed");
    QTest::addColumn<int>("dropped");

    QTest::newRow("within the bound") << 5 << 5 << 0;
    QTest::newRow("past it") << 3 << 7 << 4;
}

void TestPublish::outcomesAreKeptUpToTheBound()
{
    QFETCH(int, bound);
    QFETCH(int, pushed);
    publish::OutQueue queue(bound);
    for (int i = 0; i < pushed; ++i) {
        queue.pushOutcome({"outcome", [i] { return QByteArray::number(i); }, 1, false});
        // A newer status takes the older one's place.
        queue.pushLatest({"status", [i] { return QByteArray::number(i); }, 1, true});
    }
    queue.setFlowing(true);
    const publish::OutQueue::Batch batch = queue.take();
    QTEST(int(batch.dropped), "dropped");
    QCOMPARE(int(batch.messages.size()), 1 + qMin(bound, pushed));
    QCOMPARE(batch.messages.front().payload(), QByteArray::number(pushed - 1));
    // The newest kept, in order.
    for (int i = 1; i < int(batch.messages.size()); ++i)
        QCOMPARE(batch.messages.at(size_t(i)).payload(),
                 QByteArray::number(pushed - qMin(bound, pushed) + i - 1));
}

QStringList TestPublish::overTls(const QString &prefix) const
{
    return {"--publish",
            m_broker->tlsUrl(prefix),
            "--publish-ca",
            m_broker->caFile(),
            "--publish-credentials",
            m_broker->credentials(QString::fromLatin1(Broker::kPassword),
                                  QFile::ReadOwner | QFile::WriteOwner)};
}

TestPublish::Result TestPublish::watchPublishing(const QStringList &publishing,
                                                 const std::function<void(QProcess &)> &during)
{
    return run(publishing + QStringList{"--station", "bench1", "watch"}, [&](QProcess &process) {
        during(process);
        if (process.state() == QProcess::Running)
            process.terminate();
    });
}

// Over TLS with a password, as a line runs it: a board that subscribes late still reads the
// station's state and its printer's status, and each change reaches it.
void TestPublish::stateAndStatusAreRetainedAndFollowTheirChanges()
{
    BrokerWatch board(*m_broker, "retained");
    const QString state = "retained/bench1/state";
    const QString status = "retained/bench1/status";
    const Result result = watchPublishing(overTls("retained"), [&](QProcess &) {
        QVERIFY(board.waitFor([&] { return board.last(status).value(u"byte") == 0x11; }));
        QCOMPARE(board.last(state).value(u"state").toString(), QStringLiteral("online"));
        QCOMPARE(board.last(state).value(u"port").toString(), m_sim->devicePath());
        QCOMPARE(board.last(state).value(u"program").toString(), QStringLiteral("labeller-cli"));
        m_sim->setStatus(0x19);
        QVERIFY(board.waitFor([&] { return board.last(status).value(u"byte") == 0x19; }));
        QCOMPARE(board.last(status).value(u"words").toString(), QStringLiteral("Out of Labels"));
        QCOMPARE(board.last(status).value(u"class").toString(), QStringLiteral("fault"));
        // Each change once, not each poll.
        QCOMPARE(board.payloads(status).size(), 2);
        BrokerWatch late(*m_broker, "retained");
        QVERIFY(late.waitFor([&] { return !late.last(status).isEmpty(); }));
        QCOMPARE(late.last(status).value(u"byte"), 0x19);
        QCOMPARE(late.last(state).value(u"state").toString(), QStringLiteral("online"));
    });
    QVERIFY2(result.exitCode == 130, qPrintable(result.err));
    // An orderly end says so itself, with the answer times of the whole watch.
    QVERIFY(
        board.waitFor([&] { return board.last(state).value(u"state").toString() == u"offline"; }));
    QVERIFY(!board.last(state).contains(u"reason"));
    QVERIFY(board.waitFor(
        [&] { return board.last("retained/bench1/answers").value(u"answered").toInt() > 0; }));
    QCOMPARE(board.last("retained/bench1/answers").value(u"unanswered").toInt(), 0);
    QVERIFY2(!result.err.contains(QString::fromLatin1(Broker::kPassword)), qPrintable(result.err));
}

// A station that dies without a word: the broker says it for it.
void TestPublish::aKilledStationGoesOfflineThroughItsLastWill()
{
    BrokerWatch board(*m_broker, "killed");
    const QString state = "killed/bench1/state";
    watchPublishing({"--publish", m_broker->plainUrl("killed")}, [&](QProcess &process) {
        QVERIFY(board.waitFor(
            [&] { return board.last(state).value(u"state").toString() == u"online"; }));
        process.kill();
        QVERIFY(board.waitFor(
            [&] { return board.last(state).value(u"state").toString() == u"offline"; }));
        QCOMPARE(board.last(state).value(u"reason").toString(), QStringLiteral("lost"));
    });
}

// status ends in milliseconds, before its login over TLS is answered: what it learnt still goes.
void TestPublish::aShortCommandPublishesBeforeItEnds()
{
    BrokerWatch board(*m_broker, "short");
    m_sim->setStatus(0x1C);
    const Result result = run(overTls("short") + QStringList{"--station", "bench3", "status"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY(board.waitFor(
        [&] { return board.last("short/bench3/state").value(u"state").toString() == u"offline"; }));
    QCOMPARE(board.last("short/bench3/status").value(u"byte"), 0x1C);
    QVERIFY2(board.last("short/bench3/answers").value(u"answered").toInt() == 1,
             board.payloads("short/bench3/answers").join('|').constData());
}

// [Publish] of the settings file, as a station is set up once: the command line need not say it.
void TestPublish::theSettingsFileNamesTheBroker()
{
    BrokerWatch board(*m_broker, "settings");
    const QString credentials = m_broker->credentials(QString::fromLatin1(Broker::kPassword),
                                                      QFile::ReadOwner | QFile::WriteOwner);
    const QString settings
        = writeFile("publishing.ini",
                    QStringLiteral("[Publish]\nURL=%1\nStation=bench5\nCAFile=%2\n"
                                   "CredentialsFile=%3\n")
                        .arg(m_broker->tlsUrl("settings"), m_broker->caFile(), credentials)
                        .toUtf8());
    const Result result = run({"--settings", settings, "status"});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(board.waitFor([&] {
        return board.last("settings/bench5/state").value(u"state").toString() == u"offline";
    }),
             qPrintable(result.err));
    QCOMPARE(board.last("settings/bench5/status").value(u"byte"), 0x11);
}

// A plan run: each step that ran and then the pass, as a board hears them, with the unit, who
// tested and why it failed; a step the failure left out is no outcome.
void TestPublish::aPlansStepsAndPassArePublishedAsTheyEnd()
{
    BrokerWatch board(*m_broker, "plan");
    const QString plan = writeFile("unit.plan",
                                   "status --expect ok\nraw 05 --expect 0x19\n"
                                   "speed 60\n");
    const Result result = run(
        overTls("plan")
        + QStringList{"--station", "bench6", "--unit", "SN-7", "--operator", "anna", "run", plan});
    QCOMPARE(result.exitCode, 6);
    const QString topic = QStringLiteral("plan/bench6/outcome");
    QVERIFY2(board.waitFor([&] { return board.payloads(topic).size() >= 3; }),
             qPrintable(result.err + board.payloads(topic).join('|')
                        + board.payloads(QStringLiteral("plan/bench6/state")).join('|')));
    const QList<QByteArray> heard = board.payloads(topic);
    QCOMPARE(heard.size(), 3);
    const QJsonObject first = json(heard.at(0));
    const QJsonObject second = json(heard.at(1));
    const QJsonObject pass = json(heard.at(2));
    QCOMPARE(first.value(u"scope").toString(), QStringLiteral("step"));
    QCOMPARE(first.value(u"name").toString(), QStringLiteral("status --expect ok"));
    QCOMPARE(first.value(u"result").toString(), QStringLiteral("PASS"));
    QCOMPARE(first.value(u"unit").toString(), QStringLiteral("SN-7"));
    QCOMPARE(first.value(u"operator").toString(), QStringLiteral("anna"));
    QVERIFY(first.value(u"reason").isNull());
    QCOMPARE(second.value(u"name").toString(), QStringLiteral("raw 05 --expect 0x19"));
    QCOMPARE(second.value(u"result").toString(), QStringLiteral("FAIL"));
    const QString why = second.value(u"reason").toString();
    QVERIFY2(why.contains(QStringLiteral("Ok")), qPrintable(why));
    QCOMPARE(pass.value(u"scope").toString(), QStringLiteral("pass"));
    QCOMPARE(pass.value(u"name").toString(), QStringLiteral("pass 1"));
    QCOMPARE(pass.value(u"result").toString(), QStringLiteral("FAIL"));
    QCOMPARE(pass.value(u"reason").toString(),
             QStringLiteral("line 2, raw 05 --expect 0x19: ") + why);
}

// The broker stopped and started again: the printer is polled at its pace all the while, and
// what changed meanwhile reaches the board once the broker is back.
void TestPublish::theLineIsPolledAtItsPaceWhileTheBrokerIsAway()
{
    BrokerWatch board(*m_broker, "away");
    const QString status = "away/bench1/status";
    const Result result
        = watchPublishing({"--publish", m_broker->plainUrl("away")}, [&](QProcess &process) {
              QVERIFY(board.waitFor([&] { return board.last(status).value(u"byte") == 0x11; }));
              m_broker->stop();
              QVERIFY(waitForError(process, "publish: "));
              // Every poll the printer answers goes on at its 500 ms: six of them is three seconds.
              const qsizetype before = m_sim->countOf(kEnq);
              m_sim->setStatus(0x13);
              EventWait polls;
              polls.wakeOn(m_sim.get(), &SimLabeller::messageReceived);
              QCOMPARE(polls.until([&] { return m_sim->countOf(kEnq) >= before + 6; },
                                   std::chrono::seconds(30)),
                       EventWait::Result::Done);
              QVERIFY2(m_broker->start(), qPrintable(m_broker->log()));
              QVERIFY(board.waitFor([&] { return board.last(status).value(u"byte") == 0x13; }));
          });
    QVERIFY2(result.exitCode == 130, qPrintable(result.err));
    // The status lines went on meanwhile: none missed, none late enough to read as offline.
    QVERIFY2(!result.out.contains("Printer offline"), qPrintable(result.out));
    QVERIFY2(result.out.contains("Take Up Full"), qPrintable(result.out));
}

void TestPublish::outcomesQueuedWhileTheBrokerIsAwayArrive_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("published");

    QTest::newRow("all kept") << 100 << 8;
    QTest::newRow("past the bound") << 3 << 8;
}

void TestPublish::outcomesQueuedWhileTheBrokerIsAwayArrive()
{
    QFETCH(int, bound);
    QFETCH(int, published);
    const QString prefix = QStringLiteral("outcomes%1").arg(bound);
    BrokerWatch board(*m_broker, prefix);
    publish::PublishOptions options;
    options.url = m_broker->plainUrl(prefix);
    options.station = "bench2";
    publish::Publisher publisher(options, {"tst_publish", "0"}, bound);
    QSignalSpy problems(&publisher, &publish::Publisher::problem);
    const QString state = prefix + "/bench2/state";
    QVERIFY(
        board.waitFor([&] { return board.last(state).value(u"state").toString() == u"online"; }));
    m_broker->stop();
    QVERIFY(problems.wait(30'000));
    for (int i = 0; i < published; ++i) {
        publish::OutcomeFacts facts;
        facts.name = QStringLiteral("step %1").arg(i);
        facts.passed = i % 2 == 0;
        facts.unit = "SN-1";
        facts.operatorName = "kim";
        facts.reason = facts.passed ? QString() : QStringLiteral("answered Out of Labels");
        facts.at = QDateTime::currentDateTime();
        publisher.publishOutcome(facts);
    }
    QVERIFY2(m_broker->start(), qPrintable(m_broker->log()));
    const QString outcome = prefix + "/bench2/outcome";
    const int kept = qMin(bound, published);
    QVERIFY(board.waitFor([&] { return board.payloads(outcome).size() >= kept; }));
    const QList<QByteArray> heard = board.payloads(outcome);
    QCOMPARE(heard.size(), kept);
    for (int i = 0; i < kept; ++i) {
        const QJsonObject o = json(heard.at(i));
        const int n = published - kept + i;
        QCOMPARE(o.value(u"name").toString(), QStringLiteral("step %1").arg(n));
        QCOMPARE(o.value(u"result").toString(),
                 n % 2 == 0 ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        QCOMPARE(o.value(u"unit").toString(), QStringLiteral("SN-1"));
        QCOMPARE(o.value(u"operator").toString(), QStringLiteral("kim"));
    }
    const QString dropped = prefix + "/bench2/dropped";
    if (published > bound) {
        QVERIFY(board.waitFor([&] { return !board.last(dropped).isEmpty(); }));
        QCOMPARE(board.last(dropped).value(u"dropped").toInt(), published - bound);
    } else {
        QVERIFY(board.payloads(dropped).isEmpty());
    }
}

void TestPublish::refusalsAreSaidInWords_data()
{
    QTest::addColumn<QString>("how"); // the row's way in
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("exitCode"); // of a watch told to end, or refused before it starts

    QTest::newRow("a wrong password") << "wrong password"
                                      << "refused the login: not authorised" << 130;
    QTest::newRow("a credentials file others can read")
        << "readable credentials"
        << "can be read or written by others than its owner" << 2;
    QTest::newRow("a plain connection to the TLS listener")
        << "plain to TLS"
        << "closed the connection without answering the login: if it takes TLS "
           "only, use mqtts://"
        << 130;
    QTest::newRow("a CA that did not sign the broker's certificate")
        << "unknown CA"
        << "the TLS handshake with the broker at" << 130;
}

void TestPublish::refusalsAreSaidInWords()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    const QString url = m_broker->tlsUrl("refused");
    const auto credentials = [&](const char *password, QFile::Permissions permissions) {
        return QStringList{"--publish-credentials",
                           m_broker->credentials(QString::fromLatin1(password), permissions)};
    };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QStringList arguments{"--publish", url, "--publish-ca", m_broker->caFile()};
    if (how == u"wrong password")
        arguments += credentials("not-the-password", ownerOnly);
    else if (how == u"readable credentials")
        arguments
            += credentials(Broker::kPassword, ownerOnly | QFile::ReadGroup | QFile::ReadOther);
    else if (how == u"plain to TLS")
        arguments = QStringList{"--publish", QString(url).replace("mqtts://", "mqtt://")};
    else // the system's authorities know nothing of the test's own
        arguments = QStringList{"--publish", url} + credentials(Broker::kPassword, ownerOnly);
    const Result result = watchPublishing(
        arguments, [&](QProcess &process) { QVERIFY(waitForError(process, said)); });
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QTEST(result.exitCode, "exitCode");
    QVERIFY2(!result.err.contains(QString::fromLatin1(Broker::kPassword)), qPrintable(result.err));
    QVERIFY2(!result.err.contains("not-the-password"), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
