#include "publish/BrokerLink.h"

#include "publish/OutQueue.h"
#include "publish/Payloads.h"

#include <mosquitto.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace publish {

namespace {

constexpr int kKeepAliveS = 10; // how soon the broker tells the line a station has gone
constexpr int kLoopWaitMs = 1000; // the longest the network thread sleeps between pings
// For the login still under way at the end, then for the last messages and the goodbye: long
// enough for a TLS handshake on a busy computer or a slow network, and waited only while the
// broker is there and answering (one that is away or refuses ends it at once).
constexpr std::chrono::seconds kLogOutTime{10};

// The broker's CONNACK codes (MQTT 3.1.1), in words.
QString refusalWords(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("it does not speak this version of MQTT");
    case 2:
        return QStringLiteral("it rejected the client's name");
    case 3:
        return QStringLiteral("it is not available");
    case 4:
        return QStringLiteral("bad user name or password");
    case 5:
        return QStringLiteral("not authorised");
    default:
        return QString::fromUtf8(mosquitto_connack_string(code));
    }
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A file name for libmosquitto: null when none is given.
const char *orNull(const QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

} // namespace

struct BrokerLink::Impl
{
    Impl(const Setup &s, OutQueue &q, Report r)
        : setup(s)
        , queue(q)
        , report(std::move(r))
        , where(QStringLiteral("%1:%2").arg(s.address.host).arg(s.address.port))
    { }

    void configure(); // throws PublishError
    void runNetwork();
    void runSender();
    void waitBeforeRetry(int ms);
    // Why the connection ended, or could not be made.
    QString lossText(int rc, int savedErrno) const;
    void problem(const QString &text) { report(Event::Problem, text); }
    void settle()
    {
        {
            const std::lock_guard lock(mutex);
            settled = true;
        }
        settledChanged.notify_all();
    }

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    bool allAcknowledged()
    {
        const std::lock_guard lock(ackMutex);
        return unacknowledged.empty();
    }

    Setup setup;
    OutQueue &queue;
    Report report;
    QString where;
    mosquitto *mosq = nullptr;
    std::thread network;
    std::thread sender;
    std::mutex mutex;
    std::condition_variable stopped;
    std::atomic<bool> stopping = false;
    std::condition_variable settledChanged;
    bool settled = false; // a login was answered, or an attempt failed: under mutex
    std::atomic<bool> answered = false; // this connection's login was answered
    std::atomic<bool> refused = false; // and refused it
    std::mutex ackMutex;
    std::set<int> unacknowledged; // QoS 1 messages the broker has not yet taken: under ackMutex
};

void BrokerLink::Impl::configure()
{
    mosq = mosquitto_new(utf8(setup.clientId).constData(), true, this);
    if (!mosq)
        throw PublishError("cannot make an MQTT client: out of memory");
    // Our sender thread publishes while our network thread runs the loop.
    mosquitto_threaded_set(mosq, true);
    mosquitto_connect_callback_set(mosq, &Impl::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Impl::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Impl::onPublish);
    mosquitto_message_callback_set(mosq, &Impl::onMessage);
    if (!setup.willPayload.isEmpty()) {
        const QByteArray will = utf8(setup.topicRoot + QStringLiteral("state"));
        mosquitto_will_set(mosq, will.constData(), int(setup.willPayload.size()),
                           setup.willPayload.constData(), 1, true);
    }
    if (setup.credentials)
        mosquitto_username_pw_set(mosq, utf8(setup.credentials->user).constData(),
                                  utf8(setup.credentials->password).constData());
    if (!setup.address.tls)
        return;
    const QByteArray ca = utf8(setup.caFile);
    const QByteArray cert = utf8(setup.certFile);
    const QByteArray key = utf8(setup.keyFile);
    // Without a CA file of its own, the system's authorities vouch for the broker.
    const int rc = mosquitto_tls_set(mosq, orNull(ca), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                     orNull(cert), orNull(key), nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        throw PublishError(
            QStringLiteral("cannot use the TLS files (CA %1, certificate %2, "
                           "key %3): %4")
                .arg(setup.caFile.isEmpty() ? QStringLiteral("the system's") : setup.caFile,
                     setup.certFile.isEmpty() ? QStringLiteral("none") : setup.certFile,
                     setup.keyFile.isEmpty() ? QStringLiteral("none") : setup.keyFile,
                     QString::fromUtf8(mosquitto_strerror(rc)))
                .toStdString());
}

void BrokerLink::Impl::onConnect(mosquitto *, void *self, int rc)
{
    auto *impl = static_cast<Impl *>(self);
    impl->answered = true;
    if (rc != 0) {
        impl->refused = true;
        impl->settle();
        impl->problem(QStringLiteral("the broker at %1 refused the login: %2")
                          .arg(impl->where, refusalWords(rc)));
        return;
    }
    // Each login subscribes anew: the broker then sends what is retained, so a board catches up
    // after a loss.
    if (!impl->setup.subscription.isEmpty())
        mosquitto_subscribe(impl->mosq, nullptr, utf8(impl->setup.subscription).constData(), 1);
    // Flowing before settled: a program at its end waits for the login only, and then takes
    // what is queued, which goes only while flowing.
    impl->queue.setFlowing(true);
    impl->settle();
    impl->report(Event::LoggedIn, QString());
}

void BrokerLink::Impl::onDisconnect(mosquitto *, void *self, int)
{
    static_cast<Impl *>(self)->queue.setFlowing(false);
}

void BrokerLink::Impl::onPublish(mosquitto *, void *self, int mid)
{
    auto *impl = static_cast<Impl *>(self);
    const std::lock_guard lock(impl->ackMutex);
    impl->unacknowledged.erase(mid);
}

void BrokerLink::Impl::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *impl = static_cast<Impl *>(self);
    if (impl->setup.heard)
        impl->setup.heard(
            QString::fromUtf8(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
}

QString BrokerLink::Impl::lossText(int rc, int savedErrno) const
{
    if (refused)
        return QString(); // said already, in the broker's words
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("the TLS handshake with the broker at %1 failed: check the CA file "
                              "and that %1 is a TLS listener")
            .arg(where);
    if (!answered && !setup.address.tls && rc != MOSQ_ERR_ERRNO)
        return QStringLiteral("the broker at %1 closed the connection without answering the "
                              "login: if it takes TLS only, use mqtts:// and a CA file")
            .arg(where);
    if (rc == MOSQ_ERR_ERRNO)
        return QStringLiteral("cannot reach the broker at %1: %2")
            .arg(where, QString::fromLocal8Bit(std::strerror(savedErrno)));
    return QStringLiteral("lost the broker at %1: %2")
        .arg(where, QString::fromUtf8(mosquitto_strerror(rc)));
}

void BrokerLink::Impl::waitBeforeRetry(int ms)
{
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

void BrokerLink::Impl::runNetwork()
{
    int delayMs = kFirstRetryMs;
    bool first = true;
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    while (!stopping) {
        answered = false;
        refused = false;
        const QByteArray host = utf8(setup.address.host);
        int rc = first
            ? mosquitto_connect_async(mosq, host.constData(), setup.address.port, kKeepAliveS)
            : mosquitto_reconnect_async(mosq);
        first = false;
        // Once stopping, the loop runs on until the broker has taken every QoS 1 message (said
        // before, the goodbye ends the connection with the last outcomes still on their way),
        // then until the goodbye is written, each for a bounded time. The goodbye is said from
        // this thread, between two turns of the loop: said from another while the loop writes,
        // the broker reads it garbled and sends the last will instead.
        bool saidGoodbye = false;
        while (rc == MOSQ_ERR_SUCCESS) {
            if (stopping) {
                const auto now = std::chrono::steady_clock::now();
                if (!giveUpAt)
                    giveUpAt = now + kLogOutTime;
                if (!saidGoodbye && (allAcknowledged() || now > *giveUpAt)) {
                    mosquitto_disconnect(mosq);
                    saidGoodbye = true;
                    giveUpAt = now + kLogOutTime;
                } else if (saidGoodbye && now > *giveUpAt) {
                    break;
                }
            }
            rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
        }
        const int savedErrno = errno;
        queue.setFlowing(false);
        if (stopping)
            break;
        if (const QString text = lossText(rc, savedErrno); !text.isEmpty())
            problem(text);
        settle();
        if (answered && !refused)
            delayMs = kFirstRetryMs;
        waitBeforeRetry(delayMs);
        delayMs = std::min(delayMs * 2, kLastRetryMs);
    }
}

void BrokerLink::Impl::runSender()
{
    const QByteArray root = utf8(setup.topicRoot);
    const QByteArray dropped = root + "dropped";
    for (;;) {
        OutQueue::Batch batch = queue.take();
        if (batch.empty())
            return;
        if (batch.dropped > 0) {
            const QByteArray payload = droppedPayload(batch.dropped, QDateTime::currentDateTime());
            mosquitto_publish(mosq, nullptr, dropped.constData(), int(payload.size()),
                              payload.constData(), 1, false);
            batch.dropped = 0;
        }
        for (auto message = batch.messages.begin(); message != batch.messages.end(); ++message) {
            const QByteArray topic = root + utf8(message->what);
            const QByteArray payload = message->payload();
            // Held while publishing, so that the broker's acknowledgement, which comes on the
            // network thread, finds the message counted.
            std::unique_lock ack(ackMutex);
            int mid = 0;
            const int rc = mosquitto_publish(mosq, &mid, topic.constData(), int(payload.size()),
                                             payload.constData(), message->qos, message->retain);
            if (rc == MOSQ_ERR_SUCCESS && message->qos > 0)
                unacknowledged.insert(mid);
            ack.unlock();
            if (rc != MOSQ_ERR_SUCCESS) {
                batch.messages.erase(batch.messages.begin(), message);
                queue.putBack(std::move(batch));
                break;
            }
        }
    }
}

void BrokerLink::ensureBuiltIn() { }

BrokerLink::BrokerLink(const Setup &setup, OutQueue &queue, Report report)
    : m_impl(std::make_unique<Impl>(setup, queue, std::move(report)))
{
    mosquitto_lib_init();
    try {
        m_impl->configure();
    } catch (...) {
        mosquitto_destroy(m_impl->mosq);
        mosquitto_lib_cleanup();
        throw;
    }
    m_impl->network = std::thread([this] { m_impl->runNetwork(); });
    m_impl->sender = std::thread([this] { m_impl->runSender(); });
}

BrokerLink::~BrokerLink()
{
    // A command as short as status ends before its login is answered: what it said still goes,
    // unless the broker refuses or cannot be reached.
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->settledChanged.wait_for(lock, kLogOutTime, [this] { return m_impl->settled; });
    }
    m_impl->queue.finish();
    m_impl->sender.join();
    {
        const std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopped.notify_all();
    m_impl->network.join();
    mosquitto_destroy(m_impl->mosq);
    mosquitto_lib_cleanup();
}

} // namespace publish
